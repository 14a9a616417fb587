/*
 * Shows recordings as a list anchored at its bottom end, where the scroll value is the distance
 * from the bottom and display index 0 is the lowest row. Rows come from the database stream or
 * setRecordings, pass through showRows and end in relayout, which stacks them upward and makes
 * tile widgets only for rows in sight. Exact text heights are cached per recording and the other
 * rows are estimated, so the scroll range sharpens as rows come into view. Scrolling, resizing,
 * new rows and retry changes lead back to relayout, and its m_laying flag stops nested calls. The
 * text from shownTileText drives measuring, painting and the decision to replace a tile, so these
 * have to agree.
 */
#include "talvo_app/screens/history/history_list.h"

#include "pemra_components/app.h"
#include "pemra_utils/async.h"
#include "pemra_components/controls.h"
#include "pemra_components/icons.h"
#include "pemra_components/paint_utils.h"
#include "talvo_app/screens/history/recording_actions.h"
#include "pemra_components/tappable.h"
#include "pemra_components/text_helpers.h"
#include "pemra_components/theme.h"
#include "talvo_app/screens/history/untranscribed_recording.h"

#include <QApplication>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace talvo {

namespace {

// The blue surface of the pop-ups: radius 8 with a slight shadow.
class PopupMaterial : public QWidget {
public:
    // The layout takes ownership of the child by reparenting it here. The shadow falls outside
    // this widget's own rectangle, so whoever places the surface has to leave space around it, as
    // the date badge does with its holder.
    explicit PopupMaterial(QWidget* child, QMargins padding = {}, QWidget* parent = nullptr)
        : QWidget(parent)
    {
        auto* l = new QVBoxLayout(this);
        l->setContentsMargins(padding);
        l->addWidget(child);
        auto* shadow = new QGraphicsDropShadowEffect(this);
        shadow->setBlurRadius(8);
        shadow->setOffset(0, 2);
        shadow->setColor(QColor(0, 0, 0, 90));
        setGraphicsEffect(shadow);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(Colors::blue);
        p.drawRoundedRect(QRectF(rect()), 8, 8);
    }
};

// The card of a tile: radius 8, a 1-pixel outline that is blue while hovered.
class TileCard : public QWidget {
public:
    // The hover state is fixed at construction; a change of hover needs a new card. The margins
    // are part of the sum in RecordingTile::heightFor, so both have to change together.
    TileCard(QWidget* child, bool hovering, QWidget* parent = nullptr)
        : QWidget(parent)
        , m_hovering(hovering)
    {
        auto* l = new QVBoxLayout(this);
        l->setContentsMargins(RecordingTile::kCardPadding, RecordingTile::kCardPadding, RecordingTile::kCardPadding,
            RecordingTile::kCardPadding);
        l->addWidget(child);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const Theme& theme = Theme::of(this);
        p.setBrush(theme.card);
        p.setPen(m_hovering ? QPen(Colors::blue, 1) : Qt::NoPen);
        // The half-pixel inset puts the 1-pixel outline on pixel centres: a card 100 wide is
        // outlined from 0.5 to 99.5. Without it half of the line would fall outside the widget and
        // be cut off.
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    }

private:
    bool m_hovering;
};

// `_PopupActionButton`: icon, 4-pixel gap and label on grey, shrinking on press.
SimpleTappable* popupActionButton(const QString& icon, const QString& label, std::function<void()> onTap)
{
    auto* content = new QWidget;
    auto* l = new QHBoxLayout(content);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(4);
    l->addWidget(new Icon(icon, 12));
    l->addWidget(makeLabel(label, 12, Typography::medium));
    TappableStyle style;
    style.backgroundByBrightness = [](bool dark) { return dark ? QColor(0x61, 0x61, 0x61) : QColor(0xE0, 0xE0, 0xE0); };
    style.radius = Radii(8);
    style.padding = QMargins(8, 5, 8, 5);
    style.cursor = Qt::PointingHandCursor;
    auto* button = new SimpleTappable(style, std::move(onTap), content);
    button->setObjectName(QStringLiteral("popupAction"));
    // RecordingTile::popupAction finds a button by this property together with the object name, so
    // both have to stay in step with the lookup there.
    button->setProperty("actionLabel", label);
    button->setAccessibleName(label);
    return button;
}

QWidget* statusMark(const QString& icon, const QColor& color, const QString& tooltip, bool onMaterial)
{
    auto* circle = new IconCircle(icon, 10, color, Qt::white, 16);
    circle->setFixedSize(20, 20);
    circle->setToolTip(tooltip);
    circle->setAccessibleName(tooltip);
    circle->setObjectName(QStringLiteral("trainingMark"));
    // Without the material the bare circle is returned, 20 by 20 pixels. With it the mark grows to
    // 28 by 28, and the tooltip is set on the outer widget too, so that it also belongs to the
    // 4-pixel rim.
    if (!onMaterial)
        return circle;
    auto* material = new PopupMaterial(circle, QMargins(4, 4, 4, 4));
    material->setToolTip(tooltip);
    material->setAccessibleName(tooltip);
    return material;
}

// The question needs a context that outlives the tile (the list may rebuild meanwhile) and still
// reaches the application's texts and modal host: the application frame.
QWidget* modalContextFor(QWidget* tile)
{
    // A tile that sits in no App frame falls back to its top-level window, so the result is not
    // null for a live tile.
    if (auto* app = App::of(tile))
        return app;
    return tile->window();
}

// Reads the current set at the moment of the call, so callbacks that keep a copy of deps still see
// retries started later. Without a retrying subject no recording counts as being retried.
bool isRetrying(const Recording& recording, const HistoryListDependencies& deps)
{
    return deps.retrying && deps.retrying->value().contains(recording.id.id);
}

} // namespace

