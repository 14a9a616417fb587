#pragma once

#include "pemra_utils/error.h"
#include "pemra_utils/key_value_store.h"

#include <QMap>
#include <QStringList>

namespace talvo::testing {

// An in-memory KeyValueStore for tests and gallery pictures. failReads/failWrites make calls fail like
// a locked keyring; with a journal, every call is written to it under the store's name, so the order of
// calls across several stores shows.
class FakeKeyValueStore : public KeyValueStore {
public:
    FakeKeyValueStore() = default;
    FakeKeyValueStore(QString name, QStringList& journal)
        : m_name(std::move(name))
        , m_journal(&journal)
    {
    }

    QMap<QString, QString> values;
    bool failWrites = false;
    bool failReads = false;
    int writes = 0;

    QCoro::Task<std::optional<QString>> getString(QString key) override
    {
        note(QStringLiteral(".get ") + key);
        if (failReads)
            throw Error(QStringLiteral("store unavailable"));
        if (!values.contains(key))
            co_return std::nullopt;
        co_return values.value(key);
    }
    QCoro::Task<void> setString(QString key, QString value) override
    {
        note(QStringLiteral(".set ") + key + QLatin1Char('=') + value);
        if (failWrites)
            throw Error(QStringLiteral("store unavailable"));
        ++writes;
        values.insert(key, value);
        co_return;
    }
    QCoro::Task<void> removeValue(QString key) override
    {
        note(QStringLiteral(".remove ") + key);
        if (failWrites)
            throw Error(QStringLiteral("store unavailable"));
        values.remove(key);
        co_return;
    }

private:
    void note(const QString& call)
    {
        if (m_journal)
            *m_journal << m_name + call;
    }

    QString m_name;
    QStringList* m_journal = nullptr;
};

} // namespace talvo::testing
