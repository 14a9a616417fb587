/*
 * Builds the home page and the record bar, which other screens can embed through
 * buildRecordingContainer. The bar's widgets listen to the dictation controller's recording flag,
 * status and levels and replace or repaint the part concerned; a tap on the record button goes to
 * the bloc, and its outcome comes back through those subscriptions. The page rebuilds its body
 * when the settings value changes, choosing between the recording list with the bar below and the
 * compact bar alone. Widgets are replaced often, so state that has to survive, such as the last
 * recording's length, is held by the container around them.
 */
#include "talvo_app/screens/home/home_page.h"

#include "pemra_utils/async.h"
#include "pemra_components/controls.h"
#include "pemra_utils/data_subject_builder.h"
#include "talvo_app/dictation/dictation_bloc.h"
#include "pemra_components/icons.h"
#include "pemra_components/layout_helpers.h"
#include "pemra_components/modal.h"
#include "talvo_native_tools/talvo_audio_vu_meter.h"
#include "pemra_components/tappable.h"
#include "pemra_components/theme.h"
#include "pemra_components/toast.h"
#include "talvo_app/screens/history/untranscribed_recording.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <algorithm>

namespace talvo {

namespace {

const QString kErrorTitle = QStringLiteral("Fehler bei der Aufnahme");

QWidget* hbox(const QList<QWidget*>& children, int spacing, QMargins margins = {})
{
    // The row has no parent until the caller puts it into a layout or gives it one; the layout
    // makes the children belong to the row.
    auto* w = new QWidget;
    auto* l = new QHBoxLayout(w);
    l->setContentsMargins(margins);
    l->setSpacing(spacing);
    for (auto* c : children)
        l->addWidget(c);
    return w;
}

// A dot of 10 pixels.
class Dot : public QWidget {
public:
    explicit Dot(QWidget* parent = nullptr)
        : QWidget(parent)
    {
        setFixedSize(10, 10);
    }
    void setColor(const QColor& color)
    {
        m_color = color;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(m_color);
        p.drawEllipse(rect());
    }

private:
    QColor m_color = Colors::greyMid;
};

// An icon that turns once every 2 seconds while shown.
class RotatingIcon : public QWidget {
public:
    RotatingIcon(const QString& icon, int size, QWidget* parent = nullptr)
        : QWidget(parent)
        , m_icon(icon)
        , m_size(size)
    {
        setFixedSize(size, size);
        // 0 and 360 degrees look the same, so the jump back at the end of a loop is invisible. A
        // loop count of -1 repeats until stop() is called, which happens on hiding, so a hidden
        // icon asks for no repaints.
        m_turn.setStartValue(0.0);
        m_turn.setEndValue(360.0);
        m_turn.setDuration(2000);
        m_turn.setLoopCount(-1);
        connect(&m_turn, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
            m_angle = v.toDouble();
            update();
        });
    }

protected:
    void showEvent(QShowEvent*) override { m_turn.start(); }
    void hideEvent(QHideEvent*) override { m_turn.stop(); }
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // Painter rotation turns around the origin. The origin is moved to the centre and back,
        // otherwise the icon would swing around its top left corner.
        p.translate(width() / 2.0, height() / 2.0);
        p.rotate(m_angle);
        p.translate(-width() / 2.0, -height() / 2.0);
        Icons::paint(p, QRectF(rect()), m_icon, Theme::of(this).isDark() ? Qt::white : Qt::black, m_size);
    }

private:
    QString m_icon;
    int m_size;
    double m_angle = 0;
    QVariantAnimation m_turn;
};

