/*
 * Passes bytes from a writing thread to a reading thread through one buffer, with the shared
 * fields guarded by a single mutex. push appends while the state is open, and finish or fail ends
 * it; the first end wins and later ones change nothing. Such changes go through signal, which
 * raises one notice and then stays quiet until take empties the buffer.
 */
#include "pemra_utils/stream_byte_sink.h"

namespace talvo {

StreamByteSink::StreamByteSink(qsizetype capacity)
    : m_capacity(capacity)
{
}

void StreamByteSink::push(const char* data, qsizetype size)
{
    std::unique_lock lock(m_mutex);
    if (m_state != State::open || m_dropped || size <= 0)
        return;
    // The bound is checked before appending, so a chunk goes in whole or not at all: with capacity
    // 10 and 6 bytes pending, 4 more fit, while 5 fail the sink and discard the 6.
    if (m_pending.size() + size > m_capacity) {
        m_state = State::failed;
        m_failure = QStringLiteral("The stream fell more than %1 KB behind the recording").arg(m_capacity / 1024);
        m_pending.clear();
    } else {
        m_pending.append(data, size);
    }
    signal(lock);
}

void StreamByteSink::finish()
{
    std::unique_lock lock(m_mutex);
    if (m_state != State::open)
        return;
    m_state = State::finished;
    signal(lock);
}

void StreamByteSink::fail(const QString& why)
{
    std::unique_lock lock(m_mutex);
    if (m_state != State::open)
        return;
    m_state = State::failed;
    m_failure = why;
    m_pending.clear();
    signal(lock);
}

void StreamByteSink::setNotify(std::function<void()> notify)
{
    std::unique_lock lock(m_mutex);
    m_notify = std::move(notify);
    m_signalled = false;
    // What arrived before the reader came is announced now.
    if (!m_pending.isEmpty() || m_state != State::open)
        signal(lock);
}

QByteArray StreamByteSink::take()
{
    std::lock_guard lock(m_mutex);
    m_signalled = false;
    QByteArray bytes;
    bytes.swap(m_pending);
    return bytes;
}

StreamByteSink::State StreamByteSink::state() const
{
    std::lock_guard lock(m_mutex);
    return m_state;
}

QString StreamByteSink::failure() const
{
    std::lock_guard lock(m_mutex);
    return m_failure;
}

void StreamByteSink::drop()
{
    std::lock_guard lock(m_mutex);
    m_dropped = true;
    m_notify = nullptr;
    m_pending.clear();
}

void StreamByteSink::signal(std::unique_lock<std::mutex>& lock)
{
    // One notice until the reader takes: a burst of frames costs one post.
    if (m_signalled || !m_notify || m_dropped)
        return;
    m_signalled = true;
    auto notify = m_notify;
    // Unlocked first because the mutex is not recursive and the callback may call take; the copy
    // survives a concurrent drop.
    lock.unlock();
    notify();
}

} // namespace talvo
