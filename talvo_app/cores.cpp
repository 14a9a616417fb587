#include "cores.h"

namespace talvo {

std::unique_ptr<LoginCore> buildLoginCore(AppCore& appCore)
{
    Q_UNUSED(appCore);
    return std::make_unique<LoginCore>();
}

} // namespace talvo