// The one source of a tile's text. The tile paints it, relayout measures it and compares it with
// the text of the existing tile; a second way of forming it would give wrong heights or rebuild
// tiles on each pass. For a recording without a transcript it depends on the retry state and the
// language found through the context.
QString shownTileText(const Recording& recording, const HistoryListDependencies& deps, const QWidget* context)
{
    if (recording.isTranscribed())
        return recordingText(recording);
    return UntranscribedRecording::shownText(
        recording, isRetrying(recording, deps), UntranscribedRecording::isEnglish(context));
}

// --- TileText -----------------------------------------------------------------------------------

TileText::TileText(const QString& text, QWidget* parent)
    : QWidget(parent)
    , m_text(text)
{
    setFont(textFont());
    setAccessibleName(text);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Tells layouts that the height follows from the width, because the text wraps.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

QFont TileText::textFont()
{
    // Made once on first use and then kept. The static metrics in heightFor and in the list's
    // estimate are built from it, so they stay consistent with what is painted.
    static const QFont font = Typography::font(kPixelSize);
    return font;
}

// Has to use the same font and wrap flag as paintEvent, or text would be cut off or leave a gap.
// An empty text still takes one line. The width is raised to at least 1, and the box of 1 << 20
// (1048576) pixels leaves the height practically unbounded.
int TileText::heightFor(const QString& text, int width)
{
    static const QFontMetrics metrics(textFont());
    if (text.isEmpty())
        return metrics.height();
    return metrics.boundingRect(QRect(0, 0, std::max(1, width), 1 << 20), Qt::TextWordWrap, text).height();
}

QSize TileText::sizeHint() const
{
    return QSize(200, heightFor(m_text, 200));
}

void TileText::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setFont(textFont());
    const Theme& theme = Theme::of(this);
    p.setPen(m_alert ? theme.destructiveText : theme.foreground);
    p.drawText(rect(), Qt::TextWordWrap, m_text);
}

// --- RecordingTile ------------------------------------------------------------------------------

