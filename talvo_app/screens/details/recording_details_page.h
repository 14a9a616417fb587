#pragma once

#include "talvo_app/screens/details/recording_details_bloc.h"
#include "talvo_app/screens/screen_page.h"

#include <QLabel>
#include <QMediaPlayer>
#include <QPointer>
#include <QSlider>
#include <QWidget>

#include <functional>
#include <optional>

namespace talvo {

class SimpleTappable;
class ThemedLabel;

// "h:mm:ss" without a fraction of a second (0:00:07).
QString formatPlayerTime(qint64 milliseconds);
// The info line under the player: creation time and duration in whole milliseconds.
QString recordingInfoText(const Recording& recording);

// Play or pause, a seek slider and the time, following one player.
class AudioPlayerWidget : public QWidget {
    Q_OBJECT
public:
    explicit AudioPlayerWidget(QMediaPlayer* player, QWidget* parent = nullptr);
    ~AudioPlayerWidget() override;

    enum class State { playing, paused, stopped, completed };
    State state() const { return m_state; }
    std::optional<qint64> duration() const { return m_duration; }
    std::optional<qint64> position() const { return m_position; }
    // The slider's value between 0 and 1.
    double sliderValue() const;
    QString timeText() const;
    QWidget* playButton() const { return m_button; }
    QSlider* slider() const { return m_slider; }

    void play();
    void pause();
    void seekTo(double fraction);

private:
    void refresh();
    void rebuildButton();

    QPointer<QMediaPlayer> m_player;
    State m_state = State::stopped;
    std::optional<qint64> m_duration;
    std::optional<qint64> m_position;
    QWidget* m_buttonSlot = nullptr;
    QPointer<QWidget> m_button;
    bool m_buttonShowsPause = false;
    QSlider* m_slider = nullptr;
    QLabel* m_time = nullptr;
    QList<QMetaObject::Connection> m_connections;
};

inline const QString kRecordingDetailsTitle = QStringLiteral("Fürs Training freigeben");

// The details page of the recording the component holds; `goBack` is the navigation's back step.
ScreenPage buildRecordingDetailsPage(RecordingDetailsBloc& bloc, std::function<void()> goBack);

} // namespace talvo
