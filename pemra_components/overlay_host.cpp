/*
 * Stacks full-size pages over a base widget and lets a coroutine wait for the value a page closes
 * with. open() finds the host, pushes the page, sleeps until the page's outcome is settled, then
 * pops it and returns the result. Each push adds one entry to the page list and one to the list of
 * earlier focus widgets; the two share their indexes and must change together. The rest follows
 * from the top of that stack: where Tab goes, which page Escape closes and where stray focus is
 * sent back to.
 */
#include "pemra_components/overlay_host.h"

#include "pemra_utils/error.h"
#include "pemra_components/hover_popup.h"
#include "pemra_components/modal_route.h"
#include "pemra_components/theme.h"

#include <QApplication>
#include <QCoroSignal>
#include <QEasingCurve>
#include <QKeyEvent>
#include <QResizeEvent>
#include <QVariantAnimation>

#include <algorithm>

namespace talvo {

namespace detail {

// Listens for the close as well as the destruction, so a page deleted without being closed still
// wakes the waiter, with no result. hasResult keeps a close with an empty QVariant apart from a
// close without a value.
PageOutcome::PageOutcome(RoutedPage* page)
{
    connect(page, &RoutedPage::pageClosed, this, [this](const QVariant& value, bool hasResult) {
        settle(hasResult ? std::optional<QVariant>(value) : std::nullopt);
    });
    connect(page, &QObject::destroyed, this, [this] { settle(std::nullopt); });
}

void PageOutcome::settle(std::optional<QVariant> result)
{
    // The first end counts: a page that was closed is destroyed later, and that must not replace
    // its result with none.
    if (m_settled)
        return;
    m_settled = true;
    // Stored before the signal, because the waiting coroutine may read the result as soon as it is
    // emitted.
    m_result = std::move(result);
    Q_EMIT settled();
}

} // namespace detail

namespace {
// Focus given when a page opens: no ring until the keyboard moves it.
constexpr Qt::FocusReason kQuietFocus = Qt::PopupFocusReason;
} // namespace

OverlayHost::OverlayHost(QWidget* base, QWidget* parent)
    : QWidget(parent)
    , m_base(base)
{
    setObjectName(QStringLiteral("OverlayHost"));
    if (base) {
        base->setParent(this);
        // Changing the parent hides a widget, so it has to be shown again.
        base->show();
    }
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance()))
        connect(app, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) { keepFocusInTopPage(now); });
}

OverlayHost::~OverlayHost()
{
    // Set first: closing the pages below wakes their coroutines, which may call pop(), and pop()
    // must not start transitions or move focus on a host that is going away.
    m_destroying = true;
    disconnect(qApp, nullptr, this, nullptr);
    if (Routing::rootNavigator() == this)
        Routing::setRootNavigator(nullptr);
    // a frame rebuilt or torn down while pages are open: their callers resume with the dismissed result
    const auto open = pages();
    // Top page first, so a page is closed before the one it was opened over.
    for (auto it = open.rbegin(); it != open.rend(); ++it)
        (*it)->closePage();
}

namespace {
// A pop-up parented to the window counts as part of the page that holds its control.
bool belongsTo(const QWidget* page, const QWidget* w)
{
    if (page->isAncestorOf(w))
        return true;
    // The nearest widget that carries the anchor property decides, starting with w itself. If its
    // owner no longer resolves to a widget, the answer is no.
    for (const QWidget* p = w; p && !p->isWindow(); p = p->parentWidget()) {
        const QVariant anchor = p->property(HoverPopup2::kAnchorProperty);
        if (anchor.isValid()) {
            auto* owner = qobject_cast<QWidget*>(anchor.value<QObject*>());
            return owner && page->isAncestorOf(owner);
        }
    }
    return false;
}
} // namespace

QList<QWidget*> OverlayHost::focusableControls(const QWidget* page)
{
    QList<QWidget*> out;
    if (!page)
        return out;
    // the window's focus chain gives the order; the page's own descendants are picked from it
    QWidget* start = page->window();
    QWidget* w = start;
    do {
        // A widget with a focus proxy is left out because it hands its focus on to another one.
        // Visibility is asked relative to the window, so the list is also right while the window
        // itself is not shown.
        if (w != page && belongsTo(page, w) && !w->focusProxy() && (w->focusPolicy() & Qt::TabFocus) && w->isEnabled()
            && w->isVisibleTo(page->window()))
            out.append(w);
        w = w->nextInFocusChain();
    } while (w && w != start);
    return out;
}

// Replaces Qt's own Tab order while a page is open, since that order would run on into the base
// and the pages below.
bool OverlayHost::focusNextPrevChild(bool next)
{
    RoutedPage* top = topPage();
    if (!top)
        return QWidget::focusNextPrevChild(next);
    const QList<QWidget*> controls = focusableControls(top);
    if (controls.isEmpty()) {
        top->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
        return true;
    }
    QWidget* current = QApplication::focusWidget();
    // Focus may sit on an inner part of a listed control, so the search climbs until it meets a
    // listed one. Reaching the page itself or running out of parents gives -1, which means start
    // at the first or last control.
    while (current && !controls.contains(current) && current != top)
        current = current->parentWidget();
    const qsizetype at = current ? controls.indexOf(current) : -1;
    const qsizetype n = controls.size();
    qsizetype to = 0;
    if (at < 0)
        to = next ? 0 : n - 1;
    else
        to = next ? (at + 1) % n : (at + n - 1) % n;
    controls[to]->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
}

