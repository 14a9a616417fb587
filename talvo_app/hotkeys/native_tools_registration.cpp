#include "native_tools_registration.h"

#include "keyboard_listener_plugin.h"
#include "runner.h"
#include "talvo_native_tools_platform.h"

namespace talvo {

NativeToolsRegistration::NativeToolsRegistration(Runner& runner)
{
    runner.registerPlugin(&TalvoNativeToolsPluginRegisterWithRegistrar);
    TalvoNativeToolsPlatform::setInstance(std::make_shared<MethodChannelTalvoNativeTools>(&runner));
}

NativeToolsRegistration::~NativeToolsRegistration()
{
    // The process-wide platform must not outlive the runner it points to.
    TalvoNativeToolsPlatform::setInstance(std::make_shared<MethodChannelTalvoNativeTools>(nullptr));
}

} // namespace talvo