// The level meter drawn inside a circle with smooth edges.
class ClippedMeter : public QWidget {
public:
    ClippedMeter(DataSubject<TalvoAudioVuMeter::Levels>& levels, QWidget* parent)
        : QWidget(parent)
        , m_meter(new TalvoAudioVuMeter(levels, 48, 48, this))
    {
        setFixedSize(48, 48);
        setAttribute(Qt::WA_TransparentForMouseEvents);
        // The meter stays hidden because its square picture must not appear on screen by itself;
        // paintEvent renders it into an image instead. It is in no layout, so its size has to be
        // set by hand.
        m_meter->hide();
        m_meter->resize(48, 48);
        // The hidden meter causes no repaint of this widget, so each new level has to request one
        // here.
        m_subscription = levels.listen([this](const TalvoAudioVuMeter::Levels&) { update(); });
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        const qreal ratio = devicePixelRatioF();
        // The image is sized in device pixels to stay sharp on scaled screens: a ratio of 1.5
        // gives 72 × 72 pixels for the 48 × 48 widget.
        QImage image(QSize(48, 48) * ratio, QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(ratio);
        image.fill(Qt::transparent);
        // Only DrawChildren is passed, which leaves out the window background that render() would
        // draw by default; what the meter does not paint stays transparent.
        m_meter->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        // a texture brush keeps the circle's edge antialiased, which a clip would not
        image.setDevicePixelRatio(1.0);
        QBrush brush(image);
        // The texture is measured in device pixels while the painter works in logical ones. At a
        // ratio of 1.5 the factor 1/1.5 brings 72 texture pixels back to 48 units; without it the
        // circle would show only an enlarged corner of the meter.
        brush.setTransform(QTransform::fromScale(1.0 / ratio, 1.0 / ratio));
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(brush);
        p.drawEllipse(QRectF(0, 0, 48, 48));
    }

private:
    TalvoAudioVuMeter* m_meter;
    Subscription m_subscription;
};

// The 48 × 48 record button; while recording the level meter shows through it, clipped to the circle.
QWidget* buildAudioRecordButton(
    DataSubject<TalvoAudioVuMeter::Levels>* levels, bool recording, std::function<void()> onTap)
{
    auto* holder = new QWidget;
    holder->setObjectName(QStringLiteral("AudioRecordButton"));
    holder->setFixedSize(48, 48);
    // The meter is created before the button, so it lies beneath it among the holder's children
    // and shows through the button's translucent green. Creating it later would put it on top.
    if (recording && levels)
        new ClippedMeter(*levels, holder);
    const QString tooltip = recording ? QStringLiteral("Aufnahme stoppen") : QStringLiteral("Aufnahme starten");
    TappableStyle style;
    style.width = 48;
    style.height = 48;
    style.radius = Radii(24);
    style.background = recording ? withAlpha(Colors::green, 0.7) : withAlpha(Colors::red, 0.3);
    style.tooltip = tooltip;
    style.cursor = Qt::PointingHandCursor;
    auto* icon = new Icon(recording ? QStringLiteral("mic") : QStringLiteral("mic_off"), 24, Qt::white);
    auto* centre = new QWidget;
    auto* l = new QHBoxLayout(centre);
    l->setContentsMargins(0, 0, 0, 0);
    l->addWidget(icon, 0, Qt::AlignCenter);
    auto* button = new SimpleTappable(style, std::move(onTap), centre, holder);
    button->setObjectName(QStringLiteral("recordButton"));
    button->setAccessibleName(tooltip);
    // The holder has no layout, because the button and the meter overlap; the button is therefore
    // placed by hand over the whole area.
    button->setGeometry(0, 0, 48, 48);
    return holder;
}

// The history button of the compact bar.
QWidget* buildHistoryButton(std::function<void()> onTap)
{
    TappableStyle style;
    style.radius = Radii(32);
    style.backgroundByBrightness
        = [](bool dark) { return dark ? withAlpha(Qt::black, 0.5) : withAlpha(Qt::white, 0.5); };
    style.tooltip = QStringLiteral("Historie");
    style.padding = QMargins(12, 12, 12, 12);
    style.cursor = Qt::PointingHandCursor;
    auto* icon = new Icon(QStringLiteral("history"), 24);
    auto* button = new SimpleTappable(style, std::move(onTap), icon);
    button->setObjectName(QStringLiteral("historyButton"));
    button->setAccessibleName(QStringLiteral("Historie"));
    return button;
}

} // namespace

