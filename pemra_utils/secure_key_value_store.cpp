/*
 * Reads, writes and deletes text entries in the system keychain. Each operation sets up one
 * QtKeychain job under the full key, lets finish() start it and wait, then inspects the job's
 * error and throws a SecureStoreError through failure().
 */
#include "pemra_utils/secure_key_value_store.h"

#include <QCoroSignal>
#include <qt6keychain/keychain.h>

#include <memory>

namespace talvo {

namespace {
// Awaits a started job; the job is owned here so it outlives the wait.
QCoro::Task<void> finish(QKeychain::Job& job)
{
    // The callers hold the job in a unique_ptr and read its error and text after the wait;
    // self-deletion would leave them a dangling pointer and a second delete.
    job.setAutoDelete(false);
    // With no keychain available the job must fail instead of storing the value unencrypted.
    job.setInsecureFallback(false);
    // A backend may report at once from start(); catch that before waiting for the signal.
    bool done = false;
    const auto connection = QObject::connect(&job, &QKeychain::Job::finished, &job, [&done] { done = true; });
    job.start();
    if (!done)
        co_await qCoro(&job, &QKeychain::Job::finished);
    // The slot writes to a local variable, so it must not stay connected once this coroutine ends.
    QObject::disconnect(connection);
}

SecureStoreError failure(const QString& action, const QString& key, const QKeychain::Job& job)
{
    // Names the full key but never the value, so secrets stay out of logs.
    return SecureStoreError(
        QStringLiteral("Encrypted store: could not %1 \"%2\": %3").arg(action, key, job.errorString()));
}
} // namespace

SecureKeyValueStore::SecureKeyValueStore(QString prefix, QString service)
    : m_prefix(std::move(prefix))
    , m_service(std::move(service))
{
}

QString SecureKeyValueStore::fullKey(const QString& key) const
{
    // Prefix "auth" and key "token" give "auth.token"; an empty prefix still leaves the leading
    // dot.
    return m_prefix + QLatin1Char('.') + key;
}

QCoro::Task<std::optional<QString>> SecureKeyValueStore::getString(QString key)
{
    const QString full = fullKey(key);
    auto job = std::make_unique<QKeychain::ReadPasswordJob>(m_service);
    job->setKey(full);
    co_await finish(*job);
    // A missing entry is a normal answer, distinct from a stored empty string.
    if (job->error() == QKeychain::EntryNotFound)
        co_return std::nullopt;
    if (job->error() != QKeychain::NoError)
        throw failure(QStringLiteral("read"), full, *job);
    co_return job->textData();
}

QCoro::Task<void> SecureKeyValueStore::setString(QString key, QString value)
{
    const QString full = fullKey(key);
    auto job = std::make_unique<QKeychain::WritePasswordJob>(m_service);
    job->setKey(full);
    job->setTextData(value);
    co_await finish(*job);
    if (job->error() != QKeychain::NoError)
        throw failure(QStringLiteral("store"), full, *job);
}

QCoro::Task<void> SecureKeyValueStore::removeValue(QString key)
{
    const QString full = fullKey(key);
    auto job = std::make_unique<QKeychain::DeletePasswordJob>(m_service);
    job->setKey(full);
    co_await finish(*job);
    // Removing a missing key is not an error.
    if (job->error() != QKeychain::NoError && job->error() != QKeychain::EntryNotFound)
        throw failure(QStringLiteral("remove"), full, *job);
}

} // namespace talvo
