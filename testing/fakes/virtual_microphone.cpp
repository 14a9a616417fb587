/*
 * Drives PulseAudio through its command line tools to give tests a microphone whose sound they
 * control. find() reads the names and module index that the other methods rely on, so a
 * VirtualMicrophone should come from there. Sound played into the sink reaches the microphone
 * through the sink's monitor, and unplugging is done by unloading the remap module.
 * SecondMicrophone adds another source on the same sink, and makeSpeechFile() produces something
 * to play.
 */
#include "testing/fakes/virtual_microphone.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace talvo::testing {

// Blocks for up to 30 s. A program that is missing, crashes, runs too long or exits with a code
// other than 0 gives nullopt, while a successful command that prints nothing gives an empty array.
// Callers must test for presence, not for content.
std::optional<QByteArray> runCommand(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return std::nullopt;
    return process.readAllStandardOutput();
}

std::optional<VirtualMicrophone> VirtualMicrophone::find()
{
    const auto defaultSource = runCommand(QStringLiteral("pactl"), { QStringLiteral("get-default-source") });
    const auto sources = runCommand(QStringLiteral("pactl"),
        { QStringLiteral("-f"), QStringLiteral("json"), QStringLiteral("list"), QStringLiteral("sources") });
    const auto modules = runCommand(
        QStringLiteral("pactl"), { QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("modules") });
    if (!defaultSource || !sources || !modules)
        return std::nullopt;

    VirtualMicrophone mic;
    mic.sourceName = QString::fromUtf8(defaultSource->trimmed());
    for (const QJsonValue& value : QJsonDocument::fromJson(*sources).array()) {
        const QJsonObject source = value.toObject();
        // Sources other than the default are skipped; if none matches, sinkName stays empty and
        // the check at the end returns nullopt.
        if (source.value(QLatin1String("name")).toString() != mic.sourceName)
            continue;
        const QJsonObject properties = source.value(QLatin1String("properties")).toObject();
        mic.description = properties.value(QLatin1String("device.description")).toString();
        // A remap source names its master here. Only a master that is a sink's monitor can be fed
        // by playing sound, so any other default source is turned down.
        QString master = properties.value(QLatin1String("device.master_device")).toString();
        if (!master.endsWith(QLatin1String(".monitor")))
            return std::nullopt;
        // For example, "test_sink.monitor" gives the sink "test_sink".
        mic.sinkName = master.chopped(int(qstrlen(".monitor")));
        // Stays -1 when the value is absent or not a number, which the last check rejects.
        mic.moduleIndex = source.value(QLatin1String("owner_module")).toInt(-1);
    }
    // "index<TAB>name<TAB>argument<TAB>users" per module.
    for (const QByteArray& line : modules->split('\n')) {
        const QList<QByteArray> fields = line.split('\t');
        // The size check skips the empty piece after the last newline. The argument is kept
        // because plugBackIn() needs it to load the same module again.
        if (fields.size() >= 3 && fields[0].toInt() == mic.moduleIndex)
            mic.moduleArgument = QString::fromUtf8(fields[2]);
    }
    if (mic.sinkName.isEmpty() || mic.moduleIndex < 0 || mic.moduleArgument.isEmpty())
        return std::nullopt;
    return mic;
}

void StopClock::operator()(QProcess* process) const
{
    // The player reads /dev/zero and would never end by itself. Waiting after the kill means the
    // stream's process is gone before the object is deleted.
    process->kill();
    process->waitForFinished();
    delete process;
}

// Plays raw 16-bit mono zeros at 16 kHz with 10 ms latency. Keep the returned process for as long
// as the microphone is in use.
ClockProcess VirtualMicrophone::keepClocked() const
{
    ClockProcess silence(new QProcess);
    silence->start(QStringLiteral("pacat"),
        { QStringLiteral("--playback"), QStringLiteral("--device=") + sinkName, QStringLiteral("--latency-msec=10"),
            QStringLiteral("--raw"), QStringLiteral("--format=s16le"), QStringLiteral("--rate=16000"),
            QStringLiteral("--channels=1"), QStringLiteral("/dev/zero") });
    silence->waitForStarted();
    return silence;
}