// Negative lengths count as zero and fractions of a second are cut off: 61,999 ms gives 61 seconds
// and "01:01". Minutes are not carried into hours, so 3,600,000 ms reads "60:00", and the two
// digits are a minimum that grows from 100 minutes on.
QString formatElapsed(qint64 milliseconds)
{
    const qint64 seconds = std::max<qint64>(0, milliseconds) / 1000;
    return QStringLiteral("%1:%2")
        .arg(seconds / 60, 2, 10, QLatin1Char('0'))
        .arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

// --- AmplitudeHistory ---------------------------------------------------------------------------

AmplitudeHistory::AmplitudeHistory(DataSubject<Levels>& levels, QWidget* parent)
    : QWidget(parent)
    , m_slots(generateAmplitudeList(levels.value()))
{
    setObjectName(QStringLiteral("AmplitudeHistory"));
    setFixedHeight(kHeight);
    setAccessibleName(QStringLiteral("Pegel"));
    // The slots are worked out when levels arrive, not while painting, so a repaint for another
    // reason reuses the last result.
    m_subscription = levels.listen([this](const Levels& v) {
        m_slots = generateAmplitudeList(v);
        update();
    });
}

// Shows one fixed set of levels; there is no subscription, so the bars do not change afterwards.
AmplitudeHistory::AmplitudeHistory(const Levels& fixed, QWidget* parent)
    : QWidget(parent)
    , m_slots(generateAmplitudeList(fixed))
{
    setObjectName(QStringLiteral("AmplitudeHistory"));
    setFixedHeight(kHeight);
    setAccessibleName(QStringLiteral("Pegel"));
}

std::vector<std::optional<double>> AmplitudeHistory::generateAmplitudeList(const Levels& levels)
{
    // The result has kSlots entries whatever the input, which paintEvent relies on when it indexes
    // them. Absent or empty levels leave all of them without a value.
    std::vector<std::optional<double>> result(kSlots);
    if (!levels || levels->empty())
        return result;
    // The length is signed so that the index below can become negative; in unsigned arithmetic it
    // would wrap to a huge number and pass the test.
    const auto length = static_cast<long>(levels->size());
    for (long i = 0; i < kSlots; ++i) {
        // Aligns the newest level with the right edge. With 5 slots and 3 levels, i = 0 and 1 give
        // -2 and -1 and stay empty, while 2 to 4 take levels 0 to 2; with 8 levels the slots take
        // 3 to 7 and older ones drop out.
        const long index = length - kSlots + i;
        if (index >= 0)
            result[static_cast<std::size_t>(i)] = (*levels)[static_cast<std::size_t>(index)];
    }
    return result;
}

double AmplitudeHistory::barHeight(std::optional<double> value)
{
    // Heights run from 2 to 24 pixels: 0.5 gives 10, 0.05 would give 1 and is raised to 2, and
    // anything above 1.2 is cut at 24. An empty slot gets the minimum, so it still shows as a
    // short mark.
    return std::clamp(value.value_or(0.0) * 20.0, 2.0, 24.0);
}

void AmplitudeHistory::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    const double share = width() / double(kSlots);
    // A fifth of each slot is left free on either side, so the bar covers the middle 60 percent.
    // The lower limit of 0.5 below keeps bars paintable when the widget is very narrow.
    const double margin = width() / double(kSlots) * 0.2;
    const QColor filled = Theme::of(this).isDark() ? Qt::white : Qt::black;
    for (int i = 0; i < kSlots; ++i) {
        const auto& slot = m_slots[static_cast<std::size_t>(i)];
        const double h = barHeight(slot);
        const QRectF bar(i * share + margin, (kHeight - h) / 2.0, std::max(0.5, share - 2 * margin), h);
        // Colour is what separates an empty slot from a measured zero, since both are 2 pixels
        // high.
        p.setBrush(slot ? filled : Colors::greyMid);
        p.drawRoundedRect(bar, bar.width() / 2, bar.width() / 2);
    }
}

// --- RecordingTime ------------------------------------------------------------------------------

RecordingTime::RecordingTime(DictationController& recorder, std::shared_ptr<qint64> lastLength, QWidget* parent)
    : QWidget(parent)
    , m_recorder(&recorder)
    , m_lastLength(std::move(lastLength))
{
    // The label and the dot must exist before the first refresh, which writes to both.
    build();
    m_subscription = recorder.isRecording().listen([this](const bool& recording) {
        m_recording = recording;
        refresh();
    });
    // The flag is read directly as well, so a widget created in the middle of a recording starts
    // in the right state; container rebuilds do create it then.
    m_recording = recorder.isRecording().value();
    refresh();
}

// Shows a fixed state without a recorder: shownMs returns the given length, and refresh does not
// start the ticker even if `recording` is true.
RecordingTime::RecordingTime(bool recording, qint64 elapsedMs, QWidget* parent)
    : QWidget(parent)
    , m_recording(recording)
    , m_fixedMs(elapsedMs)
{
    build();
    refresh();
}

