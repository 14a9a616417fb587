#pragma once

// The window host in the Wine test programs: a messenger whose channel handlers run synchronously on
// the calling thread, which also owns the test's windows, as on the platform thread of the real runner.
// The registrar handle on top of it is the real host's (plugin_host/host_plugin_registrar.cpp).

#include "plugin_host/host_plugin_registrar.h"
#include "plugin_client/standard_codec.h"
#include "testing/wine/wine_check.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace talvo::wine {

class TestHost : public PluginHostMessenger {
public:
    void setPlatformHandler(const std::string& channel, BinaryMessageHandler handler) override
    {
        if (handler)
            m_handlers[channel] = std::move(handler);
        else
            m_handlers.erase(channel);
    }
    // Events from the plug-in; acknowledged and dropped unless a test looks at them.
    void sendFromPlatform(const std::string&, std::vector<uint8_t>, BinaryReply reply) override
    {
        if (reply)
            reply(nullptr, 0);
    }
    bool hasHandler(const std::string& channel) const { return m_handlers.count(channel) != 0; }

    // The decoded reply; an empty one when nothing handles the channel or the handler never answers.
    MethodReply call(const std::string& channel, const std::string& method, const EncodableValue& arguments)
    {
        auto bytes = StandardMethodCodec::encodeMethodCall({ method, arguments });
        std::optional<std::vector<uint8_t>> answer;
        auto it = m_handlers.find(channel);
        if (it == m_handlers.end())
            return {};
        it->second(bytes.data(), bytes.size(), [&](const uint8_t* d, size_t s) { answer.emplace(d, d + s); });
        if (!answer)
            return {};
        return StandardMethodCodec::decodeEnvelope(answer->data(), answer->size());
    }

private:
    std::map<std::string, BinaryMessageHandler> m_handlers;
};

} // namespace talvo::wine
