// The executable's stand-in for pa_context_disconnect (linux/pulse_disconnect_lock.cpp): it is the one
// every library binds to, and ending a connection on a running threaded loop works with and without
// the caller holding the loop's lock.
#include <gtest/gtest.h>

#include <pulse/context.h>
#include <pulse/thread-mainloop.h>

#include <dlfcn.h>

#include <string>

namespace {

// Gives the path of the loaded object (executable or shared library) whose mapping contains the
// address, or an empty string when dladdr finds none.
std::string objectOf(const void* address)
{
    Dl_info info {};
    return dladdr(address, &info) && info.dli_fname ? info.dli_fname : "";
}

struct Connection {
    pa_threaded_mainloop* loop = pa_threaded_mainloop_new();
    pa_context* context = nullptr;

    // Returns true only once the context is ready. A failed or terminated context leaves the wait
    // loop with false, so a missing server does not hang the test.
    bool open()
    {
        if (!loop || pa_threaded_mainloop_start(loop) != 0)
            return false;
        pa_threaded_mainloop_lock(loop);
        context = pa_context_new(pa_threaded_mainloop_get_api(loop), "talvo-test");
        // Runs on the loop's own thread; the signal wakes the wait below so that it looks at the
        // state again.
        pa_context_set_state_callback(
            context, [](pa_context*, void* l) { pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(l), 0); },
            loop);
        bool ready = pa_context_connect(context, nullptr, PA_CONTEXT_NOFLAGS, nullptr) >= 0;
        // The lock is held from before the context is created, so no state change slips in between
        // the check and the wait. The wait gives the lock up while it sleeps.
        while (ready && pa_context_get_state(context) != PA_CONTEXT_READY) {
            if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context)))
                ready = false;
            else
                pa_threaded_mainloop_wait(loop);
        }
        pa_context_set_state_callback(context, nullptr, nullptr);
        pa_threaded_mainloop_unlock(loop);
        return ready;
    }
    ~Connection()
    {
        if (context)
            pa_context_unref(context);
        if (loop) {
            // Stopping joins the loop's thread, so the lock must not be held here.
            pa_threaded_mainloop_stop(loop);
            pa_threaded_mainloop_free(loop);
        }
    }
};

} // namespace

TEST(PulseDisconnectLock, TheExecutablesDisconnectIsTheOneLibrariesBindTo)
{
    void* bound = dlsym(RTLD_DEFAULT, "pa_context_disconnect");
    // main is defined in the executable, so the object it lies in names the executable to compare
    // with.
    void* own = dlsym(RTLD_DEFAULT, "main");
    ASSERT_NE(bound, nullptr);
    EXPECT_EQ(objectOf(bound), objectOf(own));
    EXPECT_NE(dlsym(RTLD_NEXT, "pa_context_disconnect"), bound); // libpulse's, which it calls
}

TEST(PulseDisconnectLock, EndsAConnectionOnARunningLoopWithAndWithoutTheLockHeld)
{
    for (const bool callerHoldsLock : { false, true }) {
        SCOPED_TRACE(callerHoldsLock ? "lock held" : "lock not held");
        // A terminated context cannot be connected again, so both lock cases get a connection of
        // their own.
        Connection connection;
        ASSERT_TRUE(connection.open()) << "needs PulseAudio (scripts/test-env)";
        if (callerHoldsLock)
            pa_threaded_mainloop_lock(connection.loop);
        pa_context_disconnect(connection.context);
        EXPECT_EQ(pa_context_get_state(connection.context), PA_CONTEXT_TERMINATED);
        if (callerHoldsLock)
            pa_threaded_mainloop_unlock(connection.loop);
    }
}