RecordingTile::RecordingTile(Recording recording, HistoryListDependencies deps, QWidget* parent)
    : HoverPopup2(
        [recording, deps](QWidget* context, bool hovering) -> QWidget* {
            // First builder: the tile's content. It works on copies of the recording and deps
            // taken when the tile was made, so a changed recording needs a new tile, which
            // relayout provides.
            const QString shown = shownTileText(recording, deps, context);
            auto* text = new TileText(shown);
            TappableStyle style;
            style.radius = Radii(8);
            style.padding = QMargins(kTextPadding, kTextPadding, kTextPadding, kTextPadding);
            style.scaleOnPress = false;
            style.cursor = Qt::PointingHandCursor;
            const QString when = buildDateTimeText(recording.createdAt, QStringLiteral("dd.MM.yyyy HH:mm"));
            std::function<void()> onTap = [recording] { RecordingActions::copyToClipboard(recording); };
            QString description = QStringLiteral("Aufnahme vom ") + when
                + QStringLiteral(". Eingabe kopiert den Text, Tab zeigt die Aktionen.");
            if (!recording.isTranscribed()) {
                // Nothing to copy yet: the text area sends it again instead.
                text->setAlert(true);
                onTap = [recording, deps] {
                    // Checked at the tap and not when the tile is built, so a second tap while the
                    // retry is running does nothing. An unset callback is skipped as well.
                    if (deps.retryTranscription && !isRetrying(recording, deps))
                        deps.retryTranscription(recording.id);
                };
                description = QStringLiteral("Nicht transkribierte Aufnahme vom ") + when
                    + QStringLiteral(". Eingabe transkribiert sie erneut, Tab zeigt die Aktionen.");
            }
            auto* pressable = new SimpleTappable(style, std::move(onTap), text);
            pressable->setObjectName(QStringLiteral("tilePressable"));
            pressable->setAccessibleName(shown);
            pressable->setAccessibleDescription(description);
            return new TileCard(pressable, hovering);
        },
        [recording](QWidget*, std::function<void()>) -> QWidget* {
            // Second builder: the date badge. Its margins leave 4 pixels free at the right and
            // bottom.
            auto* label = makeLabel(buildDateTimeText(recording.createdAt, QStringLiteral("dd.MM.yyyy HH:mm")), 10,
                Typography::medium, ColorRoles::fixed(Qt::white));
            auto* badge = new PopupMaterial(label, QMargins(8, 3, 8, 3));
            badge->setObjectName(QStringLiteral("dateBadge"));
            // room for the shadow
            auto* holder = new QWidget;
            auto* l = new QVBoxLayout(holder);
            l->setContentsMargins(0, 0, 4, 4);
            l->addWidget(badge);
            return holder;
        },
        [recording, deps](QWidget* context, std::function<void()> hide) -> QWidget* {
            // Third builder: the row of actions. The delete action below can outlive the tile it
            // was made for, so it holds the tile through a guarded pointer and not a raw one.
            QPointer<QWidget> guard = context;
            auto* row = new QWidget;
            auto* l = new QHBoxLayout(row);
            l->setContentsMargins(0, 0, 0, 4);
            l->setSpacing(4);
            l->addStretch();
            // A recording without a transcript gets retry and delete. A transcribed one gets the
            // entry for its training status, then copy and delete.
            if (!recording.isTranscribed()) {
                const bool english = UntranscribedRecording::isEnglish(context);
                auto* retry = popupActionButton(
                    QStringLiteral("refresh"), UntranscribedRecording::retryLabel(english), [hide, deps, recording] {
                        hide();
                        if (deps.retryTranscription && !isRetrying(recording, deps))
                            deps.retryTranscription(recording.id);
                    });
                // Replaces the property that popupActionButton set from the visible label, which
                // varies with the language. popupAction can then find the button by kRetryLabel in
                // either language.
                retry->setProperty("actionLabel", UntranscribedRecording::kRetryLabel);
                // Settled when the row is built; the check inside the tap handler covers a retry
                // that starts while the pop-up is already open.
                retry->setEnabled(deps.retryTranscription && !isRetrying(recording, deps));
                l->addWidget(retry);
            } else {
                switch (recording.status) {
                case RecordingStatus::waiting:
                    l->addWidget(
                        popupActionButton(QStringLiteral("send"), QStringLiteral("Training"), [hide, deps, recording] {
                            hide();
                            if (deps.openDetails)
                                deps.openDetails(recording.id);
                        }));
                    break;
                case RecordingStatus::submitted:
                    l->addWidget(statusMark(
                        QStringLiteral("check"), Colors::green, QStringLiteral("Zum Training eingereicht"), true));
                    break;
                case RecordingStatus::cancelled:
                    l->addWidget(
                        statusMark(QStringLiteral("cancel"), Colors::red, QStringLiteral("Nicht freigegeben"), false));
                    break;
                }
                l->addWidget(
                    popupActionButton(QStringLiteral("content_copy"), QStringLiteral("Kopieren"), [hide, recording] {
                        hide();
                        RecordingActions::copyToClipboard(recording);
                    }));
            }
            l->addWidget(
                popupActionButton(QStringLiteral("delete"), QStringLiteral("Löschen"), [hide, deps, recording, guard] {
                    // The host for the question is looked up before the pop-up is hidden. If the
                    // tile is already gone there is no host, and then nothing is asked and nothing
                    // is deleted.
                    QWidget* modalContext = guard ? modalContextFor(guard) : nullptr;
                    // the question returns the focus to the tile, or to the list once the tile is gone
                    if (auto* tile = qobject_cast<RecordingTile*>(guard.data()); tile && tile->pressable())
                        tile->pressable()->setFocus(Qt::OtherFocusReason);
                    hide();
                    if (modalContext)
                        startDetached(RecordingActions::deleteRecordingReportingFailure(
                                          modalContext, recording, deps.database, deps.files),
                            QStringLiteral("delete recording"));
                }));
            return row;
        },
        parent)
    , m_recording(std::move(recording))
    , m_deps(std::move(deps))
    , m_shownText(shownTileText(m_recording, m_deps, parent))
{
    // The base class is initialised before the members, so the three builders have copied the
    // recording and deps by the time these are moved into the tile.
    setObjectName(QStringLiteral("RecordingTile"));
}

