/*
 * Swaps whole pages when a navigation state is delivered and keeps the keyboard focus usable
 * across the swap. The derived switchers supply a builder that reads the bloc's current state and
 * subscribe to that bloc; the base class decides whether a delivery needs a rebuild. A rebuild
 * notes the focus, creates the new page, retires the old one and then restores or places the
 * focus. Building waits for the first show, and deliveries before that build nothing.
 */
#include "talvo_app/navigation/page_switchers.h"

#include "talvo_app/hotkeys/hotkey_focus_handled.h"
#include "pemra_components/overlay_host.h"
#include "talvo_app/screens/page_factories.h"

#include <QApplication>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

namespace talvo {

PageSwitcher::PageSwitcher(std::function<QWidget*(QWidget*)> buildCurrent, QWidget* parent)
    : QWidget(parent)
    , m_buildCurrent(std::move(buildCurrent))
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
}

void PageSwitcher::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    ensureBuilt();
}

void PageSwitcher::ensureBuilt()
{
    if (!m_built)
        rebuild();
}

void PageSwitcher::stateDelivered()
{
    if (!m_replaySkipped) {
        // Once the first page is built, the first delivery only repeats its state, and rebuilding
        // would throw away a fresh page. Before that there is nothing to replace, since the
        // builder will read the current state itself.
        m_replaySkipped = true;
        if (m_built)
            return;
    }
    if (m_built)
        rebuild();
}

void PageSwitcher::rebuild()
{
    // Set even if the builder returns null, so a later show event does not try again; the next
    // delivered state does.
    m_built = true;
    ++m_builds;
    // A keyboard user stays on the control of the same name (the header's buttons) on the new page.
    QString focused;
    // Read before the old page is hidden, because hiding the focused widget makes Qt move the
    // focus elsewhere.
    QWidget* f = QApplication::focusWidget();
    if (f && m_page && m_page->isAncestorOf(f))
        focused = f->objectName();
    // the keyboard was on the page going away, or nowhere in this window: the new page takes it
    const bool takeFocus = !f || !f->isVisible() || (m_page && m_page->isAncestorOf(f)) || f->window() != window();
    QWidget* next = m_buildCurrent(this);
    if (m_page) {
        m_page->hide();
        // Deleted later because the state change may come from a control on this very page, whose
        // handler is still running.
        m_page->deleteLater();
    }
    m_page = next;
    if (!next)
        return;
    layout()->addWidget(next);
    if (!focused.isEmpty()) {
        if (auto* same = next->findChild<QWidget*>(focused); same && same->focusPolicy() != Qt::NoFocus) {
            same->setFocus(Qt::TabFocusReason);
            return;
        }
    }
    if (takeFocus)
        focusFirstControl(next);
}

void PageSwitcher::focusFirstControl(QWidget* page)
{
    // The page's first field (a form names it as a focus proxy), else its first control below the
    // window header; the header's minimise button is no place to start.
    auto insideHeader = [page](QWidget* w) {
        // Walks up from the control to the page, so a mark on a container covers the controls
        // nested in it.
        for (QWidget* p = w; p && p != page; p = p->parentWidget())
            if (p->property(OverlayHost::kNotFirstFocusProperty).toBool())
                return true;
        return false;
    };
    QWidget* first = nullptr;
    // The focus chain is a ring through the whole window, so the walk ends when it is back at the
    // page and skips widgets outside it. isVisibleTo() asks whether a control would show once the
    // page does, as the page itself may still be hidden.
    for (QWidget* w = page->nextInFocusChain(); w && w != page; w = w->nextInFocusChain()) {
        if (!page->isAncestorOf(w) || insideHeader(w) || !w->isVisibleTo(page) || !w->isEnabled()
            || !(w->focusPolicy() & Qt::TabFocus))
            continue;
        first = w;
        break;
    }
    // The first eligible proxy replaces the control found above, so a form's chosen field wins
    // over whatever comes earlier in the tab order.
    for (QWidget* w : page->findChildren<QWidget*>())
        if (QWidget* proxy = w->focusProxy(); proxy && !insideHeader(proxy) && proxy->isVisibleTo(page)) {
            first = proxy;
            break;
        }
    // once the page is shown, which its switcher does after this turn
    if (QPointer<QWidget> target = first)
        QTimer::singleShot(0, target, [target] { target->setFocus(Qt::OtherFocusReason); });
}

// The builder keeps a pointer to the navigation bloc, which therefore has to outlive the switcher.
AuthenticatedPageSwitcher::AuthenticatedPageSwitcher(NavigationBloc& navigation, SignedInPages pages, QWidget* parent)
    : PageSwitcher([nav = &navigation, pages = std::move(pages)](
                       QWidget* context) { return buildPage(context, nav->current(), pages); },
        parent)
{
    setObjectName(QStringLiteral("AuthenticatedPageSwitcher"));
    m_subscription = navigation.navigationState().listen([this](const NavigationState&) { stateDelivered(); });
}

QWidget* AuthenticatedPageSwitcher::buildPage(QWidget* context, NavigationState state, const SignedInPages& pages)
{
    switch (state) {
    case NavigationState::home:
        return pages.home(context);
    case NavigationState::history:
        return pages.history(context);
    case NavigationState::recordingDetails:
        return pages.recordingDetails(context);
    case NavigationState::settings:
        return pages.settings(context);
    case NavigationState::account:
        return pages.account(context);
    case NavigationState::feedback:
        return pages.feedback(context);
    }
    // Reached only for a value outside the enum; rebuild() then shows no page.
    return nullptr;
}

LoginPageSwitcher::LoginPageSwitcher(LoginNavigationBloc& navigation, QWidget* parent)
    : PageSwitcher([nav = &navigation](QWidget* context) { return buildPage(context, nav->current(), *nav); }, parent)
{
    setObjectName(QStringLiteral("LoginPageSwitcher"));
    m_subscription = navigation.loginState().listen([this](const LoginState&) { stateDelivered(); });
}

QWidget* LoginPageSwitcher::buildPage(QWidget* context, LoginState state, LoginNavigationBloc& navigation)
{
    // The back callback outlives this call, so it captures a pointer to the bloc and not the local
    // reference parameter.
    LoginNavigationBloc* nav = &navigation;
    switch (state) {
    case LoginState::overview:
        return buildSignInOverviewScreen(context);
    case LoginState::signInEmail:
        return buildSignInEmailScreen(context);
    case LoginState::signUpEmail:
        return buildSignUpEmailScreen(context);
    case LoginState::settings:
        return buildSettingsScreen(
            context, { .signedIn = false, .back = [nav] { nav->changeState(LoginState::overview); } });
    }
    return nullptr;
}

QWidget* withHotkeyFocus(AppSettingsBloc* settings, DictationBloc& dictation, QWidget* pages)
{
    // Without settings the pages come back unwrapped, so the caller can mount the result the same
    // way in both cases.
    return settings ? new HotkeyFocusHandled(*settings, dictation, pages) : pages;
}

} // namespace talvo
