#pragma once

// The boundary between the window host and plug-in libraries. Only C types cross it: messages are
// byte buffers, and every host service is a function in the table the registrar handle points to,
// so a plug-in never shares C++ objects (or a C++ runtime) with the host.

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct TalvoMessenger TalvoMessenger;
typedef struct TalvoResponseHandle TalvoResponseHandle;

// data is NULL only when nobody handled the message.
typedef void (*TalvoReplyCallback)(const uint8_t* data, size_t size, void* user_data);
// The handler must answer through messenger_respond exactly once, from any thread.
typedef void (*TalvoMessageCallback)(const uint8_t* data, size_t size, TalvoResponseHandle* response, void* user_data);
typedef void (*TalvoReleaseCallback)(void* user_data);

typedef struct TalvoPluginRegistrar TalvoPluginRegistrar;

typedef struct TalvoPluginApi {
    uint32_t struct_size; // sizeof(TalvoPluginApi) of the host, so the table can grow
    TalvoMessenger* (*registrar_get_messenger)(TalvoPluginRegistrar* registrar);
    // Called once when the host destroys the registrar (on the platform thread).
    void (*registrar_set_destruction_handler)(
        TalvoPluginRegistrar* registrar, TalvoReleaseCallback handler, void* user_data);
    // The bytes are copied before the call returns; reply (may be NULL) is called exactly once.
    void (*messenger_send)(TalvoMessenger* messenger, const char* channel, const uint8_t* data, size_t size,
        TalvoReplyCallback reply, void* user_data);
    // A NULL handler removes the channel's handler. release(user_data) runs when the handler is dropped.
    void (*messenger_set_handler)(TalvoMessenger* messenger, const char* channel, TalvoMessageCallback handler,
        void* user_data, TalvoReleaseCallback release);
    void (*messenger_respond)(
        TalvoMessenger* messenger, TalvoResponseHandle* response, const uint8_t* data, size_t size);
} TalvoPluginApi;

// Opaque to plug-ins except for its first member; hosts embed it at the start of their own record.
struct TalvoPluginRegistrar {
    const TalvoPluginApi* api;
};

typedef TalvoPluginRegistrar* TalvoPluginRegistrarRef;

// Every plug-in library exports one function of this type.
typedef void (*TalvoPluginRegisterFunction)(TalvoPluginRegistrarRef registrar);

#ifdef __cplusplus
}
#endif

#if defined(_WIN32)
#define TALVO_PLUGIN_EXPORT __declspec(dllexport)
#else
#define TALVO_PLUGIN_EXPORT __attribute__((visibility("default")))
#endif
