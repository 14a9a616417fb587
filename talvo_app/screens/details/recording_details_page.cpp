/*
 * Builds the page for one open recording: a save action, the audio player, an info line, the
 * editable transcript and the training block. The bloc's controller subject decides whether a
 * progress indicator or the body is shown, and inside the body smaller builders follow the
 * controller's player, player error, row and submission state. AudioPlayerWidget mirrors one
 * QMediaPlayer: signals update its stored state, duration and position, and refresh() redraws from
 * these. Callbacks into the controller hold it weakly and check that it is still open. Since
 * builders replace whole widgets on a change, much of the code carries the keyboard focus over to
 * the replacement.
 */
#include "talvo_app/screens/details/recording_details_page.h"

#include "pemra_utils/async.h"
#include "pemra_components/components_localizations.h"
#include "pemra_components/controls.h"
#include "pemra_utils/data_subject_builder.h"
#include "pemra_utils/error.h"
#include "pemra_components/icons.h"
#include "pemra_components/layout_helpers.h"
#include "pemra_components/page_container.h"
#include "pemra_components/styled_textfield.h"
#include "pemra_components/tappable.h"
#include "pemra_components/text_helpers.h"
#include "pemra_components/theme.h"
#include "pemra_components/tiles.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

namespace talvo {

namespace {

// `margin` is applied above and below only, so the holder can take the full width while the child
// keeps its own size in the middle.
QWidget* centred(QWidget* child, int margin = 24)
{
    auto* holder = new QWidget;
    auto* l = new QVBoxLayout(holder);
    l->setContentsMargins(0, margin, 0, margin);
    l->addWidget(child, 0, Qt::AlignCenter);
    return holder;
}

// The children are stacked in list order and become children of the returned widget, which deletes
// them with itself.
QWidget* column(const QList<QWidget*>& children, int spacing)
{
    auto* w = new QWidget;
    auto* l = new QVBoxLayout(w);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(spacing);
    for (auto* c : children)
        l->addWidget(c);
    return w;
}

// A card with padding around its child.
QWidget* paddedCard(QWidget* child)
{
    auto* inner = new QWidget;
    auto* l = new QVBoxLayout(inner);
    l->setContentsMargins(12, 8, 12, 8);
    l->addWidget(child);
    return new MaterialCard({ inner });
}

// Top and bottom are both rounded because the tile is the only one in its card. The object name is
// the same for each status, so the accessible name is what tells them apart.
QWidget* statusTile(const QString& icon, const QColor& color, const QString& title)
{
    TileOptions options;
    options.leading = Tile::leadingIcon(icon, color, Qt::white);
    options.title = title;
    options.roundedTop = true;
    options.roundedBottom = true;
    auto* tile = new Tile(options);
    tile->setObjectName(QStringLiteral("trainingStatusTile"));
    tile->setAccessibleName(title);
    return new MaterialCard({ tile });
}

} // namespace

// Rounds down to whole seconds and treats negative input as 0. For example, 3725900 ms gives 3725
// s: 3725 / 3600 = 1 hour, 62 % 60 = 2 minutes, 3725 % 60 = 5 seconds, so "1:02:05". Hours are
// neither padded nor wrapped at 24.
QString formatPlayerTime(qint64 milliseconds)
{
    const qint64 seconds = std::max<qint64>(0, milliseconds) / 1000;
    return QStringLiteral("%1:%2:%3")
        .arg(seconds / 3600)
        .arg((seconds / 60) % 60, 2, 10, QLatin1Char('0'))
        .arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

// The duration is cut to whole milliseconds, not rounded, and is printed without digit grouping,
// such as "1500 ms".
QString recordingInfoText(const Recording& recording)
{
    // the month in the line's own language, whatever the system's locale
    return QStringLiteral("Erstellt am ")
        + buildDateTimeText(recording.createdAt, QStringLiteral("dd. MMMM yyyy, HH:mm"), QLocale(QLocale::German))
        + QStringLiteral(", Dauer: ")
        + QString::number(std::chrono::duration_cast<std::chrono::milliseconds>(recording.duration).count())
        + QStringLiteral(" ms");
}

// --- AudioPlayerWidget --------------------------------------------------------------------------

AudioPlayerWidget::AudioPlayerWidget(QMediaPlayer* player, QWidget* parent)
    : QWidget(parent)
    , m_player(player)
{
    // The controls are created before the player is looked at, because refresh() writes to the
    // slot, the slider and the label without checking them.
    setObjectName(QStringLiteral("AudioPlayerWidget"));
    auto* l = new QHBoxLayout(this);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(8);
    m_buttonSlot = new QWidget;
    m_buttonSlot->setFixedSize(32, 32);
    auto* slotLayout = new QVBoxLayout(m_buttonSlot);
    slotLayout->setContentsMargins(0, 0, 0, 0);
    l->addWidget(m_buttonSlot);
    m_slider = new QSlider(Qt::Horizontal);
    // The slider counts in thousandths of the duration, so its range need not change when the
    // duration becomes known. A position of 250 means the fraction 0.25.
    m_slider->setRange(0, 1000);
    m_slider->setAccessibleName(QStringLiteral("Wiedergabeposition"));
    m_slider->setFocusPolicy(Qt::StrongFocus);
    m_slider->setStyleSheet(QStringLiteral(
        "QSlider::groove:horizontal { height: 4px; border-radius: 2px; background: rgba(128, 128, 128, 90); }"
        "QSlider::sub-page:horizontal { height: 4px; border-radius: 2px; background: #2563EB; }"
        "QSlider::handle:horizontal { width: 14px; height: 14px; margin: -5px 0; border-radius: 7px; background: "
        "#2563EB; }"
        "QSlider::handle:horizontal:focus { border: 2px solid #93C5FD; }"));
    l->addWidget(m_slider, 1);
    m_time = makeLabel(QString(), 16, Typography::regular, ColorRoles::contrast());
    m_time->setObjectName(QStringLiteral("playerTime"));
    l->addWidget(m_time);

    // The user moves the slider: seek (dragging, clicks on the groove and keys alike).
    connect(m_slider, &QSlider::actionTriggered, this, [this](int) { seekTo(m_slider->sliderPosition() / 1000.0); });
    // actionTriggered comes before the slider's value is updated, which is why that handler reads
    // sliderPosition() and not value(). Neither of the two signals results from the setValue() in
    // refresh(), so playback progress does not cause seeks.
    connect(m_slider, &QSlider::sliderMoved, this, [this](int value) { seekTo(value / 1000.0); });

    // The signals connected below report changes only. A player that is already loaded, playing or
    // paused has to be read once here, or the widget would show the defaults until the next
    // change.
    if (m_player) {
        switch (m_player->playbackState()) {
        case QMediaPlayer::PlayingState:
            m_state = State::playing;
            break;
        case QMediaPlayer::PausedState:
            m_state = State::paused;
            break;
        case QMediaPlayer::StoppedState:
            m_state = State::stopped;
            break;
        }
        // A duration of 0 counts as not known yet and leaves m_duration empty, which keeps the
        // slider disabled.
        if (m_player->duration() > 0)
            m_duration = m_player->duration();
        // Position 0 is taken over only together with a known duration. A loaded 7 s recording
        // then starts as "0:00:00 / 0:00:07", while a player that knows neither value shows no
        // time at all.
        if (m_player->position() > 0 || m_duration)
            m_position = m_player->position();
        // Connections belong to this widget: removing it ends them.
        m_connections << connect(m_player, &QMediaPlayer::durationChanged, this, [this](qint64 d) {
            m_duration = d;
            refresh();
        });
        m_connections << connect(m_player, &QMediaPlayer::positionChanged, this, [this](qint64 p) {
            m_position = p;
            refresh();
        });
        m_connections << connect(
            m_player, &QMediaPlayer::mediaStatusChanged, this, [this](QMediaPlayer::MediaStatus s) {
                // At the end the widget returns to the beginning: the player is rewound too, so
                // that the next play() starts from there and the displayed time agrees with it.
                if (s == QMediaPlayer::EndOfMedia) {
                    m_state = State::stopped;
                    m_position = 0;
                    if (m_player)
                        m_player->setPosition(0);
                    refresh();
                }
            });
        // play() and pause() set m_state themselves. This signal confirms that, and also brings in
        // changes made to the same player from elsewhere.
        m_connections << connect(
            m_player, &QMediaPlayer::playbackStateChanged, this, [this](QMediaPlayer::PlaybackState s) {
                if (s == QMediaPlayer::PlayingState)
                    m_state = State::playing;
                else if (s == QMediaPlayer::PausedState)
                    m_state = State::paused;
                else if (m_state != State::completed)
                    m_state = State::stopped;
                refresh();
            });
    }
    // Needed without a player as well: it creates the first button and disables the slider, as no
    // duration is known.
    refresh();
}

// The lambdas write to members of this class, and QObject's own destructor would cut the
// connections only after those members are gone. Disconnecting here closes that gap for a player
// that lives longer than the widget.
AudioPlayerWidget::~AudioPlayerWidget()
{
    for (const auto& c : m_connections)
        disconnect(c);
}

// Position 3500 of 7000 gives 0.5. Without a position or duration, at the start, and at or past
// the end the result is 0, so 7000 of 7000 puts the handle back to the left. The comparison with
// the duration also rules out a division by zero.
double AudioPlayerWidget::sliderValue() const
{
    if (m_duration && m_position && *m_position >= 1 && *m_position < *m_duration)
        return double(*m_position) / double(*m_duration);
    return 0.0;
}

// With position 1500 and duration 7000 the text is "0:00:01 / 0:00:07". With the position alone it
// is "0:00:01 / ", with the duration alone "0:00:07", and with neither it is empty.
QString AudioPlayerWidget::timeText() const
{
    if (m_position && m_duration)
        return formatPlayerTime(*m_position) + QStringLiteral(" / ") + formatPlayerTime(*m_duration);
    if (m_position)
        return formatPlayerTime(*m_position) + QStringLiteral(" / ");
    if (m_duration)
        return formatPlayerTime(*m_duration);
    return QString();
}

// The state is set without waiting for the player's signal, so the button changes at once. When
// the signal follows with the same state, rebuildButton() finds nothing to replace.
void AudioPlayerWidget::play()
{
    if (!m_player)
        return;
    m_player->play();
    m_state = State::playing;
    refresh();
}

void AudioPlayerWidget::pause()
{
    if (!m_player)
        return;
    m_player->pause();
    m_state = State::paused;
    refresh();
}

// Fractions outside 0 to 1 are clamped: 0.25 of 7000 ms seeks to 1750, and 1.2 seeks to 7000.
// Without a known duration there is nothing to scale by, so the call does nothing. m_position is
// not set here; it follows through positionChanged.
void AudioPlayerWidget::seekTo(double fraction)
{
    if (!m_player || !m_duration)
        return;
    m_player->setPosition(std::llround(std::clamp(fraction, 0.0, 1.0) * double(*m_duration)));
}

void AudioPlayerWidget::rebuildButton()
{
    // Only the playing state shows the pause button. Paused, stopped and completed share the play
    // button.
    const bool showPause = m_state == State::playing;
    // refresh() runs on each position change, so the button is kept while its kind stays the same.
    // Replacing it every time would interrupt a press and lose its focus.
    if (m_button && showPause == m_buttonShowsPause)
        return;
    const bool hadFocus = m_button && m_button->hasFocus();
    // This can run inside the old button's own tap action, by way of play() or pause(), so the
    // button must survive until control is back in the event loop.
    if (m_button)
        m_button->deleteLater();
    m_buttonShowsPause = showPause;
    const QString tip = showPause ? QStringLiteral("Pausieren") : QStringLiteral("Abspielen");
    TappableStyle style;
    style.radius = Radii(16);
    style.padding = QMargins(4, 4, 4, 4);
    style.tooltip = tip;
    style.cursor = Qt::PointingHandCursor;
    // The action is bound to the icon drawn, not to m_state at the time of the tap, so a tap does
    // what the button shows.
    auto* button = new SimpleTappable(
        style, [this, showPause] { showPause ? pause() : play(); },
        new Icon(showPause ? QStringLiteral("pause") : QStringLiteral("play_arrow"), 24));
    button->setObjectName(QStringLiteral("playButton"));
    button->setAccessibleName(tip);
    m_buttonSlot->layout()->addWidget(button);
    m_button = button;
    if (hadFocus)
        button->setFocus(Qt::OtherFocusReason);
}

// The single place where the stored state reaches the controls. Code that changes m_state,
// m_duration or m_position calls it afterwards.
void AudioPlayerWidget::refresh()
{
    rebuildButton();
    // While the user holds the handle, the playback position must not pull it away. The next
    // refresh after the release brings it back in line.
    if (!m_slider->isSliderDown()) {
        const QSignalBlocker block(m_slider);
        m_slider->setValue(static_cast<int>(std::lround(sliderValue() * 1000)));
    }
    // Matches the guard in seekTo(), which ignores seeks until the duration is known.
    m_slider->setEnabled(m_duration.has_value());
    m_time->setText(timeText());
}

// --- training block -----------------------------------------------------------------------------

QWidget* SubmitForTrainingModal::buildBody(std::function<void()> onDone)
{
    // The tap actions are stored in buttons that may outlive this object. They take the plain
    // pointer together with the shared flag and read the flag before they use the pointer.
    SubmitForTrainingModal* self = this;
    auto alive = m_alive;
    // The button pressed goes away with the state: the keyboard moves on to the next state's button.
    auto keyboard = std::make_shared<bool>(false);
    // Clears the flag on use, so one tap moves the focus once. The call is put off to the event
    // loop because the button is not yet part of the window while its view is being built. With
    // the button as context, the timer is dropped if the button goes first.
    auto follow = [keyboard](QWidget* button) {
        if (!*keyboard)
            return;
        *keyboard = false;
        QTimer::singleShot(0, button, [button] { button->setFocus(Qt::OtherFocusReason); });
    };
    return new DataSubjectBuilder<State>(
        m_state, [self, alive, onDone, keyboard, follow](QWidget* context, const State& state) -> QWidget* {
            switch (state) {
            case State::initial: {
                auto* button
                    = new Button(QStringLiteral("Absenden"), ButtonType::primary, {}, QStringLiteral("arrow_forward"));
                QPointer<Button> pressed = button;
                // The focus is recorded before the submission starts, because the change to
                // loading replaces this button and the answer would then be lost. The action is
                // set after construction since it needs a pointer to its own button.
                button->setTapAction([self, alive, keyboard, pressed] {
                    *keyboard = pressed && pressed->hasFocus();
                    if (*alive)
                        startDetached(self->submitForTraining(), QStringLiteral("submit for training"));
                });
                button->setObjectName(QStringLiteral("submitButton"));
                button->setAccessibleName(QStringLiteral("Absenden"));
                return column({ button }, 0);
            }
            case State::loading: {
                auto* progress = new ProgressIndicator;
                progress->setAccessibleName(QStringLiteral("Wird eingereicht"));
                // The flag is only read here, not cleared: the success or error view that follows
                // still needs it for its own button.
                if (*keyboard) {
                    // holds the keyboard meanwhile, so it is not lost before the result shows
                    progress->setFocusPolicy(Qt::TabFocus);
                    QTimer::singleShot(0, progress, [progress] { progress->setFocus(Qt::OtherFocusReason); });
                }
                return centred(progress, 8);
            }
            case State::success: {
                auto* text = makeLabel(QStringLiteral("Die Aufnahme wurde erfolgreich fürs Training eingereicht."), 16,
                    Typography::bold, ColorRoles::contrast());
                text->setWordWrap(true);
                // Built before the block joins the window, the texts may not be reachable yet.
                QString doneLabel = QStringLiteral("Fertig");
                try {
                    doneLabel = cl(context).done();
                } catch (const Error&) {
                }
                auto* done = new Button(doneLabel, ButtonType::primary, onDone);
                done->setObjectName(QStringLiteral("doneButton"));
                follow(done);
                return column({ text, done }, 12);
            }
            case State::error: {
                // The failure text is read when this view is built and is not watched, so it has
                // to be set before the state turns to error.
                const auto& detail = self->errorText().value();
                auto* alert = new Alert(QStringLiteral("Fehler beim Einreichen der Aufnahme."),
                    detail ? *detail : QString(), AlertStyle::primary);
                alert->setObjectName(QStringLiteral("submitError"));
                auto* retry = new Button(QStringLiteral("Erneut versuchen"), ButtonType::primary, {});
                QPointer<Button> pressed = retry;
                // Same order as for the first submit button: note the focus, then start. A retry
                // passes through loading again and can end in either result.
                retry->setTapAction([self, alive, keyboard, pressed] {
                    *keyboard = pressed && pressed->hasFocus();
                    if (*alive)
                        startDetached(self->submitForTraining(), QStringLiteral("submit for training"));
                });
                retry->setObjectName(QStringLiteral("retryButton"));
                follow(retry);
                return column({ alert, retry }, 12);
            }
            }
            return new QWidget;
        });
}

// --- page ---------------------------------------------------------------------------------------

namespace {

// The file chooser takes the keyboard and leaves it nowhere: it comes back to the save button.
QCoro::Task<void> saveKeepingFocus(std::shared_ptr<RecordingDetailsController> controller, QPointer<QWidget> button)
{
    // The destructor runs however the coroutine ends, so the focus also returns when saveFile()
    // throws.
    struct Back {
        QPointer<QWidget> button;
        ~Back()
        {
            QWidget* now = QApplication::focusWidget();
            // Focus is taken only when no widget of this application has it or when it sits in
            // another window. If the user has meanwhile moved to another control in the same
            // window, it stays there. The QPointer covers a page that was closed while the chooser
            // was open.
            if (button && button->isVisible() && (!now || now->window() != button->window()))
                button->setFocus(Qt::OtherFocusReason);
        }
    } back { std::move(button) };
    // The shared pointer parameter lives in the coroutine frame and keeps the controller alive
    // until the save has finished.
    co_await controller->saveFile();
}

QWidget* buildDetailsBody(const std::shared_ptr<RecordingDetailsController>& controller, std::function<void()> back)
{
    auto* body = new ScrollBody;
    body->setObjectName(QStringLiteral("RecordingDetailsBody"));
    // Callbacks stored in the widgets hold the controller weakly, so the page does not keep a
    // recording alive that the bloc has dropped.
    std::weak_ptr<RecordingDetailsController> weak = controller;

    // The action needs a pointer to the very button whose constructor receives it. Both share this
    // cell, which is filled right after the construction.
    auto downloadButton = std::make_shared<QPointer<QWidget>>();
    auto* download = new PageHeaderSymbolAction(
        QStringLiteral("download"), QStringLiteral("Audiodatei speichern"), [weak, downloadButton] {
            // A successful lock() is not enough: a save still in progress can hold a controller
            // that has already been closed.
            if (auto c = weak.lock(); c && !c->isClosed())
                startDetached(saveKeepingFocus(c, *downloadButton), QStringLiteral("save recording file"));
        });
    *downloadButton = download;
    download->setObjectName(QStringLiteral("downloadAction"));
    download->setAccessibleName(QStringLiteral("Audiodatei speichern"));
    body->addSection(new SliverGap(8));
    body->addSection(new SliverChild(new SectionHeaderWithActions(QStringLiteral("Aufzeichnung"), { download })));
    body->addSection(new SliverGap(8));

    // the player: progress until it is ready, a notice when the file cannot be played
    auto* player = new CombinedDataSubjectBuilder<std::shared_ptr<QMediaPlayer>, std::optional<QString>>(
        controller->player(), controller->playerError(),
        [](QWidget*, const std::shared_ptr<QMediaPlayer>& p, const std::optional<QString>& error) -> QWidget* {
            // The error is tested first and therefore wins over a player that is set as well. With
            // neither, the player counts as still being prepared.
            if (error) {
                auto* alert = new Alert(QStringLiteral("Wiedergabe nicht möglich"), *error, AlertStyle::destructive);
                alert->setObjectName(QStringLiteral("playerError"));
                return alert;
            }
            if (!p)
                return centred(new ProgressIndicator, 8);
            // The widget gets a plain pointer and does not own the player. It keeps it in a
            // QPointer, which turns null when the player is deleted.
            return paddedCard(new AudioPlayerWidget(p.get()));
        });
    body->addSection(new SliverChild(player));
    body->addSection(new SliverGap(8));

    auto* info = new DataSubjectBuilder<Recording>(controller->row(), [](QWidget*, const Recording& row) -> QWidget* {
        auto* label = makeLabel(recordingInfoText(row), 12, Typography::regular, ColorRoles::fixed(Colors::greyMid));
        label->setObjectName(QStringLiteral("infoLine"));
        label->setWordWrap(true);
        return label;
    });
    body->addSection(new SliverChild(info));
    body->addSection(new SliverGap(20));
    body->addSection(new SliverChild(new SectionHeader(QStringLiteral("Transkript"))));
    body->addSection(new SliverGap(8));

    StyledTextfieldOptions options;
    options.maxLines = std::nullopt;
    options.minLines = 3;
    options.keyboard = KeyboardKind::multiline;
    options.onChanged = [weak](const QString& text) {
        if (auto c = weak.lock(); c && !c->isClosed())
            c->onTextChanged(text);
    };
    auto* field = new StyledTextfield(&controller->text(), options);
    field->setObjectName(QStringLiteral("transcriptField"));
    if (auto* editor = field->editor())
        editor->setAccessibleName(QStringLiteral("Transkript"));
    body->addSection(new SliverChild(field));
    body->addSection(new SliverGap(20));

    // Stays null if the field has no editor, and the focus step below is then left out.
    QPointer<QWidget> transcript = field->editor();
    // Follows the recording's status, not the submission's. While the row is waiting, the
    // submission block shows its own states inside this one. A row with another status replaces
    // that block as a whole with a fixed tile.
    auto* training = new DataSubjectBuilder<Recording>(controller->row(),
        [weak, back, transcript, shown = std::make_shared<std::optional<RecordingStatus>>()](
            QWidget* context, const Recording& row) -> QWidget* {
            auto c = weak.lock();
            // The submission ends in a status without controls: the keyboard goes back to the text.
            QWidget* focus = QApplication::focusWidget();
            // Moves the focus only if it lies inside this block. Someone typing in the transcript
            // or using the player is not interrupted.
            if (row.status != RecordingStatus::waiting && focus && context && context->isAncestorOf(focus)
                && transcript)
                QTimer::singleShot(0, transcript, [transcript] { transcript->setFocus(Qt::OtherFocusReason); });
            switch (row.status) {
            case RecordingStatus::waiting:
                // `back` becomes the action of the success view's button, so finishing leaves the
                // page the same way as its back step.
                return c ? c->submitModal().buildBody(back) : new QWidget;
            case RecordingStatus::submitted:
                return statusTile(QStringLiteral("check"), Colors::green, QStringLiteral("Zum Training freigegeben"));
            case RecordingStatus::cancelled:
                return statusTile(QStringLiteral("cancel"), Colors::red, QStringLiteral("Nicht freigegeben"));
            }
            return new QWidget;
        });
    training->setObjectName(QStringLiteral("trainingBlock"));
    body->addSection(new SliverChild(training));
    body->addSection(new SliverGap(24));
    return body;
}

} // namespace

ScreenPage buildRecordingDetailsPage(RecordingDetailsBloc& bloc, std::function<void()> goBack)
{
    RecordingDetailsBloc* component = &bloc;
    // Navigation comes first and the data is cleared afterwards, also when no `goBack` was given.
    // The bloc is held as a plain pointer, so it has to outlive the page and the copies of this
    // callback.
    auto back = [component, goBack] {
        if (goBack)
            goBack();
        component->clearData();
    };
    auto* content = new DataSubjectBuilder<std::shared_ptr<RecordingDetailsController>>(
        bloc.controller(), [back](QWidget*, const std::shared_ptr<RecordingDetailsController>& controller) -> QWidget* {
            // No controller means that nothing is open yet or that the data was cleared. Both look
            // like loading.
            if (!controller) {
                auto* progress = new ProgressIndicator;
                progress->setAccessibleName(QStringLiteral("Wird geladen"));
                auto* holder = new QWidget;
                auto* l = new QVBoxLayout(holder);
                l->addWidget(progress, 0, Qt::AlignCenter);
                return holder;
            }
            return buildDetailsBody(controller, back);
        });
    content->setObjectName(QStringLiteral("RecordingDetailsPage"));
    // The page receives the same `back` as the success button, so both ways out clear the bloc.
    return ScreenPage { kRecordingDetailsTitle, {}, content, back };
}

} // namespace talvo
