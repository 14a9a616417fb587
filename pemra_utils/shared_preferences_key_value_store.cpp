#include "shared_preferences_key_value_store.h"

#include "error.h"

#include <QSettings>

namespace talvo {

namespace {
QString statusText(QSettings::Status status)
{
    switch (status) {
    case QSettings::AccessError:
        return QStringLiteral("the settings file could not be written");
    case QSettings::FormatError:
        return QStringLiteral("the settings file is malformed");
    case QSettings::NoError:
        break;
    }
    return QStringLiteral("unknown settings error");
}
} // namespace

SharedPreferencesKeyValueStore::SharedPreferencesKeyValueStore(std::optional<QString> prefix)
    : m_prefix(std::move(prefix))
    , m_settings(std::make_unique<QSettings>(
          QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Talvo"), QStringLiteral("Talvo")))
{
}

SharedPreferencesKeyValueStore::SharedPreferencesKeyValueStore(
    std::optional<QString> prefix, const QString& settingsFile)
    : m_prefix(std::move(prefix))
    , m_settings(std::make_unique<QSettings>(settingsFile, QSettings::IniFormat))
{
}

SharedPreferencesKeyValueStore::~SharedPreferencesKeyValueStore() = default;

QString SharedPreferencesKeyValueStore::fullKey(const QString& key) const
{
    return m_prefix ? *m_prefix + QLatin1Char('.') + key : key;
}

QString SharedPreferencesKeyValueStore::fileName() const
{
    return m_settings->fileName();
}

void SharedPreferencesKeyValueStore::syncOrThrow(const QString& action, const QString& key)
{
    m_settings->sync();
    if (m_settings->status() != QSettings::NoError)
        throw Error(QStringLiteral("Could not %1 \"%2\" in %3: %4")
                        .arg(action, key, m_settings->fileName(), statusText(m_settings->status())));
}

QCoro::Task<std::optional<QString>> SharedPreferencesKeyValueStore::getString(QString key)
{
    const QString full = fullKey(key);
    // Picks up changes another process wrote since the last read.
    m_settings->sync();
    if (m_settings->status() == QSettings::FormatError)
        throw Error(QStringLiteral("Could not read \"%1\" from %2: %3")
                        .arg(full, m_settings->fileName(), statusText(QSettings::FormatError)));
    const QVariant value = m_settings->value(full);
    if (!value.isValid())
        co_return std::nullopt;
    co_return value.toString();
}

QCoro::Task<void> SharedPreferencesKeyValueStore::setString(QString key, QString value)
{
    const QString full = fullKey(key);
    m_settings->setValue(full, value);
    syncOrThrow(QStringLiteral("store"), full);
    co_return;
}

QCoro::Task<void> SharedPreferencesKeyValueStore::removeValue(QString key)
{
    const QString full = fullKey(key);
    m_settings->remove(full);
    syncOrThrow(QStringLiteral("remove"), full);
    co_return;
}

} // namespace talvo
