#include "pemra_utils/shared_preferences_key_value_store.h"

#include "pemra_utils/error.h"

#include <QSettings>

#include <cstdio>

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
    , m_settings(openSettings())
{
}

SharedPreferencesKeyValueStore::SharedPreferencesKeyValueStore(
    std::optional<QString> prefix, const QString& settingsFile)
    : m_prefix(std::move(prefix))
    , m_settingsFile(settingsFile)
    , m_settings(openSettings())
{
}

std::unique_ptr<QSettings> SharedPreferencesKeyValueStore::openSettings() const
{
    if (m_settingsFile)
        return std::make_unique<QSettings>(*m_settingsFile, QSettings::IniFormat);
    return std::make_unique<QSettings>(
        QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Talvo"), QStringLiteral("Talvo"));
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

void SharedPreferencesKeyValueStore::forgetEarlierFailure()
{
    // QSettings keeps its first error (even one from reading the file when it was made) for the rest
    // of its life, so one failed write would fail every later one: a fresh object forgets it.
    if (m_settings->status() != QSettings::NoError)
        m_settings = openSettings();
}

void SharedPreferencesKeyValueStore::syncOrThrow(const QString& action, const QString& key)
{
    m_settings->sync();
    const QSettings::Status status = m_settings->status();
    if (status == QSettings::NoError)
        return;
    // A malformed line elsewhere in the file is reported as a format error, yet the file was written.
    if (status == QSettings::FormatError) {
        std::fprintf(stdout, "The settings file %s has malformed lines; they are ignored\n",
            m_settings->fileName().toUtf8().constData());
        std::fflush(stdout);
        return;
    }
    throw Error(
        QStringLiteral("Could not %1 \"%2\" in %3: %4").arg(action, key, m_settings->fileName(), statusText(status)));
}

QCoro::Task<std::optional<QString>> SharedPreferencesKeyValueStore::getString(QString key)
{
    const QString full = fullKey(key);
    forgetEarlierFailure();
    // Picks up changes another process wrote since the last read.
    m_settings->sync();
    // A malformed line elsewhere in the file leaves the well-formed keys readable: they are used.
    const QVariant value = m_settings->value(full);
    if (!value.isValid())
        co_return std::nullopt;
    co_return value.toString();
}

QCoro::Task<void> SharedPreferencesKeyValueStore::setString(QString key, QString value)
{
    const QString full = fullKey(key);
    forgetEarlierFailure();
    m_settings->setValue(full, value);
    syncOrThrow(QStringLiteral("store"), full);
    co_return;
}

QCoro::Task<void> SharedPreferencesKeyValueStore::removeValue(QString key)
{
    const QString full = fullKey(key);
    forgetEarlierFailure();
    m_settings->remove(full);
    syncOrThrow(QStringLiteral("remove"), full);
    co_return;
}

} // namespace talvo
