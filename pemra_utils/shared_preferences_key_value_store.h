#pragma once

#include "pemra_utils/key_value_store.h"

#include <QString>

#include <memory>
#include <optional>

class QSettings;

namespace talvo {

// The plain per-user store: QSettings in INI format, user scope, organisation and application "Talvo"
// (on Linux ~/.config/Talvo/Talvo.ini). Every write is synced to disk before it completes.
class SharedPreferencesKeyValueStore : public KeyValueStore {
public:
    explicit SharedPreferencesKeyValueStore(std::optional<QString> prefix = std::nullopt);
    // Tests and tools point the store at an explicit INI file.
    SharedPreferencesKeyValueStore(std::optional<QString> prefix, const QString& settingsFile);
    ~SharedPreferencesKeyValueStore() override;

    const std::optional<QString>& prefix() const { return m_prefix; }
    // prefix + "." + key with a prefix, the key unchanged without one.
    QString fullKey(const QString& key) const;
    QString fileName() const;

    QCoro::Task<std::optional<QString>> getString(QString key) override;
    QCoro::Task<void> setString(QString key, QString value) override;
    QCoro::Task<void> removeValue(QString key) override;

private:
    void forgetEarlierFailure();
    void syncOrThrow(const QString& action, const QString& key);
    std::unique_ptr<QSettings> openSettings() const;

    std::optional<QString> m_prefix;
    std::optional<QString> m_settingsFile; // absent: the user's standard settings file
    std::unique_ptr<QSettings> m_settings;
};

} // namespace talvo