RecordingTile::~RecordingTile() = default;

// Adds up the padding on both sides of the text. With paddings of, say, 4 and 6 the inset is 20: a
// tile 400 wide measures its text at 380 and adds 20 to the height. The list sets the tile's
// geometry from this number, so it has to match the margins used in the first builder.
int RecordingTile::heightFor(const QString& text, int width)
{
    const int inset = 2 * (kCardPadding + kTextPadding);
    return TileText::heightFor(text, width - inset) + inset;
}

// Looked up by name on each call, because the builder makes a new pressable each time it runs and
// a stored pointer could go stale. Null while the tile has no child.
QWidget* RecordingTile::pressable() const
{
    return child() ? child()->findChild<QWidget*>(QStringLiteral("tilePressable")) : nullptr;
}

// Returns null when the pop-up is not built or has no action with that label, so callers have to
// check.
QWidget* RecordingTile::popupAction(const QString& label) const
{
    if (!bottomPopup())
        return nullptr;
    for (auto* w : bottomPopup()->findChildren<QWidget*>(QStringLiteral("popupAction")))
        if (w->property("actionLabel").toString() == label)
            return w;
    return nullptr;
}

// Delete raises the same question as the pop-up's action, with the focus left where it is.
// Accepting the event keeps it from travelling on to the list; other keys go to the base class.
void RecordingTile::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Delete) {
        event->accept();
        startDetached(RecordingActions::deleteRecordingReportingFailure(
                          modalContextFor(this), m_recording, m_deps.database, m_deps.files),
            QStringLiteral("delete recording"));
        return;
    }
    HoverPopup2::keyPressEvent(event);
}

// --- HistorySliverList --------------------------------------------------------------------------

HistorySliverList::HistorySliverList(
    HistoryListDependencies deps, std::optional<AppSessionId> sessionId, int topGap, int bottomGap, QWidget* parent)
    : QAbstractScrollArea(parent)
    , m_deps(std::move(deps))
    , m_topGap(topGap)
    , m_bottomGap(bottomGap)
    , m_grouped(!sessionId)
{
    // Session headings are possible only without a session id, when the list covers all sessions.
    // The empty label has to exist before the first relayout, which uses it straight away.
    setObjectName(QStringLiteral("HistorySliverList"));
    setAccessibleName(QStringLiteral("Aufnahmen"));
    setFrameShape(QFrame::NoFrame);
    setFocusPolicy(Qt::StrongFocus);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // value = distance from the bottom, drawn as usual (the newest end at the bottom)
    verticalScrollBar()->setInvertedAppearance(true);
    verticalScrollBar()->setInvertedControls(false);
    verticalScrollBar()->setSingleStep(40);
    viewport()->setAutoFillBackground(false);
    setAttribute(Qt::WA_TranslucentBackground);
    viewport()->setAttribute(Qt::WA_TranslucentBackground);

    auto* empty = makeLabel(kEmptyText, 14, Typography::regular, ColorRoles::muted());
    empty->setAlignment(Qt::AlignCenter);
    empty->setParent(viewport());
    empty->setObjectName(QStringLiteral("emptyText"));
    m_emptyLabel = empty;
    // This signal reports focus changes in the whole application; onFocusChanged picks out those
    // inside the viewport.
    connect(qApp, &QApplication::focusChanged, this, &HistorySliverList::onFocusChanged);
    // the list takes the keyboard to scroll with the arrow keys: then it shows so
    addFocusMark(this);

    // Without a database nothing is subscribed and the rows come from setRecordings alone.
    if (m_deps.database) {
        QPointer<HistorySliverList> guard = this;
        m_subscription = m_deps.database->recordingsDao().streamRecordings(sessionId).listenShared(
            [guard](const std::shared_ptr<const std::vector<Recording>>& rows) {
                if (guard)
                    guard->showRows(rows);
            });
    }
    if (m_deps.retrying)
        m_retryingSubscription = m_deps.retrying->listen([this](const QSet<QString>&) { relayout(); });
    relayout();
}

HistorySliverList::~HistorySliverList()
{
    // The tiles are deleted after this destructor, and a focused tile going away reports a focus
    // change: it must not reach this list once it is only a QWidget.
    disconnect(qApp, &QApplication::focusChanged, this, &HistorySliverList::onFocusChanged);
    m_subscription.cancel();
    m_retryingSubscription.cancel();
}

