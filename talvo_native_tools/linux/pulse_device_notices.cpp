// Qt 6.4's PulseAudio back end keeps its device list current but never emits
// QMediaDevices::audioInputsChanged, so the notices come from an own subscription to PulseAudio.
#include "talvo_native_tools/audio_input_watcher.h"

#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/subscribe.h>
#include <pulse/thread-mainloop.h>

#include <cstdio>

namespace talvo {

namespace {

// Holds a PulseAudio connection with a loop thread of its own. The constructor only begins to
// connect; stateChanged() subscribes once the server is ready, and event() then calls m_onChange
// on the loop's thread, so that function must be fit to run there.
class PulseDeviceNotices : public AudioDeviceNotices {
public:
    explicit PulseDeviceNotices(std::function<void()> onChange)
        : m_onChange(std::move(onChange))
    {
        m_loop = pa_threaded_mainloop_new();
        if (!m_loop)
            return;
        m_context = pa_context_new(pa_threaded_mainloop_get_api(m_loop), "Talvo device notices");
        if (!m_context)
            return;
        // Set before connecting, and the loop starts last, so no state change is missed and the
        // set-up needs no lock.
        pa_context_set_state_callback(m_context, &PulseDeviceNotices::stateChanged, this);
        // NOAUTOSPAWN keeps this from starting a sound server merely to listen to it.
        if (pa_context_connect(m_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
            unavailable(pa_context_errno(m_context));
            return;
        }
        pa_threaded_mainloop_start(m_loop);
    }

    ~PulseDeviceNotices() override
    {
        if (!m_loop)
            return;
        // The loop's thread may be inside a callback, so the context is touched only under the
        // lock. Both callbacks are cleared before the disconnect, so that its own state change
        // does not reach an object being destroyed.
        pa_threaded_mainloop_lock(m_loop);
        if (m_context) {
            pa_context_set_state_callback(m_context, nullptr, nullptr);
            pa_context_set_subscribe_callback(m_context, nullptr, nullptr);
            pa_context_disconnect(m_context);
            pa_context_unref(m_context);
        }
        pa_threaded_mainloop_unlock(m_loop);
        // Stopping waits for the loop's thread to end, so the lock must be released first or both
        // would wait forever.
        pa_threaded_mainloop_stop(m_loop);
        pa_threaded_mainloop_free(m_loop);
    }

private:
    static void stateChanged(pa_context* context, void* data)
    {
        auto* self = static_cast<PulseDeviceNotices*>(data);
        switch (pa_context_get_state(context)) {
        case PA_CONTEXT_READY:
            pa_context_set_subscribe_callback(context, &PulseDeviceNotices::event, self);
            // The unref gives up only the handle to the request; the subscription itself carries
            // on.
            if (pa_operation* op = pa_context_subscribe(context, PA_SUBSCRIPTION_MASK_SOURCE, nullptr, nullptr))
                pa_operation_unref(op);
            break;
        case PA_CONTEXT_FAILED:
            self->unavailable(pa_context_errno(context));
            break;
        default:
            break;
        }
    }

    static void event(pa_context*, pa_subscription_event_type_t type, uint32_t, void* data)
    {
        // Only sources that come or go; their many state changes (volume, suspend) are no news.
        const int kind = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
        // The type also carries the kind of object in its low bits: a removed source is 0x21,
        // which the mask reduces to REMOVE, 0x20.
        if (kind == PA_SUBSCRIPTION_EVENT_NEW || kind == PA_SUBSCRIPTION_EVENT_REMOVE)
            static_cast<PulseDeviceNotices*>(data)->m_onChange();
    }

    // Only reports the reason; the object stays alive without notices, and its destructor still
    // frees the loop and the context.
    void unavailable(int error)
    {
        // The device list is still read afresh at each start; only live updates are lost.
        std::fprintf(stdout, "Audio device changes are not followed: %s\n", pa_strerror(error));
        std::fflush(stdout);
    }

    std::function<void()> m_onChange;
    pa_threaded_mainloop* m_loop = nullptr;
    pa_context* m_context = nullptr;
};

} // namespace

std::unique_ptr<AudioDeviceNotices> createAudioDeviceNotices(std::function<void()> onChange)
{
    return std::make_unique<PulseDeviceNotices>(std::move(onChange));
}

} // namespace talvo