void RecordingTime::build()
{
    setObjectName(QStringLiteral("RecordingTime"));
    auto* l = new QHBoxLayout(this);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(4);
    m_dot = new Dot;
    m_label = makeLabel(QStringLiteral("00:00"), 12, Typography::regular, ColorRoles::contrast());
    m_label->setObjectName(QStringLiteral("timeText"));
    l->addWidget(m_dot);
    l->addWidget(m_label);
    // a frame's worth; only while recording, so an idle page never wakes up
    m_ticker.setInterval(16);
    // A tick changes only the label; the accessible description is written in refresh, so
    // assistive technology is not given a new text every 16 ms.
    connect(&m_ticker, &QTimer::timeout, this, [this] { m_label->setText(formatElapsed(shownMs())); });
}

// Reading the length also stores it in the shared value, although the method is const. If a
// recording ends at 65,000 ms, that is stored; once the recorder reports 0 and nothing is
// recording, the stored value is kept and "01:05" stays on show. A new recording overwrites it
// even at 0, because m_recording is then true.
qint64 RecordingTime::shownMs() const
{
    if (!m_recorder)
        return m_fixedMs;
    const qint64 elapsed = m_recorder->elapsedMs();
    if (!m_lastLength)
        return elapsed;
    // The recorder forgets the length once the text is in; the line keeps the finished recording's.
    if (m_recording || elapsed > 0)
        *m_lastLength = elapsed;
    return *m_lastLength;
}

QString RecordingTime::text() const
{
    return m_label->text();
}

void RecordingTime::refresh()
{
    static_cast<Dot*>(m_dot)->setColor(m_recording ? Colors::red : Colors::greyMid);
    m_label->setText(formatElapsed(shownMs()));
    const QString state = m_recording ? QStringLiteral("Aufnahme läuft, ") : QString();
    setAccessibleName(QStringLiteral("Aufnahmedauer"));
    setAccessibleDescription(state + m_label->text());
    // The ticker needs a running recording, a visible widget and a live recorder. The
    // constructor's refresh comes before the widget is visible and so cannot start it; showEvent
    // refreshes again for that reason.
    if (m_recording && isVisible() && m_recorder)
        m_ticker.start();
    else
        m_ticker.stop();
}

void RecordingTime::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    refresh();
}

void RecordingTime::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    // Stops the ticker directly, so a widget that is hidden during a recording no longer wakes up;
    // showing it again resumes with the recorder's current time.
    m_ticker.stop();
}

// --- status line --------------------------------------------------------------------------------

QString recordingErrorDetails(const TranscribeError* error, bool english)
{
    // The literals contain umlauts, so they are decoded as UTF-8 explicitly.
    const auto say
        = [english](const char* en, const char* de) { return english ? QString::fromUtf8(en) : QString::fromUtf8(de); };
    if (dynamic_cast<const RecordingTooShortTranscribeError*>(error))
        return say("The recording was too short. Please try again and speak a little longer.",
            "Die Aufnahme war zu kurz. Bitte versuche es erneut und sprich etwas länger.");
    // A null error is allowed: both casts then yield null and the unknown-error text is returned,
    // as for an error of another type.
    const auto* failed = dynamic_cast<const DictationFailedTranscribeError*>(error);
    if (!failed)
        return say("An unknown error occurred. Please try again.",
            "Ein unbekannter Fehler ist aufgetreten. Bitte versuche es erneut.");
    QString text;
    // An absent reason is sent to the `other` branch, which looks at the optional again: with a
    // reason the processing failed, without one the recording itself did, and only then is the
    // microphone mentioned.
    switch (failed->reason.value_or(TranscriptionFailure::other)) {
    case TranscriptionFailure::noConnection:
        text = say("The Talvo service cannot be reached. Check your network connection and try again in a moment.",
            "Der Talvo-Dienst ist nicht erreichbar. Prüfe deine Netzwerkverbindung und versuche es gleich noch "
            "einmal.");
        break;
    case TranscriptionFailure::timeout:
        text = say("The Talvo service did not answer in time. Try again in a moment.",
            "Der Talvo-Dienst hat nicht rechtzeitig geantwortet. Versuche es gleich noch einmal.");
        break;
    case TranscriptionFailure::serviceError:
        text = say("The Talvo service reported an error. Try again; if it keeps happening, tell whoever runs "
                   "the service.",
            "Der Talvo-Dienst hat einen Fehler gemeldet. Versuche es noch einmal; passiert es wieder, sag "
            "Bescheid, wer den Dienst betreibt.");
        break;
    case TranscriptionFailure::signedOut:
        text = say("Your session has expired. Please sign in again.",
            "Deine Sitzung ist abgelaufen. Bitte melde dich erneut an.");
        break;
    case TranscriptionFailure::other:
        text = failed->reason ? say("The recording could not be processed. Please try again.",
                   "Die Aufnahme konnte nicht verarbeitet werden. Bitte versuche es erneut.")
                              : say("The recording failed. Check your microphone and try again.",
                                  "Die Aufnahme ist fehlgeschlagen. Prüfe dein Mikrofon und versuche es erneut.");
        break;
    }
    if (failed->kept)
        text += QLatin1Char(' ')
            + say("The recording is kept in the history; transcribe it again from there.",
                "Die Aufnahme bleibt im Verlauf; von dort kannst du sie erneut transkribieren.");
    // The cause is appended as it arrived, on a line of its own and independent of the chosen
    // language.
    if (!failed->cause.isEmpty())
        text += QStringLiteral("\nDetails: ") + failed->cause;
    return text;
}