void HistorySliverList::setRecordings(std::vector<Recording> recordings)
{
    showRows(std::make_shared<const std::vector<Recording>>(std::move(recordings)));
}

// Takes shared ownership of the whole snapshot and replaces the previous one, without copying the
// recordings.
void HistorySliverList::showRows(std::shared_ptr<const std::vector<Recording>> rows)
{
    m_received = true;
    m_rows = std::move(rows);
    // True once one row has another session than the first: sessions 7, 7, 7 give false and 7, 7,
    // 8 give true. With a single session a heading would tell nothing apart, so headerAbove then
    // returns 0.
    m_severalSessions = m_grouped && !m_rows->empty()
        && std::any_of(m_rows->begin(), m_rows->end(),
            [first = m_rows->front().sessionId](const Recording& r) { return r.sessionId != first; });
    relayout();
}

QList<RecordingTile*> HistorySliverList::visibleTiles() const
{
    QList<RecordingTile*> tiles;
    for (const auto& tile : m_tiles)
        if (tile)
            tiles << tile.data();
    // Sorted from the lowest tile upward, the same direction as the display index. tabStops
    // depends on this and walks the result backwards.
    std::sort(tiles.begin(), tiles.end(), [](RecordingTile* a, RecordingTile* b) { return a->y() > b->y(); });
    return tiles;
}

QList<QWidget*> HistorySliverList::visibleSessionHeaders() const
{
    QList<QWidget*> headers;
    for (const auto& header : m_headers)
        if (header)
            headers << header.data();
    std::sort(headers.begin(), headers.end(), [](QWidget* a, QWidget* b) { return a->y() > b->y(); });
    return headers;
}

// Height of the heading above a row, or 0. With sessions 8, 8, 7 counted from the bottom, index 0
// has none, index 1 has one because index 2 belongs to another session, and index 2 has one as the
// last row. The index has to be a valid row.
int HistorySliverList::headerAbove(int displayIndex) const
{
    if (!m_severalSessions)
        return 0;
    const bool oldestOfItsRun = displayIndex + 1 >= static_cast<int>(m_rows->size())
        || rowAt(displayIndex + 1).sessionId != rowAt(displayIndex).sessionId;
    return oldestOfItsRun ? kSessionHeaderHeight : 0;
}

int HistorySliverList::distanceFromBottom() const
{
    return verticalScrollBar()->value();
}

void HistorySliverList::scrollToDistanceFromBottom(int distance)
{
    verticalScrollBar()->setValue(distance);
}

// Narrow viewports still give 40 pixels, so the text keeps a usable width: 50 pixels with a side
// inset of, say, 12 would leave 26 and yields 40.
int HistorySliverList::tileWidth() const
{
    return std::max(40, std::min(kMaxWidth, viewport()->width() - 2 * kSideInset));
}

int HistorySliverList::estimate(const Recording& row, int width) const
{
    static const QFontMetrics metrics(TileText::textFont());
    static const int average = std::max(1, metrics.averageCharWidth());
    const int inset = 2 * (RecordingTile::kCardPadding + RecordingTile::kTextPadding);
    const int textWidth = std::max(1, width - inset);
    const auto length = shownTileText(row, m_deps, this).size();
    const int lines = std::max<qsizetype>(1, (length * average + textWidth - 1) / textWidth);
    return lines * metrics.lineSpacing() + inset;
}

// A cached height holds only for the width and text it was measured with. After a resize or a
// changed text the estimate takes over until relayout measures the row again.
int HistorySliverList::rowHeight(int displayIndex)
{
    const Recording& row = rowAt(displayIndex);
    const int width = tileWidth();
    auto found = m_measured.constFind(row.id.id);
    if (found != m_measured.constEnd() && found->width == width && found->text == shownTileText(row, m_deps, this))
        return found->height;
    return estimate(row, width);
}

void HistorySliverList::updateRange()
{
    const int width = tileWidth();
    // Adds the same parts per row as relayout does while stacking: height, space below and
    // heading. The two sums have to stay in step, or the end of the range would miss the top of
    // the list. The sum is 64-bit so that a very long list does not overflow it.
    qint64 total = m_topGap + m_bottomGap;
    for (int i = 0; i < static_cast<int>(m_rows->size()); ++i) {
        const Recording& row = rowAt(i);
        auto found = m_measured.constFind(row.id.id);
        const int h = (found != m_measured.constEnd() && found->width == width) ? found->height : estimate(row, width);
        total += h + kSpaceBelow + headerAbove(i);
    }
    // The range is what does not fit: 194 pixels of content in a viewport of 150 give a maximum of
    // 44. Content that fits gives 0, and the list does not scroll.
    const int maximum = static_cast<int>(std::max<qint64>(0, total - viewport()->height()));
    verticalScrollBar()->setRange(0, maximum);
    verticalScrollBar()->setPageStep(viewport()->height());
}

