#pragma once

#include <memory>

namespace talvo {

class Runner;
namespace native_tools {
class UsbHidBackend;
}

// Registers the native tools component (the system-wide keyboard listener and HID access) with the
// window host and points the application's side of its channels at it; undone when it goes away.
class NativeToolsRegistration {
public:
    explicit NativeToolsRegistration(Runner& runner);
    // With another HID backend than the platform's (a recording fake in tests).
    NativeToolsRegistration(Runner& runner, std::shared_ptr<native_tools::UsbHidBackend> hidBackend);
    ~NativeToolsRegistration();
    NativeToolsRegistration(const NativeToolsRegistration&) = delete;
    NativeToolsRegistration& operator=(const NativeToolsRegistration&) = delete;
};

} // namespace talvo
