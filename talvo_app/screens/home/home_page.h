#pragma once

#include "talvo_db/app_settings.h"
#include "pemra_utils/data_subject.h"
#include "talvo_app/screens/history/history_list.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace talvo {

class AppSettingsBloc;
class DictationBloc;
class DictationController;
class DictationRecordingController;
enum class DictationRecordingStatus;
class TranscribeError;

// What the home page needs; the shell passes its header and its navigation as plain callbacks.
struct HomePageDependencies {
    DictationBloc* dictation = nullptr;
    // The settings subject (layout and hotkey follow it).
    DataSubject<std::optional<AppSettings>>* settings = nullptr;
    HistoryListDependencies history;
    AppSessionId sessionId;
    // The display text of a hotkey.
    std::function<QString(const std::vector<LogicalKey>&)> hotkeyText;
    std::function<void()> openHistory;
    // Starts moving the window with the pointer.
    std::function<void()> enableWindowDrag;
    // The signed-in window header; absent: none.
    std::function<QWidget*()> buildHeader;
};

// "mm:ss" with at least two digits each; minutes are not wrapped into hours (125:07).
QString formatElapsed(qint64 milliseconds);

// The level bars: exactly 100 slots, newest last, empty slots at the start.
class AmplitudeHistory : public QWidget {
    Q_OBJECT
public:
    static constexpr int kSlots = 100;
    static constexpr int kHeight = 24;
    using Levels = std::optional<std::vector<double>>;

    explicit AmplitudeHistory(DataSubject<Levels>& levels, QWidget* parent = nullptr);
    AmplitudeHistory(const Levels& fixed, QWidget* parent = nullptr);

    static std::vector<std::optional<double>> generateAmplitudeList(const Levels& levels);
    // value × 20 kept between 2 and 24; an empty slot is 2.
    static double barHeight(std::optional<double> value);
    const std::vector<std::optional<double>>& slotValues() const { return m_slots; }
    QSize sizeHint() const override { return QSize(200, kHeight); }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    std::vector<std::optional<double>> m_slots;
    Subscription m_subscription;
};

// The recording time: a dot (red while recording) and the stopwatch, redrawn every frame while recording.
class RecordingTime : public QWidget {
    Q_OBJECT
public:
    // `lastLength`, shared by the times shown one after another: the finished recording's length.
    RecordingTime(DictationController& recorder, std::shared_ptr<qint64> lastLength = {}, QWidget* parent = nullptr);
    // Fixed figures (gallery).
    RecordingTime(bool recording, qint64 elapsedMs, QWidget* parent = nullptr);
    QString text() const;
    bool isTicking() const { return m_ticker.isActive(); }

protected:
    void showEvent(QShowEvent*) override;
    void hideEvent(QHideEvent*) override;

private:
    void build();
    void refresh();
    qint64 shownMs() const;
    DictationController* m_recorder = nullptr;
    std::shared_ptr<qint64> m_lastLength;
    bool m_recording = false;
    qint64 m_fixedMs = 0;
    QWidget* m_dot = nullptr;
    QLabel* m_label = nullptr;
    QTimer m_ticker;
    Subscription m_subscription;
};

// The status the line shows: while the recorder records, a previous recording's status gives way.
DictationRecordingStatus shownStatus(DictationRecordingStatus status, bool recording);
// The status line's text part, by status (an error is clickable and explains itself in a modal).
QWidget* buildRecordingStatus(
    DictationRecordingStatus status, std::function<std::shared_ptr<const TranscribeError>()> currentError);
// What the details of a failed dictation say, in the interface language: what happened and what to do,
// then the failure's own words as a "Details:" line.
QString recordingErrorDetails(const TranscribeError* error, bool english);
// The hint shown before the first recording.
QWidget* buildRecordingInstruction(const QString& hotkeyText);

// The dictation surface: `small` is the compact bar, `expanded` adds this run's recordings.
class HomePage : public QWidget {
    Q_OBJECT
public:
    explicit HomePage(HomePageDependencies deps, QWidget* parent = nullptr);
    ~HomePage() override;

    HomePageType shownType() const { return m_shownType; }
    HistorySliverList* list() const { return m_list; }

protected:
    void mousePressEvent(QMouseEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;

private:
    void rebuild(const std::optional<AppSettings>& settings);

    HomePageDependencies m_deps;
    HomePageType m_shownType = HomePageType::expanded;
    bool m_built = false;
    std::optional<AppSettings> m_shownSettings;
    QWidget* m_body = nullptr;
    HistorySliverList* m_list = nullptr;
    std::optional<QPoint> m_pressAt;
    Subscription m_settingsSubscription;
};

// The row of history button (compact bar only), status and record button.
QWidget* buildRecordingContainer(DictationBloc& dictation, bool showHistoryButton, std::function<void()> openHistory,
    std::function<QString()> hotkeyText);

} // namespace talvo
