#pragma once

#include "plugin_client/binary_messenger.h"
#include "plugin_client/plugin_registrar_c_api.h"

#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace talvo {

// Base of every plug-in object; the registrar keeps it alive until the host destroys the registrar.
class Plugin {
public:
    virtual ~Plugin() = default;
};

// The plug-in side's view of the host messenger, speaking through the C table.
class CApiBinaryMessenger : public BinaryMessenger {
public:
    explicit CApiBinaryMessenger(TalvoPluginRegistrarRef registrar);
    void send(const std::string& channel, const uint8_t* message, size_t size, BinaryReply reply = {}) const override;
    void setMessageHandler(const std::string& channel, BinaryMessageHandler handler) override;

private:
    const TalvoPluginApi* m_api;
    TalvoMessenger* m_messenger;
};

class PluginRegistrar {
public:
    explicit PluginRegistrar(TalvoPluginRegistrarRef registrar);
    ~PluginRegistrar();
    BinaryMessenger* messenger() { return &m_messenger; }
    void addPlugin(std::unique_ptr<Plugin> plugin);

private:
    CApiBinaryMessenger m_messenger;
    std::vector<std::unique_ptr<Plugin>> m_plugins;
};

// One registrar object per host handle: created on first use, destroyed when the host destroys the handle.
class PluginRegistrarManager {
public:
    static PluginRegistrarManager& instance();
    PluginRegistrar* getRegistrar(TalvoPluginRegistrarRef registrar);

private:
    static void onRegistrarDestroyed(void* registrar);
    std::mutex m_mutex;
    std::map<TalvoPluginRegistrarRef, std::unique_ptr<PluginRegistrar>> m_registrars;
};

} // namespace talvo
