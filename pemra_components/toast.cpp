/*
 * Shows notices as cards stacked in the bottom-right corner of a host widget that wraps the
 * application content. A request goes to the newest host, which creates the card, dismisses others
 * until the stack fits and then places what is left. The card runs its own countdown and exit
 * animation; when the exit ends it hides and emits dismissed, and the host lays the stack out
 * again. A card on its way out stays in the host's list until it is destroyed, so layout has to
 * tell closing cards from live ones. The coroutine helpers at the end turn an operation's outcome
 * into a success or error notice.
 */
#include "pemra_components/toast.h"

#include "pemra_components/accessibility.h"
#include "pemra_components/components_localizations.h"
#include "pemra_components/icons.h"
#include "pemra_components/paint_utils.h"
#include "pemra_components/tappable.h"
#include "pemra_components/theme.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTextStream>

#include <cstdio>
#include <utility>

namespace talvo {

QColor toastColor(ToastType type)
{
    switch (type) {
    case ToastType::success:
        return Colors::success;
    case ToastType::info:
        return Colors::info;
    case ToastType::warning:
        return Colors::warning;
    case ToastType::error:
        return Colors::error;
    }
    // Reached only by a value outside the four enumerators. With no default label, the compiler
    // can warn when a new enumerator has no case.
    return Colors::info;
}

QString toastIconName(ToastType type)
{
    switch (type) {
    case ToastType::success:
        return QStringLiteral("check_circle");
    case ToastType::info:
        return QStringLiteral("info");
    case ToastType::warning:
        return QStringLiteral("warning");
    case ToastType::error:
        return QStringLiteral("error");
    }
    return QStringLiteral("info");
}

namespace {
// Measuring, painting and button placement all build on these sizes, so preferredHeight(),
// paintEvent() and layoutParts() must keep using the same ones.
constexpr int kPadH = 16;
constexpr int kPadV = 12;
constexpr int kIcon = 20;
constexpr int kCloseSize = 28;
constexpr int kProgressH = 4;

// Used both to measure and to draw the title; a different font in either place would make the text
// wrap differently from the height reserved for it.
QFont titleFont()
{
    return Typography::font(14, Typography::semiBold);
}
QFont subtitleFont()
{
    return Typography::font(13);
}
} // namespace

Toast::Toast(ToastSpec spec, QWidget* parent)
    : QWidget(parent)
    , m_spec(std::move(spec))
{
    setObjectName(QStringLiteral("Toast"));
    Accessibility::install();
    TappableStyle s;
    s.radius = 14;
    s.padding = QMargins(6, 6, 6, 6);
    s.scaleOnPress = false;
    s.width = kCloseSize;
    s.height = kCloseSize;
    // The 16 pixel icon with 6 pixels of padding on both sides fills exactly the 28 pixels of
    // kCloseSize that the text width leaves free.
    m_close = new SimpleTappable(
        s, [this] { dismiss(); }, new Icon(QStringLiteral("close"), 16, withAlpha(Qt::white, 0.9)), this);
    m_close->setObjectName(QStringLiteral("toastCloseButton"));
    setCursor(Qt::OpenHandCursor);

    if (m_spec.autoCloseDuration) {
        m_progress.setStartValue(1.0);
        m_progress.setEndValue(0.0);
        m_progress.setDuration(static_cast<int>(m_spec.autoCloseDuration->count()));
        // The animation is linear by default, so the value is the share of time left: 1500 ms into
        // a 3000 ms toast it is 0.5. Updating just the progress strip lets paintEvent() keep the
        // backdrop it has.
        connect(&m_progress, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
            m_remaining = v.toDouble();
            update(progressArea());
        });
        connect(&m_progress, &QVariantAnimation::finished, this, [this] { dismiss(); });
        // Focus landing on the close button sends no focus event to the toast itself, so focus
        // changes are watched for the whole application.
        connect(qApp, &QApplication::focusChanged, this, [this] { updateCountdown(); });
    }
    m_exit.setDuration(220);
    // The fade starts slowly: halfway, at 110 ms, the eased value is 0.125 and the opacity still
    // 0.875.
    m_exit.setEasingCurve(QEasingCurve::InCubic);
    connect(&m_exit, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        const double t = v.toDouble();
        m_opacity = 1 - t;
        update();
    });
    // Hiding comes before the signal because the host's relayout() skips a closing toast once it
    // is invisible. Deletion is deferred since this runs inside a signal of m_exit, which is a
    // member of the toast.
    connect(&m_exit, &QVariantAnimation::finished, this, [this] {
        hide();
        Q_EMIT dismissed();
        deleteLater();
    });
}

