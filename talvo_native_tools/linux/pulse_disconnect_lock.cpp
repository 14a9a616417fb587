// Qt 6.4's PulseAudio engine ends its server connection (at exit, and after the server went away)
// without holding its threaded main loop's lock, while the loop's thread may be handling an event of
// that very connection. The process then aborts inside libpulse now and then ("Assertion 'pd'
// failed", "Assertion 'm->io_events_please_scan == 0' failed") or crashes; later Qt versions take the
// lock. Until then the executable's own pa_context_disconnect stands in for libpulse's: it takes the
// lock of the loop the connection runs on (the lock is recursive, so callers that hold it are fine)
// and calls libpulse's. The loop is found through the calls that create it and the connection.
#include <pulse/context.h>
#include <pulse/thread-mainloop.h>

#include <dlfcn.h>

#include <mutex>
#include <unordered_map>

namespace {

std::mutex g_mutex;
std::unordered_map<const pa_mainloop_api*, pa_threaded_mainloop*> g_loopOfApi;
std::unordered_map<const pa_context*, const pa_mainloop_api*> g_apiOfContext;

template <typename Function> Function libpulse(const char* name)
{
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

pa_context* remember(pa_context* context, const pa_mainloop_api* api)
{
    if (context) {
        std::lock_guard lock(g_mutex);
        g_apiOfContext[context] = api;
    }
    return context;
}

pa_threaded_mainloop* loopOf(const pa_context* context)
{
    std::lock_guard lock(g_mutex);
    auto api = g_apiOfContext.find(context);
    if (api == g_apiOfContext.end())
        return nullptr;
    auto loop = g_loopOfApi.find(api->second);
    return loop == g_loopOfApi.end() ? nullptr : loop->second;
}

} // namespace

extern "C" {

pa_mainloop_api* pa_threaded_mainloop_get_api(pa_threaded_mainloop* loop)
{
    static const auto next = libpulse<pa_mainloop_api* (*)(pa_threaded_mainloop*)>("pa_threaded_mainloop_get_api");
    pa_mainloop_api* api = next(loop);
    std::lock_guard lock(g_mutex);
    g_loopOfApi[api] = loop;
    return api;
}

void pa_threaded_mainloop_free(pa_threaded_mainloop* loop)
{
    static const auto next = libpulse<void (*)(pa_threaded_mainloop*)>("pa_threaded_mainloop_free");
    {
        std::lock_guard lock(g_mutex);
        std::erase_if(g_loopOfApi, [loop](const auto& entry) { return entry.second == loop; });
    }
    next(loop);
}

pa_context* pa_context_new(pa_mainloop_api* api, const char* name)
{
    static const auto next = libpulse<pa_context* (*)(pa_mainloop_api*, const char*)>("pa_context_new");
    return remember(next(api, name), api);
}

pa_context* pa_context_new_with_proplist(pa_mainloop_api* api, const char* name, const pa_proplist* properties)
{
    static const auto next = libpulse<pa_context* (*)(pa_mainloop_api*, const char*, const pa_proplist*)>(
        "pa_context_new_with_proplist");
    return remember(next(api, name, properties), api);
}

void pa_context_disconnect(pa_context* context)
{
    static const auto next = libpulse<void (*)(pa_context*)>("pa_context_disconnect");
    pa_threaded_mainloop* loop = loopOf(context);
    // The loop's own thread runs its callbacks with the lock held already.
    const bool lock = loop && !pa_threaded_mainloop_in_thread(loop);
    if (lock)
        pa_threaded_mainloop_lock(loop);
    next(context);
    if (lock)
        pa_threaded_mainloop_unlock(loop);
}

} // extern "C"
