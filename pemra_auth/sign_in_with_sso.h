#pragma once

#include "pemra_auth/pemra_auth_bloc.h"

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>

namespace talvo {

// An unanswered single sign-on listener closes after this long.
inline constexpr std::chrono::milliseconds kSignOnListenerLifetime = std::chrono::minutes(10);

// Starts a loopback listener and opens the single sign-on address in the browser; returns once the
// browser was asked. A listener of an earlier attempt is closed first. When the browser cannot be
// opened the listener is closed and the call fails. The sign-in happens later, when the browser
// reaches the callback: a session that cannot be stored is reported to `onSignInFailed`, an error
// from the browser goes to the error reporter.
QCoro::Task<void> signInWithSSO(PemraAuthBloc& bloc, std::function<void(const QString&)> onSignInFailed = {},
    std::chrono::milliseconds listenerLifetime = kSignOnListenerLifetime);

} // namespace talvo