void OverlayHost::keepFocusInTopPage(QWidget* now)
{
    // No focus widget, or one outside this host, is left alone.
    if (m_destroying || !now || !isAncestorOf(now))
        return;
    RoutedPage* top = topPage();
    // Also ends the repeat call that the setFocus below causes through focusChanged.
    if (!top || now == top || top->isAncestorOf(now))
        return;
    // nothing behind the top page may hold the keyboard
    const QList<QWidget*> controls = focusableControls(top);
    if (controls.isEmpty())
        top->setFocus(Qt::OtherFocusReason);
    else
        controls.first()->setFocus(Qt::OtherFocusReason);
}

void OverlayHost::push(RoutedPage* page)
{
    // the focused control and its ancestors: the nearest one left takes the focus back
    std::vector<QPointer<QWidget>> before;
    for (QWidget* w = QApplication::focusWidget(); w && w != this; w = w->parentWidget())
        before.emplace_back(w);
    // Added even when nothing had the focus, so that the indexes keep matching m_pages.
    m_focusBefore.push_back(std::move(before));
    page->setParent(this);
    page->setGeometry(rect());
    m_pages.emplace_back(page);
    page->show();
    page->raise();
    if (auto* route = qobject_cast<OverlayRoute*>(page)) {
        // The page is already in m_pages, so the window resize this may cause reaches it through
        // resizeEvent before its transition begins.
        growFor(route);
        route->enter();
    } else {
        // a plain page slides in from the right over an opaque background
        page->setAutoFillBackground(true);
        QPalette pal = page->palette();
        pal.setColor(QPalette::Window, Theme::of(this).background);
        page->setPalette(pal);
        auto* anim = new QVariantAnimation(page);
        anim->setDuration(220);
        anim->setStartValue(width() / 4);
        anim->setEndValue(0);
        anim->setEasingCurve(QEasingCurve::OutCubic);
        QPointer<RoutedPage> guard(page);
        connect(anim, &QVariantAnimation::valueChanged, page, [guard](const QVariant& v) {
            if (guard)
                guard->move(v.toInt(), 0);
        });
        // Placed at the start of the slide before the animation runs, so it is not seen at 0
        // first. In an 800 px wide host it moves from 200 to 0.
        page->move(width() / 4, 0);
        anim->start(QAbstractAnimation::DeleteWhenStopped);
    }
    // Must come after show(): setParent() left the page hidden, and controls in a hidden page are
    // not listed.
    const QList<QWidget*> controls = focusableControls(page);
    // the page's own first control, not a window button of a header above it (Enter would minimise)
    auto first = std::find_if(controls.begin(), controls.end(), [page](QWidget* w) {
        for (QWidget* p = w; p && p != page; p = p->parentWidget())
            if (p->property(kNotFirstFocusProperty).toBool())
                return false;
        return true;
    });
    if (controls.isEmpty())
        page->setFocus(kQuietFocus);
    else
        (first != controls.end() ? *first : controls.first())->setFocus(kQuietFocus);
}

void OverlayHost::growFor(OverlayRoute* route)
{
    // A dialog needs more height than the compact bar has: the window grows below while it is open.
    auto* modal = qobject_cast<ModalRoute*>(route);
    QWidget* win = window();
    // One modal at a time can hold the extra height. A host that is itself the window is not
    // grown.
    if (!modal || m_grownFor || !win || win == this)
        return;
    // With a host 64 high and a modal that needs 300, the window grows by 236.
    const int missing = modal->neededHeight(width()) - height();
    if (missing <= 0)
        return;
    m_grownFor = route;
    m_addedHeight = missing;
    win->resize(win->width(), win->height() + missing);
    // Read back after the resize, as the window's size limits may have changed what was asked for.
    // shrinkBack() compares against this.
    m_grownSize = win->size();
}

void OverlayHost::shrinkBack()
{
    QWidget* win = window();
    // a size given meanwhile (another page) stands
    if (win && win->size() == m_grownSize)
        win->resize(win->width(), win->height() - m_addedHeight);
    // Cleared even when the size was left alone, so that the next modal can grow the window again.
    m_grownFor = nullptr;
    m_addedHeight = 0;
}

void OverlayHost::restoreFocus(const std::vector<QPointer<QWidget>>& before)
{
    // The control the page was opened from, else (it went with what the page did, a deleted row) the
    // nearest of its containers that takes the focus, else the first control of what is on top now.
    for (const auto& w : before)
        if (w && w->isVisible() && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus)) {
            w->setFocus(Qt::OtherFocusReason);
            return;
        }
    QWidget* top = topPage();
    const QList<QWidget*> controls = focusableControls(top ? top : m_base.data());
    if (!controls.isEmpty())
        controls.first()->setFocus(Qt::OtherFocusReason);
}