// Returns a new widget without a parent for each call. The error callback matters only for the
// error status, where it is kept for a later click; it may be empty, which leads to the
// unknown-error text.
QWidget* buildRecordingStatus(
    DictationRecordingStatus status, std::function<std::shared_ptr<const TranscribeError>()> currentError)
{
    auto text = [](const QString& t) {
        auto* label = makeLabel(t, 12, Typography::regular, ColorRoles::contrast());
        label->setObjectName(QStringLiteral("statusText"));
        return label;
    };
    switch (status) {
    case DictationRecordingStatus::initial:
        return text(QString());
    case DictationRecordingStatus::recording:
        return text(QStringLiteral("Aufnahme läuft..."));
    case DictationRecordingStatus::loadingData:
        return text(QStringLiteral("loadingData"));
    case DictationRecordingStatus::converting: {
        auto* row
            = hbox({ new RotatingIcon(QStringLiteral("autorenew"), 13), text(QStringLiteral("Konvertieren...")) }, 4);
        row->layout()->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        return row;
    }
    case DictationRecordingStatus::finished:
        return text(QStringLiteral("Aufnahme beendet"));
    case DictationRecordingStatus::error: {
        auto* label = makeLabel(kErrorTitle, 12, Typography::regular, ColorRoles::fixed(Colors::red));
        label->setObjectName(QStringLiteral("statusText"));
        TappableStyle style;
        style.radius = Radii(8);
        style.padding = QMargins(0, 2, 0, 2);
        style.cursor = Qt::PointingHandCursor;
        // Starts without an action, because the action set below needs a guarded pointer to the
        // finished widget.
        auto* tappable = new SimpleTappable(style, {}, label);
        // the whole text stays readable in the compact bar
        tappable->setMinimumWidth(label->sizeHint().width() + style.padding.left() + style.padding.right());
        // A status change can delete this widget. The guard then becomes null and the action does
        // nothing; while it is alive it also serves as the context for the language and the modal.
        QPointer<SimpleTappable> guard = tappable;
        tappable->setTapAction([guard, currentError] {
            if (!guard)
                return;
            // The text follows the error held at the moment of the click.
            const auto error = currentError ? currentError() : nullptr;
            // The text is fixed here and copied into the modal's builder, so an open modal keeps
            // it even if the held error changes.
            const QString body = recordingErrorDetails(error.get(), UntranscribedRecording::isEnglish(guard));
            InfoModal modal { kErrorTitle, [body](QWidget*) { return new InfoModalBody(body); },
                ModalType::mobileBottomSheetAndDesktopDialog };
            auto opening = InfoModal::open(guard, std::move(modal));
            startDetached(std::move(opening), QStringLiteral("recording error modal"));
        });
        tappable->setObjectName(QStringLiteral("statusError"));
        tappable->setAccessibleName(kErrorTitle);
        tappable->setAccessibleDescription(QStringLiteral("Details anzeigen"));
        auto* row = hbox({ tappable }, 0);
        row->layout()->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        return row;
    }
    }
    // Reached only by a value outside the enumerators; the caller adds the result to a layout, so
    // it gets an empty label and not null.
    return text(QString());
}

