/*
 * Gives plug-ins a C function table and connects its calls to PluginHostMessenger. The registrar
 * handle points to the first member of a Record, and the table functions cast it back to reach the
 * rest. A message for a plug-in passes through a lambda that calls the C callback with a new
 * response handle, which respond consumes. Each messenger keeps the names of its installed
 * channels under a mutex, so that the destructor can remove those that are left.
 */
#include "plugin_host/host_plugin_registrar.h"

#include <mutex>

struct TalvoMessenger {
    talvo::PluginHostMessenger* host;
    std::mutex mutex;
    std::set<std::string> channels; // installed through this registrar
};

struct TalvoResponseHandle {
    talvo::BinaryReply reply;
};

namespace talvo {

struct HostPluginRegistrar::Record {
    TalvoPluginRegistrar base; // first member: plug-ins see only this
    TalvoMessenger messenger;
    TalvoReleaseCallback destructionHandler = nullptr;
    void* destructionUserData = nullptr;
};

namespace {

const uint8_t kEmpty = 0;

// Held through a shared_ptr by the lambda given to the host, so release runs once, when the last
// copy of that lambda is gone.
struct CHandler {
    TalvoMessageCallback callback;
    void* userData;
    TalvoReleaseCallback release;
    ~CHandler()
    {
        if (release)
            release(userData);
    }
};

TalvoMessenger* getMessenger(TalvoPluginRegistrar* registrar)
{
    return &reinterpret_cast<HostPluginRegistrar::Record*>(registrar)->messenger;
}

void setDestructionHandler(TalvoPluginRegistrar* registrar, TalvoReleaseCallback handler, void* userData)
{
    auto* record = reinterpret_cast<HostPluginRegistrar::Record*>(registrar);
    record->destructionHandler = handler;
    record->destructionUserData = userData;
}

void send(TalvoMessenger* messenger, const char* channel, const uint8_t* data, size_t size, TalvoReplyCallback reply,
    void* userData)
{
    if (!messenger || !channel)
        return;
    std::vector<uint8_t> bytes;
    if (data && size)
        bytes.assign(data, data + size);
    BinaryReply onReply;
    if (reply)
        onReply = [reply, userData](const uint8_t* d, size_t s) { reply(d, s, userData); };
    messenger->host->sendFromPlatform(channel, std::move(bytes), std::move(onReply));
}

void setHandler(TalvoMessenger* messenger, const char* channel, TalvoMessageCallback callback, void* userData,
    TalvoReleaseCallback release)
{
    if (!messenger || !channel)
        return;
    if (!callback) {
        {
            std::lock_guard lock(messenger->mutex);
            messenger->channels.erase(channel);
        }
        // The lock has ended before this call: dropping a handler can run the plug-in's release,
        // and a call from there back into setHandler would deadlock on the mutex.
        messenger->host->setPlatformHandler(channel, {});
        return;
    }
    std::shared_ptr<CHandler> handler(new CHandler { callback, userData, release });
    {
        std::lock_guard lock(messenger->mutex);
        messenger->channels.insert(channel);
    }
    messenger->host->setPlatformHandler(channel, [handler](const uint8_t* data, size_t size, BinaryReply reply) {
        // Belongs to the plug-in from here until it calls respond, which deletes it.
        auto* response = new TalvoResponseHandle { std::move(reply) };
        handler->callback(data ? data : &kEmpty, size, response, handler->userData);
    });
}

void respond(TalvoMessenger*, TalvoResponseHandle* response, const uint8_t* data, size_t size)
{
    if (!response)
        return;
    std::unique_ptr<TalvoResponseHandle> owned(response);
    // A null pointer would mean that nobody handled the message, so an empty answer gets a valid
    // address and size 0.
    if (owned->reply)
        owned->reply(data ? data : &kEmpty, data ? size : 0);
}

// Filled by position, so the order must follow the fields of TalvoPluginApi.
const TalvoPluginApi kApi {
    sizeof(TalvoPluginApi),
    &getMessenger,
    &setDestructionHandler,
    &send,
    &setHandler,
    &respond,
};

} // namespace

HostPluginRegistrar::HostPluginRegistrar(PluginHostMessenger& host)
    : m_record(std::make_unique<Record>())
{
    m_record->base.api = &kApi;
    m_record->messenger.host = &host;
}

HostPluginRegistrar::~HostPluginRegistrar()
{
    // Runs before the channels are removed, while the record and its messenger still exist for the
    // plug-in to use.
    if (m_record->destructionHandler)
        m_record->destructionHandler(m_record->destructionUserData);
    std::set<std::string> channels;
    {
        std::lock_guard lock(m_record->messenger.mutex);
        channels.swap(m_record->messenger.channels);
    }
    for (const auto& channel : channels)
        m_record->messenger.host->setPlatformHandler(channel, {});
}

TalvoPluginRegistrarRef HostPluginRegistrar::handle()
{
    return &m_record->base;
}

} // namespace talvo
