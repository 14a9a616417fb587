#pragma once

#include "pemra_auth_bloc.h"

#include <QCoro/QCoroTask>

namespace talvo {

// Starts a loopback listener and opens the single sign-on address in the browser; returns once the
// browser was asked. The sign-in happens later, when the browser reaches the callback; a failure
// reported there goes to the error reporter.
QCoro::Task<void> signInWithSSO(PemraAuthBloc& bloc);

} // namespace talvo
