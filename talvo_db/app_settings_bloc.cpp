/*
 * Keeps the current settings in memory for listeners and mirrors them as JSON text under one key
 * of the store. Construction publishes the defaults and queues load(), which later swaps in the
 * stored record unless an update came first. Updates go the other way, from memory to the store. A
 * shared liveness token lets queued calls and the suspended load notice that the object is gone.
 */
#include "talvo_db/app_settings_bloc.h"

#include "pemra_utils/async.h"

#include <QCoreApplication>
#include <QTimer>

#include <cstdio>

namespace talvo {

AppSettingsBloc::AppSettingsBloc(std::shared_ptr<KeyValueStore> store)
    : m_store(std::move(store))
{
    m_appSettings.add(AppSettings::defaults());
    std::weak_ptr<bool> alive = m_alive;
    QTimer::singleShot(0, [this, alive] {
        if (alive.lock())
            startDetached(load(), QStringLiteral("Loading app settings"));
    });
}

AppSettingsBloc::~AppSettingsBloc()
{
    *m_alive = false;
}

QCoro::Task<void> AppSettingsBloc::load()
{
    std::weak_ptr<bool> alive = m_alive;
    std::optional<QString> stored;
    std::exception_ptr failure;
    try {
        stored = co_await m_store->getString(QString::fromLatin1(kSettingsKey));
    } catch (...) {
        failure = std::current_exception();
    }
    // Destruction during the read releases the token, so no member may be touched before this
    // check.
    if (!alive.lock())
        co_return;
    m_loadFinished = true;
    // Resuming through the event loop lets this function publish the loaded record, or throw,
    // before a waiter continues. Emptying the list first means each handle is resumed at most
    // once.
    for (auto waiter : std::exchange(m_loadWaiters, {}))
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [waiter, guard = std::weak_ptr<bool>(m_alive)] {
                if (guard.lock())
                    waiter.resume();
            },
            Qt::QueuedConnection);
    if (failure)
        std::rethrow_exception(failure); // reported by startDetached; the defaults stay published
    // The stored text is left as it is when it cannot be read: only the next update replaces it.
    AppSettings loaded = stored ? AppSettings::fromJsonText(*stored) : AppSettings::defaults();
    // An update made while loading is newer than what was stored.
    if (m_updatedBeforeLoad)
        co_return;
    m_appSettings.add(std::move(loaded));
}

QCoro::Task<void> AppSettingsBloc::waitUntilLoaded()
{
    struct Awaiter {
        AppSettingsBloc* bloc;
        bool await_ready() const noexcept { return bloc->m_loadFinished; }
        void await_suspend(std::coroutine_handle<> handle) { bloc->m_loadWaiters.push_back(handle); }
        void await_resume() const noexcept { }
    };
    co_await Awaiter { this };
}

QCoro::Task<void> AppSettingsBloc::updateAppSettings(AppSettings settings)
{
    if (!m_loadFinished)
        m_updatedBeforeLoad = true;
    // Serialised before the next line moves the record away.
    const QString text = settings.toJsonText();
    m_appSettings.add(std::move(settings));
    co_await m_store->setString(QString::fromLatin1(kSettingsKey), text);
}

QCoro::Task<void> AppSettingsBloc::updateAppSettingsBuilder(std::function<AppSettings(const AppSettings&)> change)
{
    const auto& current = m_appSettings.value();
    if (!current)
        co_return;
    co_await updateAppSettings(change(*current));
}

} // namespace talvo
