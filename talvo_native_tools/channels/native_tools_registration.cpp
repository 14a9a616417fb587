/*
 * Connects both ends of the native tools channels to one runner. The plug-ins are set up in a
 * callback that receives the registrar handle, while the application's side is installed as the
 * process-wide platform at once. The runner must outlive this object, since that platform keeps a
 * bare pointer to it until the destructor swaps in one without channels.
 */
#include "talvo_native_tools/channels/native_tools_registration.h"

#include "talvo_native_tools/native/keyboard_listener_plugin.h"
#include "plugin_host/runner.h"
#include "talvo_native_tools/channels/talvo_native_tools_platform.h"
#include "talvo_native_tools/native/usb_hid_plugin.h"

namespace talvo {

NativeToolsRegistration::NativeToolsRegistration(Runner& runner)
    : NativeToolsRegistration(runner, native_tools::createPlatformUsbHidBackend())
{
}

NativeToolsRegistration::NativeToolsRegistration(
    Runner& runner, std::shared_ptr<native_tools::UsbHidBackend> hidBackend)
{
    // The callback holds its own share of the backend, so the backend lives as long as the
    // callback or a plug-in needs it.
    runner.registerPlugin([hidBackend](TalvoPluginRegistrarRef handle) {
        auto* registrar = PluginRegistrarManager::instance().getRegistrar(handle);
        native_tools::KeyboardListenerPlugin::registerWithRegistrar(
            registrar, native_tools::createPlatformKeyboardListener());
        native_tools::UsbHidPlugin::registerWithRegistrar(registrar, hidBackend);
    });
    TalvoNativeToolsPlatform::setInstance(std::make_shared<MethodChannelTalvoNativeTools>(&runner));
}

NativeToolsRegistration::~NativeToolsRegistration()
{
    // The process-wide platform must not outlive the runner it points to.
    TalvoNativeToolsPlatform::setInstance(std::make_shared<MethodChannelTalvoNativeTools>(nullptr));
}

} // namespace talvo