// Destroying the returned process early kills the player and cuts the sound off.
std::unique_ptr<QProcess> VirtualMicrophone::play(const QString& soundFile) const
{
    auto process = std::make_unique<QProcess>();
    process->start(QStringLiteral("paplay"), { QStringLiteral("--device=") + sinkName, soundFile });
    process->waitForStarted();
    return process;
}

bool VirtualMicrophone::unplug()
{
    return runCommand(QStringLiteral("pactl"), { QStringLiteral("unload-module"), QString::number(moduleIndex) })
        .has_value();
}

// Loads the module with the argument saved by find(), so the source returns under its old name.
bool VirtualMicrophone::plugBackIn()
{
    const auto index = runCommand(QStringLiteral("pactl"),
        { QStringLiteral("load-module"), QStringLiteral("module-remap-source"), moduleArgument });
    if (!index)
        return false;
    // load-module prints the index of the new module, which the next unplug() needs in place of
    // the old one.
    moduleIndex = index->trimmed().toInt();
    // The source is made the default again by name, as find() found it.
    return runCommand(QStringLiteral("pactl"), { QStringLiteral("set-default-source"), sourceName }).has_value();
}

// Loads nothing yet. It takes only the sink's name, because this source hangs on the sink's
// monitor and not on the first microphone.
SecondMicrophone::SecondMicrophone(const VirtualMicrophone& microphone, QString sourceName, QString description)
    : m_sinkName(microphone.sinkName)
    , m_sourceName(std::move(sourceName))
    , m_description(std::move(description))
{
}

SecondMicrophone::~SecondMicrophone()
{
    unplug();
}

bool SecondMicrophone::plugIn()
{
    // An index of 0 or more means plugged in, so a repeated call does not load a second module.
    if (m_moduleIndex >= 0)
        return true;
    // The single quotes hold the property list together and the double quotes the description,
    // which may therefore contain spaces but no quotes of its own.
    const auto index = runCommand(QStringLiteral("pactl"),
        { QStringLiteral("load-module"), QStringLiteral("module-remap-source"),
            QStringLiteral("source_name=") + m_sourceName,
            QStringLiteral("master=") + m_sinkName + QStringLiteral(".monitor"), QStringLiteral("channels=1"),
            QStringLiteral("channel_map=mono"),
            QStringLiteral("source_properties='device.description=\"%1\"'").arg(m_description) });
    if (!index)
        return false;
    m_moduleIndex = index->trimmed().toInt();
    return true;
}

bool SecondMicrophone::unplug()
{
    if (m_moduleIndex < 0)
        return true;
    const bool done
        = runCommand(QStringLiteral("pactl"), { QStringLiteral("unload-module"), QString::number(m_moduleIndex) })
              .has_value();
    // Forgotten whatever the outcome, so the destructor does not unload a second time and plugIn()
    // can load anew.
    m_moduleIndex = -1;
    return done;
}

// Returns an empty string when either tool fails. The file names are fixed, so a second call with
// the same folder overwrites the first speech; use separate folders to keep both.
QString makeSpeechFile(const QString& folder, const QString& text)
{
    const QString raw = QDir(folder).filePath(QStringLiteral("speech-raw.wav"));
    const QString converted = QDir(folder).filePath(QStringLiteral("speech.wav"));
    if (!runCommand(QStringLiteral("espeak-ng"), { QStringLiteral("-w"), raw, text }))
        return {};
    if (!runCommand(QStringLiteral("sox"),
            { raw, QStringLiteral("-r"), QStringLiteral("44100"), QStringLiteral("-c"), QStringLiteral("2"),
                converted }))
        return {};
    return converted;
}

} // namespace talvo::testing
