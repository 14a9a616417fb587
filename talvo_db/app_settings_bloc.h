#pragma once

#include "talvo_db/app_settings.h"
#include "pemra_utils/bloc.h"
#include "pemra_utils/data_subject.h"
#include "pemra_utils/key_value_store.h"

#include <QCoro/QCoroTask>

#include <coroutine>
#include <vector>

#include <functional>
#include <memory>
#include <optional>

namespace talvo {

// Loads the settings record from the plain settings store, publishes it, writes back every change.
// Listeners see: defaults, then the loaded record, then one value per update.
class AppSettingsBloc : public ProvidedBloc<AppSettingsBloc> {
public:
    static constexpr const char* kStoreName = "talvo_app_settings_v1";
    static constexpr const char* kSettingsKey = "app_settings";

    // Publishes the defaults at once and starts loading on the next turn of the event loop, so
    // that whoever subscribes right after construction sees the defaults first.
    explicit AppSettingsBloc(std::shared_ptr<KeyValueStore> store);
    ~AppSettingsBloc() override;

    DataSubject<std::optional<AppSettings>>& appSettings() { return m_appSettings; }
    const std::optional<AppSettings>& current() const { return m_appSettings.value(); }

    // Publishes first, stores second; a failed write leaves the new record published and reaches the caller.
    QCoro::Task<void> updateAppSettings(AppSettings settings);
    // Applies `change` to the current record; does nothing while there is none.
    QCoro::Task<void> updateAppSettingsBuilder(std::function<AppSettings(const AppSettings&)> change);

    // True once the stored record was read (or reading failed and was reported).
    bool loadFinished() const { return m_loadFinished; }
    // Completes once loadFinished() is true: what the start-up must know before it clears the history.
    QCoro::Task<void> waitUntilLoaded();

private:
    QCoro::Task<void> load();

    std::shared_ptr<KeyValueStore> m_store;
    DataSubject<std::optional<AppSettings>> m_appSettings { std::nullopt };
    bool m_updatedBeforeLoad = false;
    bool m_loadFinished = false;
    std::vector<std::coroutine_handle<>> m_loadWaiters;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace talvo
