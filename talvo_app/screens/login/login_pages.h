#pragma once

#include "talvo_db/app_settings.h"
#include "pemra_utils/data_subject.h"
#include "pemra_auth/login_error.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

namespace talvo {

class AppSettingsBloc;
class Button;
class PemraAuthBloc;
class ForgotPasswordModal;
class PemraAuthLoginController;
class SignInEmailBloc;
class SignUpEmailBloc;
class StyledTextfield;
class TextEditingController;
class TextEditingModel;

// The sign-in pages are page bodies; the window shell puts each into its container with the page's
// title and back action (the shell owns the login navigation).

// What the overview's buttons do.
struct LoginOverviewActions {
    std::function<void()> acceptTerms;
    std::function<void()> signInWithSSO;
    std::function<void()> openSignIn;
    std::function<void()> openSignUp;
};

// Welcome text, then either the terms and "Akzeptieren" or the three ways to sign in, redrawn on
// every settings change.
class LoginOverviewPage : public QWidget {
    Q_OBJECT
public:
    LoginOverviewPage(
        DataSubject<std::optional<AppSettings>>& settings, LoginOverviewActions actions, QWidget* parent = nullptr);

    // The usual wiring: terms stored in the settings, single sign-on through the auth component
    // (a failure becomes an error toast), the two pages through the callbacks.
    static LoginOverviewPage* create(AppSettingsBloc& settings, PemraAuthBloc& auth, std::function<void()> openSignIn,
        std::function<void()> openSignUp, QWidget* parent = nullptr);

private:
    QWidget* buildFooter(bool accepted);
    LoginOverviewActions m_actions;
    bool m_focusAfterAccept = false;
    Subscription m_subscription;
};

// The e-mail sign-in page, titled "Anmelden".
class SignInEmailPage : public QWidget {
    Q_OBJECT
public:
    static inline const QString kTitle = QStringLiteral("Anmelden");
    SignInEmailPage(SignInEmailBloc& bloc, PemraAuthLoginController& loginController, QWidget* parent = nullptr);

    StyledTextfield* emailField() const { return m_email; }
    StyledTextfield* passwordField() const { return m_password; }
    Button* signInButton() const { return m_button; }
    QWidget* forgotPasswordChip() const { return m_forgot; }
    QWidget* errorArea() const { return m_errorArea; }
    // Opens the forgot-password dialog with the typed address.
    QCoro::Task<void> openForgotPassword();

private:
    SignInEmailBloc& m_bloc;
    PemraAuthLoginController& m_loginController;
    TextEditingModel* m_emailModel;
    TextEditingModel* m_passwordModel;
    StyledTextfield* m_email;
    StyledTextfield* m_password;
    Button* m_button = nullptr;
    QWidget* m_forgot;
    QWidget* m_errorArea;
    std::vector<Subscription> m_subscriptions;
};

// The sign-up page, titled "Neues Konto erstellen"; the legal links open the documents.
class SignUpEmailPage : public QWidget {
    Q_OBJECT
public:
    static inline const QString kTitle = QStringLiteral("Neues Konto erstellen");
    SignUpEmailPage(SignUpEmailBloc& bloc, std::function<void()> openTerms, std::function<void()> openPrivacy,
        QWidget* parent = nullptr);

    StyledTextfield* nameField() const { return m_name; }
    StyledTextfield* emailField() const { return m_email; }
    StyledTextfield* passwordField() const { return m_password; }
    Button* signUpButton() const { return m_button; }
    QWidget* legalText() const { return m_legal; }
    QWidget* errorArea() const { return m_errorArea; }

private:
    SignUpEmailBloc& m_bloc;
    StyledTextfield* m_name;
    StyledTextfield* m_email;
    StyledTextfield* m_password;
    Button* m_button = nullptr;
    QWidget* m_legal;
    QWidget* m_errorArea;
    std::vector<Subscription> m_subscriptions;
};

// The forgot-password dialog: address (pre-filled) and "Senden", then a progress indicator, then "Fertig".
QCoro::Task<void> openForgotPasswordModal(QWidget* context, const QString& email, PemraAuthLoginController& controller);
QCoro::Task<void> openForgotPasswordModal(QWidget* context, std::shared_ptr<ForgotPasswordModal> modal);

} // namespace talvo
