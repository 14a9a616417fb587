#pragma once

namespace talvo {

class Runner;

// Registers the native tools component (the system-wide keyboard listener) with the window host and
// points the application's side of its channels at it; undone when it goes away.
class NativeToolsRegistration {
public:
    explicit NativeToolsRegistration(Runner& runner);
    ~NativeToolsRegistration();
    NativeToolsRegistration(const NativeToolsRegistration&) = delete;
    NativeToolsRegistration& operator=(const NativeToolsRegistration&) = delete;
};

} // namespace talvo
