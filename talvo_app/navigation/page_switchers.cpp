#include "page_switchers.h"

#include "hotkey_focus_handled.h"
#include "page_factories.h"

#include <QApplication>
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
        m_replaySkipped = true;
        if (m_built)
            return;
    }
    if (m_built)
        rebuild();
}

void PageSwitcher::rebuild()
{
    m_built = true;
    ++m_builds;
    // A keyboard user stays on the control of the same name (the header's buttons) on the new page.
    QString focused;
    if (QWidget* f = QApplication::focusWidget(); f && m_page && m_page->isAncestorOf(f))
        focused = f->objectName();
    QWidget* next = m_buildCurrent(this);
    if (m_page) {
        m_page->hide();
        m_page->deleteLater();
    }
    m_page = next;
    if (!next)
        return;
    layout()->addWidget(next);
    if (!focused.isEmpty()) {
        if (auto* same = next->findChild<QWidget*>(focused); same && same->focusPolicy() != Qt::NoFocus)
            same->setFocus(Qt::TabFocusReason);
    }
}

AuthenticatedPageSwitcher::AuthenticatedPageSwitcher(
    NavigationBloc& navigation, TalvoBackendBloc* backend, RunStorage* storage, QWidget* parent)
    : PageSwitcher(
        [nav = &navigation, backend](QWidget* context) { return buildPage(context, nav->current(), *nav, backend); },
        parent)
    , m_storage(storage)
{
    setObjectName(QStringLiteral("AuthenticatedPageSwitcher"));
    m_subscription = navigation.navigationState().listen([this](const NavigationState&) { stateDelivered(); });
}

QWidget* AuthenticatedPageSwitcher::buildPage(
    QWidget* context, NavigationState state, NavigationBloc& navigation, TalvoBackendBloc* backend)
{
    NavigationBloc* nav = &navigation;
    switch (state) {
    case NavigationState::home:
        return buildHomeScreen(context);
    case NavigationState::history:
        return buildHistoryScreen(context);
    case NavigationState::recordingDetails:
        return buildRecordingDetailsScreen(context);
    case NavigationState::settings:
        return buildSettingsScreen(context, { .signedIn = true, .back = [nav] { nav->goBack(); } });
    case NavigationState::account:
        return buildAccountScreen(context);
    case NavigationState::feedback:
        return buildFeedbackScreen(context, *backend, [nav] { nav->goBack(); });
    }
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

RunStorage* AuthenticatedPageSwitcher::runStorageOf(QWidget* context)
{
    for (QWidget* w = context; w; w = w->parentWidget()) {
        if (auto* switcher = dynamic_cast<AuthenticatedPageSwitcher*>(w))
            return switcher->m_storage;
    }
    return nullptr;
}

QWidget* withHotkeyFocus(AppSettingsBloc* settings, DictationBloc& dictation, QWidget* pages)
{
    return settings ? new HotkeyFocusHandled(*settings, dictation, pages) : pages;
}

} // namespace talvo
