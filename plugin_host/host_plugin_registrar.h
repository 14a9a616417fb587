#pragma once

#include "plugin_client/binary_messenger.h"
#include "plugin_client/plugin_registrar_c_api.h"

#include <memory>
#include <set>
#include <string>
#include <vector>

namespace talvo {

// What a window host offers plug-ins. The host decides on which thread handlers run and where
// messages from the plug-ins are delivered.
class PluginHostMessenger {
public:
    virtual ~PluginHostMessenger() = default;
    // Installs (or, with an empty handler, removes) the plug-in side's handler of a channel.
    virtual void setPlatformHandler(const std::string& channel, BinaryMessageHandler handler) = 0;
    // A plug-in sends a message to the application side; reply may be empty.
    virtual void sendFromPlatform(const std::string& channel, std::vector<uint8_t> message, BinaryReply reply) = 0;
};

// The host side of one registrar handle. Destroying it runs the plug-in's destruction handler and
// removes the channel handlers the plug-in installed.
class HostPluginRegistrar {
public:
    explicit HostPluginRegistrar(PluginHostMessenger& host);
    ~HostPluginRegistrar();
    HostPluginRegistrar(const HostPluginRegistrar&) = delete;
    HostPluginRegistrar& operator=(const HostPluginRegistrar&) = delete;

    TalvoPluginRegistrarRef handle();

    struct Record;

private:
    std::unique_ptr<Record> m_record;
};

} // namespace talvo
