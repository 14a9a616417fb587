/*
 * Keeps key-value pairs in a map so that tests can use a KeyValueStore without a keyring. The
 * values and the two failure switches are public, so a test can seed, inspect or break the store
 * between calls.
 */
#pragma once

#include "error.h"
#include "key_value_store.h"

#include <QMap>

namespace talvo::testing {

// An in-memory KeyValueStore; failWrites makes every write fail like a locked keyring would.
class MemoryKeyValueStore : public KeyValueStore {
public:
    QMap<QString, QString> values;
    bool failWrites = false;
    bool failReads = false;

    QCoro::Task<std::optional<QString>> getString(QString key) override
    {
        // Thrown inside a coroutine, so the error travels in the returned task and surfaces when
        // that is awaited.
        if (failReads)
            throw Error(QStringLiteral("store unavailable"));
        if (!values.contains(key))
            co_return std::nullopt;
        co_return values.value(key);
    }
    QCoro::Task<void> setString(QString key, QString value) override
    {
        if (failWrites)
            throw Error(QStringLiteral("store unavailable"));
        values.insert(key, value);
        co_return;
    }
    QCoro::Task<void> removeValue(QString key) override
    {
        if (failWrites)
            throw Error(QStringLiteral("store unavailable"));
        values.remove(key);
        co_return;
    }
};

} // namespace talvo::testing
