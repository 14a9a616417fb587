// The signed-out pages as the page switcher shows them, each inside the sign-in frame.
#include "talvo_app/screens/account/account_pages.h"
#include "talvo_db/app_settings_bloc.h"
#include "pemra_utils/async.h"
#include "talvo_app/shell/desktop_container.h"
#include "talvo_app/navigation/login_navigation_bloc.h"
#include "talvo_app/screens/login/login_pages.h"
#include "talvo_app/screens/page_factories.h"
#include "pemra_auth/pemra_auth_bloc.h"
#include "pemra_auth/sign_in_email_bloc.h"
#include "pemra_components/styled_textfield.h"

namespace talvo {

namespace {
// Shared by both e-mail pages. Back goes to the overview whichever page was open before, since no
// previous state is remembered.
PageHeaderBackAction toOverview(LoginNavigationBloc* nav)
{
    // Captures the pointer by value, so the navigation bloc must outlive the header that holds
    // this action.
    return { [nav](QWidget*) { nav->changeState(LoginState::overview); } };
}
} // namespace

QWidget* buildSignInOverviewScreen(QWidget* context)
{
    // Kept as a pointer so the callbacks below can copy it; they run on later clicks, after this
    // function has returned.
    LoginNavigationBloc* nav = &LoginNavigationBloc::of(context);
    auto* page = LoginOverviewPage::create(
        AppSettingsBloc::of(context), PemraAuthBloc::of(context), [nav] { nav->changeState(LoginState::signInEmail); },
        [nav] { nav->changeState(LoginState::signUpEmail); });
    // The overview is where the other two pages lead back to, so it passes no back action.
    return new LoginDesktopContainer(context, QStringLiteral("Talvo"), std::nullopt, page);
}

QWidget* buildSignInEmailScreen(QWidget* context)
{
    LoginNavigationBloc* nav = &LoginNavigationBloc::of(context);
    // The page keeps the bloc and the login controller as references, so both must outlive it.
    auto* page = new SignInEmailPage(SignInEmailBloc::of(context), PemraAuthBloc::of(context).loginController());
    // Typing starts in the e-mail field.
    page->emailField()->editor()->setFocus(Qt::OtherFocusReason);
    return new LoginDesktopContainer(context, SignInEmailPage::kTitle, toOverview(nav), page);
}

QWidget* buildSignUpEmailScreen(QWidget* context)
{
    LoginNavigationBloc* nav = &LoginNavigationBloc::of(context);
    // The links are plain callbacks that cannot await, so each starts its coroutine detached. They
    // capture `context`, which must stay alive for as long as a link can be clicked.
    auto* page = new SignUpEmailPage(
        SignUpEmailBloc::of(context),
        [context] { startDetached(openToSPage(context), QStringLiteral("terms of use")); },
        [context] { startDetached(openPrivacyPolicyPage(context), QStringLiteral("privacy policy")); });
    return new LoginDesktopContainer(context, SignUpEmailPage::kTitle, toOverview(nav), page);
}

} // namespace talvo
