/*
 * Turns a login page into its name as text; a value outside the enum gives an empty string.
 */
#include "talvo_app/navigation/login_navigation_bloc.h"

namespace talvo {

QString toString(LoginState state)
{
    switch (state) {
    case LoginState::overview:
        return QStringLiteral("LoginState.overview");
    case LoginState::signInEmail:
        return QStringLiteral("LoginState.signInEmail");
    case LoginState::signUpEmail:
        return QStringLiteral("LoginState.signUpEmail");
    case LoginState::settings:
        return QStringLiteral("LoginState.settings");
    }
    // Without a default label, compilers can warn about a missing page.
    return {};
}

} // namespace talvo