// Must wrap the text at the same width as paintEvent(), which is the toast width minus 96: a 360
// pixel toast leaves 264 for text. The 10000 is just a height large enough not to limit the
// wrapped text.
int Toast::preferredHeight(int width) const
{
    const int textW = width - 2 * kPadH - kIcon - 12 - kCloseSize - 4;
    const QFontMetrics tf(titleFont());
    int h = tf.boundingRect(QRect(0, 0, textW, 10000), Qt::TextWordWrap, m_spec.title).height();
    if (m_spec.subtitle && !m_spec.subtitle->isEmpty()) {
        const QFontMetrics sf(subtitleFont());
        h += 3 + sf.boundingRect(QRect(0, 0, textW, 10000), Qt::TextWordWrap, *m_spec.subtitle).height();
    }
    // Even a single short line leaves room for the close button, so the height is at least 28 + 24
    // = 52, or 66 with the progress line.
    h = std::max(h, kCloseSize);
    h += 2 * kPadV;
    if (m_spec.autoCloseDuration)
        h += kProgressH + 10;
    return h;
}

void Toast::showEvent(QShowEvent* e)
{
    QWidget::showEvent(e);
    // the host sits outside the application frame; its texts come from the frame it wraps
    auto* host = qobject_cast<ToastHost*>(parentWidget());
    const auto* texts = ComponentsLocalizations::of(host ? host->child() : nullptr);
    m_close->setAccessibleName(texts ? texts->close() : QStringLiteral("Close"));
    Accessibility::announceAlert(this);
    // Earlier calls from resize or move events cleared the picture while the toast was hidden, so
    // it is taken now that the toast is visible.
    refreshBackdrop();
    // The Stopped test keeps a toast that is hidden and shown again from restarting its countdown.
    // The update right after the start pauses it at once if the pointer or the focus is already
    // there.
    if (m_spec.autoCloseDuration && m_progress.state() == QAbstractAnimation::Stopped && !m_closing) {
        m_progress.start();
        updateCountdown();
    }
}

void Toast::updateCountdown()
{
    // A stopped animation can be neither paused nor resumed, so calls before the first show or
    // after dismiss() end here.
    if (m_closing || m_progress.state() == QAbstractAnimation::Stopped)
        return;
    const QWidget* focus = QApplication::focusWidget();
    // The ancestor test makes focus on the close button count as focus on the toast.
    const bool attended = m_hovered || (focus && (focus == this || isAncestorOf(focus)));
    if (attended && m_progress.state() == QAbstractAnimation::Running)
        m_progress.pause();
    else if (!attended && m_progress.state() == QAbstractAnimation::Paused)
        m_progress.resume();
}

void Toast::enterEvent(QEnterEvent* e)
{
    QWidget::enterEvent(e);
    m_hovered = true;
    updateCountdown();
}

void Toast::leaveEvent(QEvent* e)
{
    QWidget::leaveEvent(e);
    m_hovered = false;
    updateCountdown();
}

void Toast::keyPressEvent(QKeyEvent* e)
{
    if (e->key() == Qt::Key_Escape && !m_closing) {
        dismiss();
        return;
    }
    QWidget::keyPressEvent(e);
}

// Starts the exit once; further calls do nothing. A direction of 1 or -1 also slides the card
// right or left, while 0 just fades it. The toast is still alive on return and goes when m_exit
// finishes.
void Toast::dismiss(int direction)
{
    if (m_closing)
        return;
    // Set before the animation starts, so isClosing() is true as soon as dismiss() returns.
    // ToastHost::makeRoom() depends on this to see its count shrink.
    m_closing = true;
    m_progress.stop();
    if (direction != 0) {
        m_exit.setStartValue(0.0);
        m_exit.setEndValue(1.0);
        const double from = m_swipe;
        // The slide continues from where the drag ended: with a width of 360 and a swipe of 120 to
        // the right it runs from 120 to 480. The constructor's handler for the same signal only
        // schedules a repaint, so the painting sees this new offset.
        connect(&m_exit, &QVariantAnimation::valueChanged, this,
            [this, from, direction](const QVariant& v) { m_swipe = from + direction * v.toDouble() * width(); });
    } else {
        m_exit.setStartValue(0.0);
        m_exit.setEndValue(1.0);
    }
    m_exit.start();
}

