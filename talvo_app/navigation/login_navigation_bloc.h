/*
 * Holds the current page of the signed-out application as an observable value: changeState()
 * publishes a page, listeners of loginState() react to it, and current() reads it without
 * subscribing.
 */
#pragma once

#include "pemra_utils/bloc.h"
#include "pemra_utils/data_subject.h"

#include <QString>

namespace talvo {

// The pages of the signed-out application, in this order.
enum class LoginState { overview, signInEmail, signUpEmail, settings };

QString toString(LoginState state);

class LoginNavigationBloc : public ProvidedBloc<LoginNavigationBloc> {
public:
    DataSubject<LoginState>& loginState() { return m_loginState; }
    LoginState current() const { return m_loginState.value(); }
    void changeState(LoginState state) { m_loginState.add(state); }

private:
    DataSubject<LoginState> m_loginState { LoginState::overview };
};

} // namespace talvo
