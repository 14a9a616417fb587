#pragma once

#include <QProcess>
#include <QString>

#include <memory>
#include <optional>

namespace talvo::testing {

// Ends the silent stream of keepClocked() and waits for its player to go.
struct StopClock {
    void operator()(QProcess* process) const;
};
using ClockProcess = std::unique_ptr<QProcess, StopClock>;

// The test environment's virtual microphone: a remap source (the default source) on the monitor of a
// null sink. Whatever is played into the sink is what the microphone hears.
struct VirtualMicrophone {
    QString sourceName;
    QString description;
    QString sinkName;
    int moduleIndex = -1;
    QString moduleArgument;

    // The default source, when it is such a remap source; absent otherwise (no PulseAudio).
    static std::optional<VirtualMicrophone> find();

    // A null sink with nothing playing renders in blocks of its maximal latency (2 s), so the
    // microphone would deliver audio in 2 s bursts. A silent low-latency stream keeps it ticking
    // like a real device. Runs until the returned process is destroyed.
    ClockProcess keepClocked() const;
    // Starts playing a sound file into the sink; the caller waits for the process.
    std::unique_ptr<QProcess> play(const QString& soundFile) const;
    // Removes the microphone as if it was unplugged, and brings it back.
    bool unplug();
    bool plugBackIn();
};

// A second microphone on the virtual microphone's sink (a remap source of its monitor), as a headset
// that is plugged in and pulled out while Talvo runs. Pulled out at the latest when destroyed.
class SecondMicrophone {
public:
    SecondMicrophone(const VirtualMicrophone& microphone, QString sourceName, QString description);
    ~SecondMicrophone();
    SecondMicrophone(const SecondMicrophone&) = delete;
    SecondMicrophone& operator=(const SecondMicrophone&) = delete;

    bool plugIn();
    bool unplug();
    QString sourceName() const { return m_sourceName; }
    QString description() const { return m_description; }

private:
    QString m_sinkName;
    QString m_sourceName;
    QString m_description;
    int m_moduleIndex = -1;
};

// Speech from espeak-ng, converted by sox to the sink's usual 44.1 kHz stereo.
QString makeSpeechFile(const QString& folder, const QString& text);

// Runs a command to its end; returns its standard output, or absent when it failed.
std::optional<QByteArray> runCommand(const QString& program, const QStringList& arguments);

} // namespace talvo::testing
