#include "desktop_container.h"
#include "page_factories.h"
#include "placeholder_page.h"

namespace talvo {

namespace {
PageHeaderBackAction toOverview(LoginNavigationBloc* nav)
{
    return { [nav](QWidget*) { nav->changeState(LoginState::overview); } };
}
} // namespace

QWidget* buildSignInOverviewScreen(QWidget* context)
{
    LoginNavigationBloc* nav = &LoginNavigationBloc::of(context);
    return new LoginDesktopContainer(context, QStringLiteral("Anmelden"), std::nullopt,
        placeholderBody({
            { QStringLiteral("Mit E-Mail anmelden"), [nav] { nav->changeState(LoginState::signInEmail); } },
            { QStringLiteral("Registrieren"), [nav] { nav->changeState(LoginState::signUpEmail); } },
        }));
}

QWidget* buildSignInEmailScreen(QWidget* context)
{
    LoginNavigationBloc* nav = &LoginNavigationBloc::of(context);
    return new LoginDesktopContainer(
        context, QStringLiteral("Mit E-Mail anmelden"), toOverview(nav), placeholderBody());
}

QWidget* buildSignUpEmailScreen(QWidget* context)
{
    LoginNavigationBloc* nav = &LoginNavigationBloc::of(context);
    return new LoginDesktopContainer(context, QStringLiteral("Registrieren"), toOverview(nav), placeholderBody());
}

} // namespace talvo