QWidget* buildRecordingInstruction(const QString& hotkeyText)
{
    auto* label = makeLabel(QStringLiteral("Klicke den Aufnahme-Button oder halte ") + hotkeyText
            + QStringLiteral(" gedrückt, um die Transkription starten"),
        9, Typography::regular, ColorRoles::contrast());
    label->setObjectName(QStringLiteral("RecordingInstruction"));
    // Wrapping lets the long sentence grow in height where the bar is narrow.
    label->setWordWrap(true);
    return label;
}

DictationRecordingStatus shownStatus(DictationRecordingStatus status, bool recording)
{
    // A new recording may start while the last one is still being transcribed: the line then speaks of
    // the running one, as the button does.
    if (!recording)
        return status;
    switch (status) {
    case DictationRecordingStatus::finished:
    case DictationRecordingStatus::converting:
    case DictationRecordingStatus::loadingData:
    case DictationRecordingStatus::error:
        // For example, `converting` left over from the previous dictation becomes `recording`
        // while the new one runs, and shows again if it still holds when that one stops.
        return DictationRecordingStatus::recording;
    case DictationRecordingStatus::initial:
    case DictationRecordingStatus::recording:
        // `initial` is not replaced, so the status text stays empty until the status itself moves
        // on. The instruction does not show meanwhile, because the container also checks the
        // recording flag.
        break;
    }
    return status;
}

namespace {
// Instruction before the first recording, else bars over the status and the time.
class AudioRecordStatusContainer : public QWidget {
public:
    AudioRecordStatusContainer(DictationBloc& dictation, std::function<QString()> hotkeyText)
        : m_dictation(dictation)
        , m_hotkeyText(std::move(hotkeyText))
    {
        setObjectName(QStringLiteral("AudioRecordStatusContainer"));
        auto* l = new QVBoxLayout(this);
        l->setContentsMargins(0, 0, 0, 0);
        auto& controller = dictation.controller();
        // Both subscriptions lead to the same rebuild, which reads the current flag and status
        // itself. It therefore does not matter which of the two reports a change first.
        m_statusSubscription
            = controller.recordingStatus().listen([this](const DictationRecordingStatus&) { rebuild(); });
        m_recordingSubscription
            = controller.dictationController().isRecording().listen([this](const bool&) { rebuild(); });
        rebuild();
    }

private:
    void rebuild()
    {
        auto& controller = m_dictation.controller();
        const bool recording = controller.dictationController().isRecording().value();
        const auto status = shownStatus(controller.recordingStatus().value(), recording);
        const bool instruction = status == DictationRecordingStatus::initial && !recording;
        // The comparison uses the shown status, not the stored one. If the previous dictation goes
        // from `converting` to `finished` during a new recording, both map to `recording`, so the
        // bars and the running clock stay in place.
        if (m_content && m_shown && *m_shown == std::make_pair(status, instruction))
            return;
        m_shown = std::make_pair(status, instruction);
        if (m_content) {
            m_content->hide(); // stops its timer now
            // Deletion waits for the event loop, so the old content is still in the layout when
            // the new one is added; being hidden, it takes up no space there.
            m_content->deleteLater();
        }
        if (status == DictationRecordingStatus::initial && !recording) {
            m_content = buildRecordingInstruction(m_hotkeyText ? m_hotkeyText() : QString());
        } else {
            auto* column = new QWidget;
            auto* c = new QVBoxLayout(column);
            c->setContentsMargins(0, 0, 0, 0);
            c->setSpacing(4);
            c->addWidget(new AmplitudeHistory(controller.amplitudeHistory()));
            // The error is fetched when clicked, so a new error that arrives while the status
            // remains `error` is picked up without a rebuild.
            auto* statusWidget
                = buildRecordingStatus(status, [this] { return m_dictation.controller().transcribeError().value(); });
            // Each new time widget receives the same shared length. That carries the finished time
            // across the replacement when the status goes from recording to converting and on to
            // finished.
            auto* row = hbox({ statusWidget, new RecordingTime(controller.dictationController(), m_lastLength) }, 4);
            // The status takes the spare width, which pushes the time to the right edge.
            static_cast<QHBoxLayout*>(row->layout())->setStretch(0, 1);
            c->addWidget(row);
            m_content = column;
        }
        layout()->addWidget(m_content);
    }