void OverlayHost::keyPressEvent(QKeyEvent* event)
{
    // Escape leaves a full-window page as its back button does; modals take their own Escape first.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        if (RoutedPage* top = topPage()) {
            event->accept();
            // The page is not removed here: its close wakes open(), which pops it.
            top->closePage();
            return;
        }
    }
    QWidget::keyPressEvent(event);
}

// Takes the page off the stack at once, while the widget lives on until its leaving transition
// ends. From then on topPage(), Tab and resizing deal with the remaining pages.
void OverlayHost::pop(RoutedPage* page)
{
    if (m_destroying)
        return;
    for (std::size_t i = 0; i < m_pages.size(); ++i) {
        if (m_pages[i] != page)
            continue;
        std::vector<QPointer<QWidget>> before;
        if (i < m_focusBefore.size()) {
            before = std::move(m_focusBefore[i]);
            m_focusBefore.erase(m_focusBefore.begin() + static_cast<std::ptrdiff_t>(i));
        }
        // Has to happen before restoreFocus(): with the page still listed as top,
        // keepFocusInTopPage() would pull the focus back into it.
        m_pages.erase(m_pages.begin() + static_cast<std::ptrdiff_t>(i));
        if (m_grownFor == page)
            shrinkBack();
        restoreFocus(before);
        break;
    }
    // The page can be destroyed before the transition ends, for example together with the host, so
    // the callbacks check it first.
    QPointer<RoutedPage> guard(page);
    auto remove = [guard] {
        if (guard)
            guard->deleteLater();
    };
    if (auto* route = qobject_cast<OverlayRoute*>(page)) {
        // Clicks during the leaving transition go to what lies beneath instead of the closing
        // page.
        route->setAttribute(Qt::WA_TransparentForMouseEvents);
        route->leave(remove);
        return;
    }
    auto* anim = new QVariantAnimation(page);
    anim->setDuration(180);
    anim->setStartValue(page->x());
    anim->setEndValue(width());
    anim->setEasingCurve(QEasingCurve::InCubic);
    connect(anim, &QVariantAnimation::valueChanged, page, [guard](const QVariant& v) {
        if (guard)
            guard->move(v.toInt(), 0);
    });
    connect(anim, &QVariantAnimation::finished, page, remove);
    anim->start(QAbstractAnimation::DeleteWhenStopped);
}

// A page destroyed without pop() leaves a null entry behind; it is passed over here and in
// topPage().
std::vector<RoutedPage*> OverlayHost::pages() const
{
    std::vector<RoutedPage*> out;
    for (const auto& p : m_pages)
        if (p)
            out.push_back(p);
    return out;
}

RoutedPage* OverlayHost::topPage() const
{
    for (auto it = m_pages.rbegin(); it != m_pages.rend(); ++it)
        if (*it)
            return *it;
    return nullptr;
}

OverlayHost* OverlayHost::of(const QWidget* context)
{
    for (const QWidget* w = context; w; w = w->parentWidget()) {
        if (auto* host = qobject_cast<const OverlayHost*>(w))
            return const_cast<OverlayHost*>(host);
    }
    // Null when no root navigator is set or it is of another kind, so callers have to check.
    return dynamic_cast<OverlayHost*>(Routing::rootNavigator());
}

// Takes over the page: it is deleted if there is no host, else by pop() after its transition.
// `context` is used only to find the host, before the first wait, so it may be gone when the
// result arrives.
QCoro::Task<std::optional<QVariant>> OverlayHost::open(const QWidget* context, RoutedPage* page)
{
    QPointer<OverlayHost> host = of(context);
    if (!host) {
        delete page;
        throw Error(QStringLiteral("No overlay host above this widget"));
    }
    QPointer<RoutedPage> guard(page);
    // Connected before the push, so that a close during push() is not missed.
    detail::PageOutcome outcome(page);
    host->push(page);
    // If the page has already ended, the signal is past and waiting for it would never finish.
    if (!outcome.isSettled())
        co_await qCoro(&outcome, &detail::PageOutcome::settled);
    // Either may have been destroyed during the wait; the result is still returned.
    if (guard && host)
        host->pop(page);
    co_return outcome.result();
}

// Starts with `context` itself, so a page can be passed directly. Returns false, and drops the
// result, when no page holds it.
bool OverlayHost::closeRoute(const QWidget* context, std::optional<QVariant> result)
{
    for (const QWidget* w = context; w; w = w->parentWidget()) {
        if (auto* page = qobject_cast<const RoutedPage*>(w)) {
            const_cast<RoutedPage*>(page)->closePage(std::move(result));
            return true;
        }
    }
    return false;
}

void OverlayHost::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (m_base)
        m_base->setGeometry(rect());
    // Pages lower in the stack are resized too, so they fit when they come to the top again.
    for (const auto& p : m_pages)
        if (p)
            p->setGeometry(rect());
}

} // namespace talvo
