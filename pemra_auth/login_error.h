#pragma once

#include <QString>

#include <variant>

namespace talvo {

struct InvalidCredentialsLoginError {
    bool operator==(const InvalidCredentialsLoginError&) const = default;
};
struct PasswordTooShortLoginError {
    bool operator==(const PasswordTooShortLoginError&) const = default;
};
struct EmptyEmailOrPasswordLoginError {
    bool operator==(const EmptyEmailOrPasswordLoginError&) const = default;
};
struct UnknownLoginError {
    QString code;
    QString message;
    bool operator==(const UnknownLoginError&) const = default;
};

// The service accepted the sign-in but the session could not be kept (no keyring reachable): the
// user stays signed out and must learn why.
struct SessionNotSavedLoginError {
    QString message;
    bool operator==(const SessionNotSavedLoginError&) const = default;
};

// The service refused to renew the session: the user was signed out and is told why.
struct SessionExpiredLoginError {
    bool operator==(const SessionExpiredLoginError&) const = default;
};

// The service could not be reached or did not answer in time; `cause` is the system's own text.
struct ServiceUnreachableLoginError {
    QString cause;
    // Reached, but its certificate is not trusted.
    bool certificate = false;
    bool operator==(const ServiceUnreachableLoginError&) const = default;
};

using LoginError
    = std::variant<InvalidCredentialsLoginError, PasswordTooShortLoginError, EmptyEmailOrPasswordLoginError,
        UnknownLoginError, SessionNotSavedLoginError, SessionExpiredLoginError, ServiceUnreachableLoginError>;

// The German message a sign-in screen shows for the error.
QString loginErrorToString(const LoginError& error);

struct SuccessfulLoginResult {
    bool operator==(const SuccessfulLoginResult&) const = default;
};
struct FailedLoginResult {
    LoginError error;
    bool operator==(const FailedLoginResult&) const = default;
};

using LoginResult = std::variant<SuccessfulLoginResult, FailedLoginResult>;

} // namespace talvo