    DictationBloc& m_dictation;
    std::function<QString()> m_hotkeyText;
    QPointer<QWidget> m_content;
    std::shared_ptr<qint64> m_lastLength = std::make_shared<qint64>(0);
    std::optional<std::pair<DictationRecordingStatus, bool>> m_shown;
    Subscription m_statusSubscription;
    Subscription m_recordingSubscription;
};

// The record bar: an optional history button, the status area, and the record button at the right.
// The bloc is held by reference and must outlive the bar.
class RecordingContainer : public QWidget {
public:
    RecordingContainer(DictationBloc& dictation, bool showHistoryButton, std::function<void()> openHistory,
        std::function<QString()> hotkeyText)
        : m_dictation(dictation)
    {
        setObjectName(QStringLiteral("RecordingContainer"));
        // the record button stays in reach while notices are shown
        setProperty(ToastHost::kKeepClearProperty, true);
        auto* l = new QHBoxLayout(this);
        l->setContentsMargins(8, 12, 8, 12);
        l->setSpacing(8);
        if (showHistoryButton)
            l->addWidget(buildHistoryButton(std::move(openHistory)));
        l->addWidget(new AudioRecordStatusContainer(dictation, std::move(hotkeyText)), 1);
        // The button is replaced on each change of the recording state; a slot of fixed size keeps
        // the rest of the row from moving meanwhile.
        m_buttonSlot = new QWidget;
        m_buttonSlot->setFixedSize(48, 48);
        auto* slotLayout = new QVBoxLayout(m_buttonSlot);
        slotLayout->setContentsMargins(0, 0, 0, 0);
        l->addWidget(m_buttonSlot);
        m_subscription = dictation.controller().dictationController().isRecording().listen(
            [this](const bool& recording) { rebuildButton(recording); });
        rebuildButton(dictation.controller().dictationController().isRecording().value());
    }

private:
    void rebuildButton(bool recording)
    {
        // m_button is tested first so that the initial call gets through: m_shownRecording starts
        // as false and would otherwise match an idle recorder, leaving the slot empty.
        if (m_button && m_shownRecording == recording)
            return;
        // Focus has to be looked up before the old button goes. Without handing it on, someone who
        // works the button by keyboard would lose their place after each start or stop.
        const bool hadFocus = m_button && m_button->isAncestorOf(QApplication::focusWidget());
        // Deletion is deferred because the flag may change while the old button is still handling
        // the tap that caused it.
        if (m_button)
            m_button->deleteLater();
        m_shownRecording = recording;
        DictationBloc* bloc = &m_dictation;
        // The action asks for the flag at the moment of the tap and does not rely on the state the
        // button was drawn for. It captures the bloc alone, so it does not depend on this
        // container.
        m_button = buildAudioRecordButton(&m_dictation.controller().amplitudeHistory(), recording, [bloc] {
            if (bloc->controller().dictationController().isRecording().value())
                startDetached(bloc->stopRecording(), QStringLiteral("stop recording"));
            else
                startDetached(bloc->startRecording(), QStringLiteral("start recording"));
        });
        m_buttonSlot->layout()->addWidget(m_button);
        // The holder is only a frame; the focusable control inside is found by its object name, so
        // that name must match the one set in buildAudioRecordButton.
        if (hadFocus)
            if (auto* b = m_button->findChild<QWidget*>(QStringLiteral("recordButton")))
                b->setFocus(Qt::OtherFocusReason);
    }

    DictationBloc& m_dictation;
    QWidget* m_buttonSlot;
    QPointer<QWidget> m_button;
    bool m_shownRecording = false;
    Subscription m_subscription;
};
} // namespace

// The result has no parent, so the caller must add it to a layout. openHistory is used only if the
// history button is shown and may otherwise be empty.
QWidget* buildRecordingContainer(DictationBloc& dictation, bool showHistoryButton, std::function<void()> openHistory,
    std::function<QString()> hotkeyText)
{
    return new RecordingContainer(dictation, showHistoryButton, std::move(openHistory), std::move(hotkeyText));
}

// --- HomePage -----------------------------------------------------------------------------------