// Laying out moves the scroll bar and the focus, and both can lead back here. The nested call
// returns at once, and the running pass compares the scroll value at its end to notice that it was
// moved.
void HistorySliverList::relayout()
{
    if (m_laying)
        return;
    m_laying = true;
    const bool empty = m_rows->empty();
    m_emptyLabel->setVisible(empty);
    if (empty) {
        m_emptyLabel->setGeometry(viewport()->rect());
        bool focusGone = false;
        for (auto& tile : m_tiles)
            if (tile) {
                // The focus has to be asked for before the tiles go. It is handed to the list only
                // once the tables are empty, so keys still reach the list.
                focusGone = focusGone || tile->hasFocusInside();
                tile->deleteLater();
            }
        m_tiles.clear();
        for (auto& header : m_headers)
            if (header)
                header->deleteLater();
        m_headers.clear();
        if (focusGone)
            setFocus(Qt::OtherFocusReason);
        // Done while m_laying is still set, so a scroll callback from the changed range does not
        // start another pass.
        verticalScrollBar()->setRange(0, 0);
        m_laying = false;
        return;
    }

    const int width = tileWidth();
    const int viewHeight = viewport()->height();
    const int x = (viewport()->width() - width) / 2;
    // First measure what will be in sight from the current offset, so the range is right for it.
    int offset = verticalScrollBar()->value();
    // Tiles and headings still needed are moved from the member tables into these. What remains in
    // the members after the loop is out of sight or deleted, and is disposed of.
    QHash<QString, QPointer<RecordingTile>> kept;
    QHash<qint64, QPointer<QWidget>> keptHeaders;
    QPointer<RecordingTile> refocus;
    int fromBottom = m_bottomGap;
    const int n = static_cast<int>(m_rows->size());
    for (int i = 0; i < n; ++i) {
        const Recording& row = rowAt(i);
        int h = rowHeight(i);
        // Turns the distance from the bottom into a viewport coordinate. With a viewport of 600,
        // offset 100, bottom gap 20 and space 8, the lowest row ends at 672; at a height of 80 it
        // starts at 592, so its top 8 pixels show. The next row, without a heading between, ends
        // at 584.
        const int bottom = viewHeight + offset - fromBottom - kSpaceBelow;
        if (bottom - h < viewHeight && bottom > 0) {
            // in sight: measure exactly and build (or keep) the tile
            const QString text = shownTileText(row, m_deps, this);
            auto found = m_measured.constFind(row.id.id);
            // The bottom edge depends only on what lies below, so swapping the estimate for the
            // exact height moves just this row's top and whatever is stacked above it.
            if (found == m_measured.constEnd() || found->width != width || found->text != text) {
                h = RecordingTile::heightFor(text, width);
                m_measured.insert(row.id.id, Measured { text, width, h });
            }
            QPointer<RecordingTile> tile = m_tiles.take(row.id.id);
            bool hadFocus = false;
            // A tile cannot be updated in place, since its builders hold copies of the recording.
            // It is replaced when the recording or its shown text differs. deleteLater lets an
            // event handler of the old tile that is still running finish first.
            if (tile && (tile->recording() != row || tile->shownText() != text)) {
                hadFocus = tile->hasFocusInside();
                tile->deleteLater();
                tile = nullptr;
            }
            if (!tile) {
                tile = new RecordingTile(row, m_deps, viewport());
                // A child added to a parent that is already visible stays hidden until it is
                // shown.
                tile->show();
                if (hadFocus)
                    refocus = tile;
            }
            tile->setGeometry(x, bottom - h, width, h);
            kept.insert(row.id.id, tile);
        } else if (bottom - h >= viewHeight) {
            break; // everything further up is out of sight
        }
        fromBottom += h + kSpaceBelow;
        if (const int headerHeight = headerAbove(i)) {
            // The heading rests directly on the tile of the oldest row in its run, so its bottom
            // edge is that tile's top.
            const int headerBottom = bottom - h;
            if (headerBottom - headerHeight < viewHeight && headerBottom > 0) {
                // Titled by the run's first dictation: the list knows no other time of the run.
                const QString title = QStringLiteral("Sitzung vom ")
                    + buildDateTimeText(row.createdAt, QStringLiteral("dd.MM.yyyy HH:mm"));
                QPointer<QWidget> header = m_headers.take(row.sessionId.id);
                // The title carries the time of the run's oldest row, so deleting that row changes
                // it and the label is made anew.
                if (header && header->accessibleName() != title) {
                    header->deleteLater();
                    header = nullptr;
                }
                if (!header) {
                    auto* label = makeLabel(title, 12, Typography::medium, ColorRoles::muted());
                    label->setObjectName(QStringLiteral("sessionHeader"));
                    label->setAccessibleName(title);
                    label->setAlignment(Qt::AlignLeft | Qt::AlignBottom);
                    label->setParent(viewport());
                    label->show();
                    header = label;
                }
                // Inset by 4 pixels on each side and ended 6 pixels early, which leaves a gap
                // between the heading and the tile below it.
                header->setGeometry(x + 4, headerBottom - headerHeight, width - 8, headerHeight - 6);
                keptHeaders.insert(row.sessionId.id, header);
            }
            // Counted even when the heading itself is out of sight, because the rows above it are
            // shifted by it all the same.
            fromBottom += headerHeight;
        }
    }
    bool focusGone = false;
    for (auto& tile : m_tiles)
        if (tile) {
            // a row deleted with the keyboard on it leaves the keyboard with the list, not nowhere
            focusGone = focusGone || tile->hasFocusInside();
            tile->deleteLater();
        }
    m_tiles = std::move(kept);
    for (auto& header : m_headers)
        if (header)
            header->deleteLater();
    m_headers = std::move(keptHeaders);
    // A replaced tile that had the focus gets it back further down; only when there is none does
    // the list itself take it.
    if (focusGone && !refocus)
        setFocus(Qt::OtherFocusReason);
    // Runs after the loop so that the sum includes the heights just measured. Changing the range
    // can clamp the scroll value, which the next check looks for.
    updateRange();
    if (verticalScrollBar()->value() != offset) {
        // The range shrank under the offset: lay out again at the clamped offset.
        m_laying = false;
        relayout();
        if (refocus && refocus->pressable())
            refocus->pressable()->setFocus(Qt::OtherFocusReason);
        return;
    }
    m_laying = false;
    // a changed row keeps the keyboard user's place
    if (refocus && refocus->pressable())
        refocus->pressable()->setFocus(Qt::OtherFocusReason);
}

