#pragma once

#include "pemra_utils/error.h"
#include "pemra_utils/key_value_store.h"

#include <QString>

#include <optional>

namespace talvo {

// The encrypted store could not be reached or refused the operation. There is no plaintext fallback.
class SecureStoreError : public Error {
public:
    using Error::Error;
};

// The encrypted per-user store: QtKeychain (Secret Service on Linux, Credential Manager on Windows),
// service "Talvo", one item per full key prefix + "." + key.
class SecureKeyValueStore : public KeyValueStore {
public:
    explicit SecureKeyValueStore(QString prefix, QString service = QStringLiteral("Talvo"));

    const QString& prefix() const { return m_prefix; }
    const QString& service() const { return m_service; }
    QString fullKey(const QString& key) const;

    QCoro::Task<std::optional<QString>> getString(QString key) override;
    QCoro::Task<void> setString(QString key, QString value) override;
    QCoro::Task<void> removeValue(QString key) override;

private:
    QString m_prefix;
    QString m_service;
};

} // namespace talvo
