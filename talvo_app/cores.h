#pragma once

#include "bloc.h"

#include <memory>
#include <vector>

namespace talvo {

// Lives for the whole run.
struct AppCore {
    std::vector<BlocDefiner> blocDefiners() const { return {}; }
};

// Built each time the application enters the signed-out state.
struct LoginCore {
    std::vector<BlocDefiner> blocDefiners() const { return {}; }
};

// Built each time the application enters the signed-in state; its components are torn down
// (listeners detached) when it is replaced.
struct AuthenticatedCore {
    virtual ~AuthenticatedCore() = default;
    std::vector<BlocDefiner> blocDefiners() const { return {}; }
};

std::unique_ptr<LoginCore> buildLoginCore(AppCore& appCore);

} // namespace talvo