HomePage::HomePage(HomePageDependencies deps, QWidget* parent)
    : QWidget(parent)
    , m_deps(std::move(deps))
{
    setObjectName(QStringLiteral("HomePage"));
    auto* l = new QVBoxLayout(this);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(0);
    // The first build does not wait for a settings change. Missing settings count as an absent
    // value, which gives the expanded page.
    rebuild(m_deps.settings ? m_deps.settings->value() : std::nullopt);
    if (m_deps.settings)
        m_settingsSubscription = m_deps.settings->listen([this](const std::optional<AppSettings>& s) { rebuild(s); });
}

HomePage::~HomePage()
{
    // Cancelled before the members and child widgets are destroyed, so that a settings change
    // cannot call rebuild on a page that is partly gone.
    m_settingsSubscription.cancel();
}

void HomePage::rebuild(const std::optional<AppSettings>& settingsValue)
{
    // The hotkey text follows the settings too, so every changed settings value rebuilds the page.
    if (m_built && settingsValue == m_shownSettings)
        return;
    m_shownSettings = settingsValue;
    const HomePageType type = settingsValue ? settingsValue->homePageType : HomePageType::expanded;
    m_shownType = type;
    if (m_body)
        m_body->deleteLater();
    // The list belongs to the old body, which is about to be deleted. The pointer is cleared here
    // and stays null in the compact layout, which has no list.
    m_list = nullptr;
    m_body = new QWidget;
    auto* column = new QVBoxLayout(m_body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    if (m_deps.buildHeader)
        column->addWidget(m_deps.buildHeader());
    auto* settings = m_deps.settings;
    auto hotkeyFn = m_deps.hotkeyText;
    // The settings are read on each call, not when the page is built, and the default hotkeys
    // stand in when there are none. The lambda copies the pointer and the function, so it does not
    // refer to this page.
    auto hotkeyText = [settings, hotkeyFn]() -> QString {
        const std::optional<AppSettings> current = settings ? settings->value() : std::nullopt;
        const std::vector<LogicalKey> keys = current ? current->hotkeys : AppSettings::defaults().hotkeys;
        return hotkeyFn ? hotkeyFn(keys) : QString();
    };
    if (type == HomePageType::expanded) {
        m_list = new HistorySliverList(m_deps.history, m_deps.sessionId, 16, 16);
        column->addWidget(m_list, 1);
        if (m_deps.dictation) {
            // Each expanded rebuild makes a new list, so the bloc has to be given the new one; the
            // one it got before goes away with the old body.
            m_deps.dictation->attachHistoryScroll(m_list);
            column->addWidget(buildRecordingContainer(*m_deps.dictation, false, {}, hotkeyText));
        }
    } else {
        column->addSpacing(8);
        // The compact page has no list, so its bar carries the history button instead. The stretch
        // below takes the remaining height and keeps the bar at the top.
        if (m_deps.dictation)
            column->addWidget(buildRecordingContainer(*m_deps.dictation, true, m_deps.openHistory, hotkeyText));
        column->addStretch(1);
    }
    layout()->addWidget(m_body);
    // Lets rebuild skip equal settings from now on. The first call must not be skipped, even for
    // an absent value, or the page would stay empty.
    m_built = true;
}

void HomePage::mousePressEvent(QMouseEvent* event)
{
    // Only presses that no control took arrive here.
    if (event->button() == Qt::LeftButton)
        m_pressAt = event->position().toPoint();
    QWidget::mousePressEvent(event);
}

void HomePage::mouseMoveEvent(QMouseEvent* event)
{
    if (m_pressAt
        && (event->position().toPoint() - *m_pressAt).manhattanLength() >= QApplication::startDragDistance()) {
        // The press is forgotten before the callback runs, so one press starts at most one window
        // drag. The distance is the sum of both axes: with a threshold of 10, a move of 6 right
        // and 4 down is enough, while smaller jitter during a click is ignored.
        m_pressAt.reset();
        if (m_deps.enableWindowDrag)
            m_deps.enableWindowDrag();
    }
    QWidget::mouseMoveEvent(event);
}

void HomePage::mouseReleaseEvent(QMouseEvent* event)
{
    // A release before the threshold ends the attempt, so later movement is not measured from an
    // old press.
    m_pressAt.reset();
    QWidget::mouseReleaseEvent(event);
}

} // namespace talvo
