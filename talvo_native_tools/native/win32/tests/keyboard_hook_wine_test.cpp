// Windows test of the keyboard half of the native tools, run under Wine. It plays the window host:
// registers the component through a registrar handle, listens on its event channel, and types with
// SendInput while a window of its own (an EDIT control) has the focus.
#include "talvo_native_tools/native/keyboard_listener_plugin.h"
#include "plugin_client/synthetic_input_tag.h"
#include "testing/wine/wine_test_host.h"

#include <windows.h>

#include <cstdio>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

using namespace talvo;

namespace {

using wine::pump;
using wine::windowText;

// Events from the hook thread are collected as "down 162" lines.
class TestHost : public wine::TestHost {
public:
    void sendFromPlatform(const std::string& channel, std::vector<uint8_t> message, BinaryReply reply) override
    {
        std::string line = channel + " ";
        try {
            auto event = StandardMethodCodec::decodeEnvelope(message.data(), message.size());
            const auto* map = event.result.getIf<EncodableMap>();
            if (map) {
                line = *map->at(EncodableValue("status")).getIf<std::string>() + " "
                    + std::to_string(*map->at(EncodableValue("keyCode")).integer());
            }
        } catch (...) {
            line += "undecodable";
        }
        {
            std::lock_guard lock(m_mutex);
            m_events.push_back(line);
        }
        if (reply)
            reply(nullptr, 0);
    }
    std::vector<std::string> takeEvents()
    {
        std::lock_guard lock(m_mutex);
        return std::exchange(m_events, {});
    }

private:
    std::mutex m_mutex;
    std::vector<std::string> m_events;
};

// `tag`: what the paste plug-in puts into the events Talvo injects itself.
void key(WORD vk, bool down, ULONG_PTR tag = 0)
{
    INPUT input {};
    input.type = INPUT_KEYBOARD;
    input.ki.wVk = vk;
    input.ki.dwFlags = (down ? 0 : KEYEVENTF_KEYUP) | (vk == VK_RCONTROL ? KEYEVENTF_EXTENDEDKEY : 0);
    input.ki.dwExtraInfo = tag;
    SendInput(1, &input, sizeof input);
}

void print(const std::vector<std::string>& events)
{
    for (const auto& e : events)
        std::printf("  event: %s\n", e.c_str());
}

EncodableValue listenArgs(std::vector<int> codes)
{
    EncodableList list;
    for (int c : codes)
        list.emplace_back(static_cast<int32_t>(c));
    return EncodableMap { { EncodableValue("keyCodes"), EncodableValue(list) } };
}

} // namespace

int main()
{
    // Another window with the keyboard focus: a plain edit control.
    HWND window = CreateWindowExW(0, L"EDIT", L"", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 300, 100, nullptr, nullptr,
        GetModuleHandleW(nullptr), nullptr);
    SetForegroundWindow(window);
    SetFocus(window);
    pump(300);

    TestHost host;
    auto registrar = std::make_unique<HostPluginRegistrar>(host);
    TalvoNativeToolsPluginRegisterWithRegistrar(registrar->handle());
    const std::string events = native_tools::kKeyboardEventChannel;
    const std::string methods = native_tools::kKeyboardMethodChannel;

    // malformed listen arguments are refused
    auto refused = host.call(events, "listen", EncodableValue("keys"));
    CHECK(refused.kind == MethodReply::Kind::error && refused.errorCode == "BAD_ARGS");

    auto listened = host.call(events, "listen", listenArgs({ VK_LCONTROL, 'K' }));
    CHECK(listened.kind == MethodReply::Kind::success);
    pump(200);

    key(VK_LCONTROL, true);
    key(VK_LCONTROL, true); // auto-repeat
    key('K', true);
    key('K', false);
    key(VK_LCONTROL, false);
    key('A', true); // not listened: reaches the window only
    key('A', false);
    pump(500);
    auto seen = host.takeEvents();
    print(seen);
    CHECK((seen == std::vector<std::string> { "down 162", "down 75", "up 75", "up 162" }));
    CHECK(windowText(window) == L"a");

    // a new listen replaces the codes
    host.call(events, "cancel", {});
    host.call(events, "listen", listenArgs({ VK_RCONTROL }));
    key(VK_LCONTROL, true);
    key(VK_LCONTROL, false);
    key(VK_RCONTROL, true);
    key(VK_RCONTROL, false);
    pump(500);
    seen = host.takeEvents();
    print(seen);
    CHECK((seen == std::vector<std::string> { "down 163", "up 163" }));

    // Talvo's own injected keys are never reported, not even between the user's press and release of
    // the same key; other programs' injected keys are.
    key(VK_RCONTROL, true, kTalvoSyntheticInputTag);
    key(VK_RCONTROL, false, kTalvoSyntheticInputTag);
    key(VK_RCONTROL, true);
    key(VK_RCONTROL, false, kTalvoSyntheticInputTag);
    key(VK_RCONTROL, true, kTalvoSyntheticInputTag);
    key(VK_RCONTROL, false);
    pump(500);
    seen = host.takeEvents();
    print(seen);
    CHECK((seen == std::vector<std::string> { "down 163", "up 163" }));

    // clearHotkeyListeners stops every report
    auto cleared = host.call(methods, "clearHotkeyListeners", {});
    CHECK(cleared.kind == MethodReply::Kind::success);
    key(VK_RCONTROL, true);
    key(VK_RCONTROL, false);
    pump(300);
    CHECK(host.takeEvents().empty());

    registrar.reset(); // ends the hook thread
    DestroyWindow(window);
    return wine::result();
}