void Toast::resizeEvent(QResizeEvent* e)
{
    QWidget::resizeEvent(e);
    layoutParts();
    refreshBackdrop();
}

void Toast::moveEvent(QMoveEvent* e)
{
    QWidget::moveEvent(e);
    refreshBackdrop();
}

void Toast::refreshBackdrop()
{
    auto* host = qobject_cast<ToastHost*>(parentWidget());
    QWidget* content = host ? host->child() : nullptr;
    // Without host content, size or visibility there is nothing to grab. The null pixmap makes
    // paintEvent() draw the colour alone.
    if (!content || width() <= 0 || height() <= 0 || !isVisible()) {
        m_backdrop = QPixmap();
        return;
    }
    // a cheap blur: shrink the picture behind the toast and draw it back at full size
    const QPixmap behind = content->grab(geometry());
    // A 360 by 66 toast shrinks to 30 by 5. The lower bound of 1 keeps a side shorter than 12
    // pixels from becoming zero. The content is a sibling of the toast, so the grabbed picture
    // does not contain the toast itself.
    const QSize small(std::max(1, width() / 12), std::max(1, height() / 12));
    m_backdrop = behind.scaled(small, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                     .scaled(behind.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

void Toast::layoutParts()
{
    // The extra 6 pixels cancel the button's padding, so the icon, not the button, ends at the
    // right margin: in a 360 pixel toast the button spans 322 to 350 and the icon ends at 344.
    m_close->move(width() - kPadH - kCloseSize + 6, kPadV - 2);
}

// Has to cover the track and its 1.5 pixel white frame. It starts 2 pixels above the track and
// reaches past the bottom edge, so a repaint of the strip lies fully inside it.
QRect Toast::progressArea() const
{
    return QRect(0, height() - kPadV - kProgressH - 2, width(), kProgressH + 4 + kPadV);
}

void Toast::paintEvent(QPaintEvent* event)
{
    // anything but the progress line repainting means the window behind may have changed too
    if (!progressArea().contains(event->rect()))
        refreshBackdrop();
    const QColor c = toastColor(m_spec.type);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The card fades as it is dragged: a swipe of 90 on a width of 360 gives 0.75, multiplied by
    // the exit fade. The inner bound avoids a division by zero, the clamp a negative opacity once
    // the swipe exceeds the width.
    p.setOpacity(m_opacity * std::clamp(1.0 - std::abs(m_swipe) / std::max(1, width()), 0.0, 1.0));
    p.translate(m_swipe, 0);
    // Insetting by 0.6, half the pen width of 1.2, keeps the outline inside the widget.
    const QRectF r = QRectF(rect()).adjusted(0.6, 0.6, -0.6, -0.6);
    // frosted glass: the blurred window content behind, then the colour at 80 %
    const QPainterPath body = roundedPath(r, 20);
    if (!m_backdrop.isNull()) {
        p.save();
        p.setClipPath(body);
        p.drawPixmap(rect(), m_backdrop);
        p.restore();
    }
    p.fillPath(body, withAlpha(c, 0.8));
    p.setPen(QPen(withAlpha(c, 0.9), 1.2));
    p.setBrush(Qt::NoBrush);
    p.drawPath(roundedPath(r, 20));

    Icons::paint(p, QRectF(kPadH, kPadV + 4, kIcon, kIcon), toastIconName(m_spec.type), Qt::white, kIcon);
    const int textX = kPadH + kIcon + 12;
    const int textW = width() - textX - kPadH - kCloseSize - 4;
    p.setPen(Qt::white);
    p.setFont(titleFont());
    const QFontMetrics tf(titleFont());
    // The wrapped height of the title decides where the subtitle starts, 3 pixels below it, the
    // same gap that preferredHeight() adds.
    const QRect titleRect = tf.boundingRect(QRect(textX, kPadV + 5, textW, 10000), Qt::TextWordWrap, m_spec.title);
    p.drawText(QRect(textX, kPadV + 5, textW, titleRect.height()), Qt::TextWordWrap | Qt::AlignLeft, m_spec.title);
    if (m_spec.subtitle && !m_spec.subtitle->isEmpty()) {
        p.setPen(withAlpha(Qt::white, 0.7));
        p.setFont(subtitleFont());
        p.drawText(QRect(textX, kPadV + 5 + titleRect.height() + 3, textW, 10000), Qt::TextWordWrap | Qt::AlignLeft,
            *m_spec.subtitle);
    }
    if (m_spec.autoCloseDuration) {
        // the time left: the colour at 90 % on a track of the colour at 20 %, both set in a white frame, or
        // they would vanish into the toast's own colour
        const QRectF track(kPadH, height() - kPadV - kProgressH, width() - 2 * kPadH, kProgressH);
        const double r = kProgressH / 2.0;
        p.setPen(Qt::NoPen);
        p.setBrush(withAlpha(Qt::white, 0.95));
        p.drawRoundedRect(track.adjusted(-1.5, -1.5, 1.5, 1.5), r + 1.5, r + 1.5);
        p.setBrush(withAlpha(c, 0.2));
        p.drawRoundedRect(track, r, r);
        p.setBrush(withAlpha(c, 0.9));
        p.drawRoundedRect(QRectF(track.left(), track.top(), track.width() * m_remaining, kProgressH), r, r);
    }
}

void Toast::mousePressEvent(QMouseEvent* e)
{
    // While the toast is closing, the exit animation may be driving m_swipe, so a new drag must
    // not begin.
    if (e->button() != Qt::LeftButton || m_closing)
        return;
    m_dragging = true;
    // Subtracting the current swipe makes the first move continue from the present offset instead
    // of jumping.
    m_dragStartX = e->globalPosition().x() - m_swipe;
    setCursor(Qt::ClosedHandCursor);
}

void Toast::mouseMoveEvent(QMouseEvent* e)
{
    if (!m_dragging)
        return;
    m_swipe = e->globalPosition().x() - m_dragStartX;
    update();
}

void Toast::mouseReleaseEvent(QMouseEvent*)
{
    if (!m_dragging)
        return;
    m_dragging = false;
    setCursor(Qt::OpenHandCursor);
    // Past 30 % of the width, 108 pixels of 360, the swipe dismisses in its own direction; at or
    // below that the card snaps back.
    if (std::abs(m_swipe) > width() * 0.3) {
        dismiss(m_swipe > 0 ? 1 : -1);
    } else {
        m_swipe = 0;
        update();
    }
}

namespace {
// Hosts in order of creation, so the last entry is the current one. When it is destroyed, the one
// before it takes over.
QList<ToastHost*>& hosts()
{
    static QList<ToastHost*> list;
    return list;
}
} // namespace

ToastHost::ToastHost(QWidget* child, QWidget* parent)
    : QWidget(parent)
    , m_child(child)
{
    setObjectName(QStringLiteral("ToastHost"));
    Typography::ensureFontsLoaded();
    if (child) {
        child->setParent(this);
        // Changing the parent hides a widget, so the content has to be shown again.
        child->show();
    }
    hosts().append(this);
}

ToastHost::~ToastHost()
{
    hosts().removeAll(this);
    // the toasts go with the host; nothing is laid out any more
    for (const auto& t : m_toasts)
        if (t)
            disconnect(t, nullptr, this, nullptr);
    m_toasts.clear();
}

const ComponentsLocalizations& toastTexts()
{
    static const ComponentsLocalizationsDe fallback;
    const auto* host = ToastHost::current();
    const auto* texts = ComponentsLocalizations::of(host ? host->child() : nullptr);
    return texts ? *texts : fallback;
}

ToastHost* ToastHost::current()
{
    return hosts().isEmpty() ? nullptr : hosts().last();
}

// The toast joins the list before makeRoom(), so it counts towards the limits, and gets its
// geometry before it is shown. The returned toast deletes itself after its exit, so a caller must
// not keep the bare pointer beyond that.
Toast* ToastHost::showToast(ToastSpec spec)
{
    auto* toast = new Toast(std::move(spec), this);
    m_toasts.append(toast);
    connect(toast, &Toast::dismissed, this, [this] { relayout(); });
    makeRoom(toast);
    relayout();
    toast->show();
    toast->raise();
    return toast;
}

QList<Toast*> ToastHost::toasts() const
{
    QList<Toast*> out;
    for (const auto& t : m_toasts)
        if (t && !t->isClosing())
            out.append(t);
    return out;
}

// Dismisses toasts one at a time until both the count and the height fit. The loop ends because a
// dismissed toast drops out of toasts() at once, and a single toast stays even if it is too high.
void ToastHost::makeRoom(Toast* newest)
{
    const int w = std::min(kMaxWidth, std::max(0, width() - 2 * kRight));
    for (;;) {
        const QList<Toast*> live = toasts();
        // Starting at minus one gap leaves gaps only between toasts: three of 66 pixels give -8 +
        // 3 * 74 = 214, which is 3 * 66 + 2 * 8.
        int stack = -kSpacing;
        for (Toast* t : live)
            stack += t->preferredHeight(w) + kSpacing;
        // the stack stays inside the window: below its top edge by as much as above the bottom
        const bool tooMany = live.size() > kMaxToasts;
        const bool tooHigh = stack > height() - 2 * kBottom;
        if ((!tooMany && !tooHigh) || live.size() <= 1)
            return;
        Toast* victim = nullptr;
        for (Toast* t : live)
            if (t != newest && !t->spec().autoCloseDuration) {
                victim = t;
                break;
            }
        if (!victim)
            victim = live.first() != newest ? live.first() : live.at(1);
        victim->dismiss();
    }
}

void ToastHost::resizeEvent(QResizeEvent* e)
{
    QWidget::resizeEvent(e);
    // The content fills the host from its origin, so a toast's geometry can be used directly as
    // the area to grab from the content.
    if (m_child)
        m_child->setGeometry(rect());
    relayout();
}

// The filter sits on widgets that keepClearSpan() found and stays there when they hide, so their
// return is noticed too. Queuing lets the widget handle its event first and keeps relayout() out
// of the middle of it.
bool ToastHost::eventFilter(QObject* watched, QEvent* event)
{
    // a control to keep clear that moves, appears or goes moves the stack with it
    if (event->type() == QEvent::Move || event->type() == QEvent::Resize || event->type() == QEvent::Show
        || event->type() == QEvent::Hide)
        if (watched->isWidgetType() && !m_toasts.isEmpty())
            QMetaObject::invokeMethod(
                this, [this] { relayout(); }, Qt::QueuedConnection);
    return QWidget::eventFilter(watched, event);
}

std::optional<std::pair<int, int>> ToastHost::keepClearSpan(int left) const
{
    std::optional<std::pair<int, int>> span;
    for (QWidget* w : findChildren<QWidget*>()) {
        if (!w->property(kKeepClearProperty).toBool() || !w->isVisible())
            continue;
        // Host coordinates make widgets at different depths comparable. One that ends left of the
        // toast column cannot be covered and is left out.
        const QRect r(w->mapTo(this, QPoint(0, 0)), w->size());
        if (r.right() < left)
            continue;
        // QRect::bottom() is the last row inside, so 1 is added to get the edge: a top of 500 and
        // a height of 48 give the span 500 to 548. Several widgets merge into one span.
        span = span ? std::make_pair(std::min(span->first, r.top()), std::max(span->second, r.bottom() + 1))
                    : std::make_pair(r.top(), r.bottom() + 1);
        w->removeEventFilter(const_cast<ToastHost*>(this));
        w->installEventFilter(const_cast<ToastHost*>(this));
    }
    return span;
}

// Grows the window when the stack does not fit above the widgets to keep clear, and takes the
// added height back once there are no live toasts or no such widgets.
void ToastHost::fitWindow(int stackHeight, int left)
{
    QWidget* win = window();
    if (m_addedHeight && win->size() != m_grownSize)
        m_addedHeight = 0; // the window has been given another size since: that one stands
    const auto span = keepClearSpan(left);
    if (stackHeight <= 0 || !span) {
        if (m_addedHeight) {
            const int added = std::exchange(m_addedHeight, 0);
            win->resize(win->width(), win->height() - added);
        }
        return;
    }
    if (span->first - kSpacing - stackHeight >= kTopClear)
        return;
    // Too small a window (the compact bar): it grows below the controls, and the toasts stand there.
    const int needed = span->second + kSpacing + stackHeight + kBottom;
    if (needed <= height())
        return;
    const int extra = needed - height();
    win->resize(win->width(), win->height() + extra);
    // Growth adds up over several calls, so that shrinking later removes all of it. The size is
    // remembered to recognise a resize from elsewhere.
    m_addedHeight += extra;
    m_grownSize = win->size();
}

void ToastHost::relayout()
{
    // Resizing the window in fitWindow() can bring resizeEvent() back here; the flag turns that
    // nested call away.
    if (m_relaying)
        return;
    m_relaying = true;
    // Entries whose toast has been deleted have become null and are dropped here.
    m_toasts.removeAll(QPointer<Toast>());
    const int w = std::min(kMaxWidth, std::max(0, width() - 2 * kRight));
    const int left = width() - kRight - w;
    int stack = 0;
    for (const auto& t : m_toasts)
        if (t && !t->isClosing())
            stack += t->preferredHeight(w) + (stack ? kSpacing : 0);
    fitWindow(stack, left);
    // Toasts never cover a control marked to keep clear (the record button): above it when they fit
    // there, else below it, where the window has grown to hold them.
    int bottom = height() - kBottom;
    if (const auto span = keepClearSpan(left); span && span->first - kSpacing - stack >= kTopClear)
        bottom = std::min(bottom, span->first - kSpacing);
    // newest at the bottom, older ones stacked above
    for (auto it = m_toasts.rbegin(); it != m_toasts.rend(); ++it) {
        Toast* t = *it;
        if (!t || (t->isClosing() && !t->isVisible()))
            continue;
        const int h = t->preferredHeight(w);
        t->setGeometry(width() - kRight - w, bottom - h, w, h);
        t->raise();
        // A closing toast that is still visible takes no space: it finishes its exit while the
        // next older one moves into its place.
        if (!t->isClosing())
            bottom -= h + kSpacing;
    }
    m_relaying = false;
}

namespace ToastBuilder {

namespace {
ToastReference showGlassyToast(ToastSpec spec)
{
    if (auto* host = ToastHost::current()) {
        host->showToast(std::move(spec));
    } else {
        // no window to show it in: keep the notice in the log
        QTextStream(stdout) << "Toast: " << spec.title
                            << (spec.subtitle ? QStringLiteral(": ") + *spec.subtitle : QString()) << Qt::endl;
    }
    return {};
}
} // namespace

ToastReference showAutoCloseToast(const QString& title, const std::optional<QString>& subtitle, ToastType type,
    std::chrono::milliseconds autoCloseDuration)
{
    return showGlassyToast({ title, subtitle, type, autoCloseDuration });
}

ToastReference showSimpleToast(const QString& title, const std::optional<QString>& subtitle)
{
    // Without a duration there is no countdown, which also makes this toast the first choice when
    // makeRoom() needs space.
    return showGlassyToast({ title, subtitle, ToastType::error, std::nullopt });
}

} // namespace ToastBuilder

namespace ToastRunner {

QCoro::Task<bool> runFunctionWithToast(
    std::function<QCoro::Task<void>()> action, std::chrono::milliseconds autoCloseDuration)
{
    // The wrapper gives a void operation a value, so the template can report success as a filled
    // optional. An exception passes through it to the template's catch, which shows the error
    // toast and returns an empty one.
    auto wrapped = [action]() -> QCoro::Task<bool> {
        auto running = action();
        co_await std::move(running);
        co_return true;
    };
    // The captured action lives in the closure, not in the coroutine's frame. The std::function
    // parameter holds a copy of the closure until the operation has ended.
    auto task = runFunctionWithToast<bool>(std::function<QCoro::Task<bool>()>(wrapped), autoCloseDuration);
    const auto result = co_await std::move(task);
    co_return result.has_value();
}

QCoro::Task<bool> runFutureWithToast(QCoro::Task<void> operation, std::chrono::milliseconds autoCloseDuration)
{
    // A task can only be moved, while std::function needs a copyable callable, so the closure
    // shares the task through a pointer. It can be awaited just once.
    auto shared = std::make_shared<QCoro::Task<void>>(std::move(operation));
    std::function<QCoro::Task<void>()> action = [shared]() -> QCoro::Task<void> { co_await std::move(*shared); };
    auto task = runFunctionWithToast(std::move(action), autoCloseDuration);
    co_return co_await std::move(task);
}

} // namespace ToastRunner

} // namespace talvo
