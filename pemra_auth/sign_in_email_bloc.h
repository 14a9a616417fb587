#pragma once

#include "pemra_utils/bloc.h"
#include "pemra_utils/data_subject.h"
#include "pemra_auth/login_error.h"
#include "pemra_auth/pemra_auth_login_controller.h"
#include "pemra_auth/text_editing_controller.h"

#include <optional>

namespace talvo {

// State behind the e-mail sign-in page; lives as long as the sign-in application.
class SignInEmailBloc : public ProvidedBloc<SignInEmailBloc> {
public:
    explicit SignInEmailBloc(PemraAuthLoginController& loginController)
        : m_loginController(loginController)
    {
    }

    TextEditingController emailController;
    TextEditingController passwordController;
    DataSubject<bool> obscurePassword { true };
    DataSubject<std::optional<LoginError>> loginError { std::nullopt };
    DataSubject<bool> isLoading { false };

    // Returns when the attempt is over; does nothing while one is running.
    QCoro::Task<void> signIn();

private:
    PemraAuthLoginController& m_loginController;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);

public:
    ~SignInEmailBloc() override { *m_alive = false; }
};

// State behind the e-mail sign-up page.
class SignUpEmailBloc : public ProvidedBloc<SignUpEmailBloc> {
public:
    explicit SignUpEmailBloc(PemraAuthLoginController& loginController)
        : m_loginController(loginController)
    {
    }
    ~SignUpEmailBloc() override { *m_alive = false; }

    TextEditingController nameController;
    TextEditingController emailController;
    TextEditingController passwordController;
    DataSubject<bool> obscurePassword { true };
    DataSubject<std::optional<LoginError>> loginError { std::nullopt };
    DataSubject<bool> isLoading { false };

    QCoro::Task<void> signUp();

private:
    PemraAuthLoginController& m_loginController;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

enum class ForgotPasswordModalState { enterEmail, loading, result };

// The logic of the forgot-password dialog: enterEmail → loading → result, whatever the service says.
class ForgotPasswordModal {
public:
    ForgotPasswordModal(QString initialEmail, PemraAuthLoginController& loginController)
        : emailController(std::move(initialEmail))
        , m_loginController(loginController)
    {
    }
    ~ForgotPasswordModal() { *m_alive = false; }

    TextEditingController emailController;
    DataSubject<ForgotPasswordModalState> state { ForgotPasswordModalState::enterEmail };

    // A failing request leaves the state at loading and rethrows.
    QCoro::Task<void> sendRequest();

private:
    PemraAuthLoginController& m_loginController;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace talvo