QList<QWidget*> HistorySliverList::tabStops() const
{
    // Tiles are made long after the page around the list, and the window's chain treats the list and
    // all its rows as one: the order is decided here, not by the chain.
    QList<QWidget*> stops { const_cast<HistorySliverList*>(this) };
    const auto tiles = visibleTiles();
    // visibleTiles starts at the lowest tile, so walking it in reverse gives reading order from
    // top to bottom. Hidden and disabled stops, such as a retry button during a retry, are left
    // out.
    for (auto it = tiles.crbegin(); it != tiles.crend(); ++it)
        for (QWidget* stop : (*it)->keyboardStops())
            if (stop->isVisible() && stop->isEnabled())
                stops << stop;
    return stops;
}

bool HistorySliverList::focusNextPrevChild(bool next)
{
    QWidget* focus = QApplication::focusWidget();
    const QList<QWidget*> stops = tabStops();
    const qsizetype at = stops.indexOf(focus);
    if (at < 0)
        return QAbstractScrollArea::focusNextPrevChild(next);
    // With the stops list, a, b, going forward from b gives 3, and going back from the list gives
    // -1. Both lie outside the stops and mean leaving the list. A step inside gives the target the
    // focus, and onFocusChanged then scrolls it into view.
    const qsizetype to = at + (next ? 1 : -1);
    if (to >= 0 && to < stops.size()) {
        stops[to]->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
        return true;
    }
    // leaving the list: the window's chain, past the list and everything of its rows
    auto ours = [this](QWidget* w) {
        for (QWidget* p = w; p; p = p->parentWidget()) {
            if (p == this)
                return true;
            // A pop-up need not be a child of the list. It names its anchor through this property,
            // and it counts as part of the list when that anchor does.
            if (auto* anchor = qobject_cast<QWidget*>(p->property(HoverPopup2::kAnchorProperty).value<QObject*>()))
                return isAncestorOf(anchor);
        }
        return false;
    };
    // The focus chain is circular, so arriving back at the list ends the search. Widgets that Tab
    // could not reach anyway are passed over.
    for (QWidget* w = next ? nextInFocusChain() : previousInFocusChain(); w && w != this;
         w = next ? w->nextInFocusChain() : w->previousInFocusChain())
        if (!ours(w) && (w->focusPolicy() & Qt::TabFocus) && w->isVisible() && w->isEnabled() && !w->focusProxy()) {
            w->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
            return true;
        }
    return QAbstractScrollArea::focusNextPrevChild(next);
}

