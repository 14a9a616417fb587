/*
 * Connects the C++ messenger and plug-in classes to the host's C function table. A C callback
 * carries only a void pointer, so each C++ callable travels in a heap box: a reply box is freed by
 * its single use, a handler box by the host's release call. The manager keeps one PluginRegistrar
 * per host registrar and drops it, with its plug-ins, when the host reports that registrar
 * destroyed.
 */
#include "plugin_client/plugin_registrar.h"

namespace talvo {

namespace {

struct ReplyBox {
    BinaryReply reply;
};

void onReply(const uint8_t* data, size_t size, void* userData)
{
    // Takes the box back, so it is freed on every way out, also when the reply throws. The host
    // may therefore call this only once per message.
    std::unique_ptr<ReplyBox> box(static_cast<ReplyBox*>(userData));
    try {
        box->reply(data, size);
    } catch (...) {
        // Nothing may unwind into the host.
    }
}

struct HandlerBox {
    const TalvoPluginApi* api;
    TalvoMessenger* messenger;
    BinaryMessageHandler handler;
};

void onMessage(const uint8_t* data, size_t size, TalvoResponseHandle* response, void* userData)
{
    // Only borrowed here, since the same box serves each message on the channel; releaseHandler
    // deletes it.
    auto* box = static_cast<HandlerBox*>(userData);
    // The reply may run after the handler was replaced and its box deleted, so it captures copies
    // of these two pointers and not the box.
    const TalvoPluginApi* api = box->api;
    TalvoMessenger* messenger = box->messenger;
    // The host gets its answer even when the handler forgets or throws: the guard answers empty.
    auto pending = std::make_shared<TalvoResponseHandle*>(response);
    BinaryReply reply = [api, messenger, pending](const uint8_t* bytes, size_t length) {
        // Copies of the reply share this handle. The first one to run clears it, so later calls
        // find null and do not respond twice.
        TalvoResponseHandle* handle = *pending;
        if (!handle)
            return;
        *pending = nullptr;
        api->messenger_respond(messenger, handle, bytes, length);
    };
    try {
        box->handler(data, size, reply);
    } catch (...) {
        static const uint8_t kEmpty = 0;
        // Zero bytes at a valid address read as "not implemented" on the calling side. If the
        // handler had already replied before it threw, the handle is cleared and this does
        // nothing.
        reply(&kEmpty, 0);
    }
}

void releaseHandler(void* userData)
{
    delete static_cast<HandlerBox*>(userData);
}

} // namespace

CApiBinaryMessenger::CApiBinaryMessenger(TalvoPluginRegistrarRef registrar)
    : m_api(registrar->api)
    , m_messenger(registrar->api->registrar_get_messenger(registrar))
{
}

void CApiBinaryMessenger::send(const std::string& channel, const uint8_t* message, size_t size, BinaryReply reply) const
{
    // With no reply wanted, no box is allocated, as no callback would ever free it.
    if (!reply) {
        m_api->messenger_send(m_messenger, channel.c_str(), message, size, nullptr, nullptr);
        return;
    }
    auto* box = new ReplyBox { std::move(reply) };
    m_api->messenger_send(m_messenger, channel.c_str(), message, size, &onReply, box);
}

void CApiBinaryMessenger::setMessageHandler(const std::string& channel, BinaryMessageHandler handler)
{
    if (!handler) {
        m_api->messenger_set_handler(m_messenger, channel.c_str(), nullptr, nullptr, nullptr);
        return;
    }
    // Owned by the host from the next call on, which also passes the function that deletes it.
    auto* box = new HandlerBox { m_api, m_messenger, std::move(handler) };
    m_api->messenger_set_handler(m_messenger, channel.c_str(), &onMessage, box, &releaseHandler);
}

PluginRegistrar::PluginRegistrar(TalvoPluginRegistrarRef registrar)
    : m_messenger(registrar)
{
}

PluginRegistrar::~PluginRegistrar() = default;

void PluginRegistrar::addPlugin(std::unique_ptr<Plugin> plugin)
{
    m_plugins.push_back(std::move(plugin));
}

PluginRegistrarManager& PluginRegistrarManager::instance()
{
    static PluginRegistrarManager manager;
    return manager;
}

PluginRegistrar* PluginRegistrarManager::getRegistrar(TalvoPluginRegistrarRef registrar)
{
    // Held across lookup and creation, so two threads asking for the same registrar get the same
    // object.
    std::lock_guard lock(m_mutex);
    // Inserts an empty slot for an unknown registrar; that null is what marks the first request.
    auto& slot = m_registrars[registrar];
    if (!slot) {
        slot = std::make_unique<PluginRegistrar>(registrar);
        // Registered once, on creation. The registrar itself is the user data, because it is the
        // key that onRegistrarDestroyed looks up.
        registrar->api->registrar_set_destruction_handler(registrar, &onRegistrarDestroyed, registrar);
    }
    // The map keeps ownership, so the pointer is valid only until the host destroys the registrar.
    return slot.get();
}

void PluginRegistrarManager::onRegistrarDestroyed(void* registrar)
{
    // Declared ahead of the locked block, so it is destroyed after the lock_guard has released the
    // mutex.
    std::unique_ptr<PluginRegistrar> dying;
    {
        auto& self = instance();
        std::lock_guard lock(self.m_mutex);
        auto it = self.m_registrars.find(static_cast<TalvoPluginRegistrarRef>(registrar));
        if (it == self.m_registrars.end())
            return;
        dying = std::move(it->second);
        self.m_registrars.erase(it);
    }
    // Plug-ins are destroyed outside the lock: their destructors may talk to the messenger.
}

} // namespace talvo
