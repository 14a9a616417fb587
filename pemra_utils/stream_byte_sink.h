#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <mutex>

namespace talvo {

// Hands bytes from the capture thread to the thread that sends them, without ever making the
// capture thread wait: once more than `capacity` bytes lie unread the sink gives up (the reader
// falls back to the finished file) and later bytes are dropped.
class StreamByteSink {
public:
    enum class State { open, finished, failed };

    static constexpr qsizetype kDefaultCapacity = 4 * 1024 * 1024;

    explicit StreamByteSink(qsizetype capacity = kDefaultCapacity);

    // Writer side (any thread).
    void push(const char* data, qsizetype size);
    // All bytes are in.
    void finish();
    // The bytes will not be complete; `why` says so to the reader.
    void fail(const QString& why);

    // Reader side. `notify` runs on the writer's thread whenever bytes or the end arrive while the
    // reader had taken everything; it must only post to the reader's thread.
    void setNotify(std::function<void()> notify);
    QByteArray take();
    State state() const;
    QString failure() const;
    // The reader is gone: later bytes are dropped at once.
    void drop();

private:
    void signal(std::unique_lock<std::mutex>& lock);

    mutable std::mutex m_mutex;
    const qsizetype m_capacity;
    QByteArray m_pending;
    State m_state = State::open;
    QString m_failure;
    bool m_dropped = false;
    bool m_signalled = false;
    std::function<void()> m_notify;
};

} // namespace talvo