void HistorySliverList::ensureTileVisible(RecordingTile* tile)
{
    if (!tile)
        return;
    const QRect r = tile->geometry();
    const int viewHeight = viewport()->height();
    int value = verticalScrollBar()->value();
    // Room for the pop-ups above and below the tile, which also brings its neighbour into sight so
    // that Tab and Shift+Tab walk on through rows not built yet.
    constexpr int kRoom = 24;
    // A larger value moves the tiles down. A top at 4 adds 20 to the value; in a viewport of 600 a
    // bottom at 590 takes off 14. For a tile too tall to fit, the top edge takes precedence. The
    // scroll bar limits the result to its range.
    if (r.top() < kRoom)
        value += kRoom - r.top();
    else if (r.bottom() > viewHeight - kRoom)
        value -= r.bottom() - (viewHeight - kRoom);
    verticalScrollBar()->setValue(value);
}

void HistorySliverList::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    // A new width changes the wrapping, so heights cached for the old width no longer apply.
    relayout();
}

// The distances are not used: relayout places the tiles from the scroll value itself. Pop-ups stay
// open only on tiles that are hovered or hold the focus.
void HistorySliverList::scrollContentsBy(int, int)
{
    // Hiding may move the focus, which scrolls and lays out again: walk a copy.
    const auto tiles = m_tiles.values();
    for (const auto& tile : tiles)
        if (tile && tile->popupsShown() && !tile->isHovering() && !tile->hasFocusInside())
            tile->hidePopups();
    relayout();
}

// The list paints nothing itself; the tiles, headings and empty text are widgets of their own.
void HistorySliverList::paintEvent(QPaintEvent*) { }

bool HistorySliverList::viewportEvent(QEvent* event)
{
    // Wheel events over the viewport go straight to wheelEvent and are reported as handled, which
    // bypasses the base class.
    if (event->type() == QEvent::Wheel) {
        wheelEvent(static_cast<QWheelEvent*>(event));
        return true;
    }
    return QAbstractScrollArea::viewportEvent(event);
}

void HistorySliverList::wheelEvent(QWheelEvent* event)
{
    // Wheel up shows older recordings, which lie further from the bottom.
    const QPoint pixels = event->pixelDelta();
    // Devices that report pixels are followed exactly. Otherwise a usual notch of 120 units moves
    // 60 pixels; multiplying before dividing keeps small steps, so 15 units give 7 pixels and not
    // 0.
    const int delta = !pixels.isNull() ? pixels.y() : event->angleDelta().y() * 60 / 120;
    verticalScrollBar()->setValue(verticalScrollBar()->value() + delta);
    event->accept();
}

// The value grows upward, so Up and Page Up add to it, Home goes to the maximum at the top and End
// to 0. A page is one viewport height, as set in updateRange. Keys not handled here go to the base
// class and are not accepted here.
void HistorySliverList::keyPressEvent(QKeyEvent* event)
{
    auto* bar = verticalScrollBar();
    switch (event->key()) {
    case Qt::Key_Up:
        bar->setValue(bar->value() + bar->singleStep());
        break;
    case Qt::Key_Down:
        bar->setValue(bar->value() - bar->singleStep());
        break;
    case Qt::Key_PageUp:
        bar->setValue(bar->value() + bar->pageStep());
        break;
    case Qt::Key_PageDown:
        bar->setValue(bar->value() - bar->pageStep());
        break;
    case Qt::Key_Home:
        bar->setValue(bar->maximum());
        break;
    case Qt::Key_End:
        bar->setValue(0);
        break;
    default:
        QAbstractScrollArea::keyPressEvent(event);
        return;
    }
    event->accept();
}

void HistorySliverList::onFocusChanged(QWidget*, QWidget* now)
{
    // The new widget is null when the focus leaves the application. The viewport is no ancestor of
    // the list itself, so focusing the list does not scroll it.
    if (!now || !viewport()->isAncestorOf(now))
        return;
    // Scrolling lays the tiles out again and replaces the table: find the tile first.
    QPointer<RecordingTile> focused;
    for (const auto& tile : std::as_const(m_tiles))
        if (tile && tile->isAncestorOf(now))
            focused = tile;
    if (focused)
        ensureTileVisible(focused);
}

} // namespace talvo
