/*
 * Checks the one-time move of a saved session from the plain store to the encrypted one. Two
 * recording stores write into the same journal, so a test can compare the exact order of calls
 * across both as well as the values left behind. The main rule is that the plain copy goes only
 * after the encrypted write has succeeded.
 */
#include "error.h"
#include "legacy_session_move.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <QStringList>

#include <map>

using namespace talvo;
using talvo::testing::runTask;

namespace {
// Records every call in one shared journal so the order across both stores shows.
class RecordingStore : public KeyValueStore {
public:
    RecordingStore(QString name, QStringList& journal)
        : m_name(std::move(name))
        , m_journal(journal)
    {
    }
    // Open to the tests, which fill and inspect it directly so that their own access leaves no
    // trace in the journal.
    std::map<QString, QString> values;
    bool failWrites = false;

    QCoro::Task<std::optional<QString>> getString(QString key) override
    {
        m_journal << m_name + QStringLiteral(".get ") + key;
        auto it = values.find(key);
        co_return it == values.end() ? std::nullopt : std::optional<QString>(it->second);
    }
    QCoro::Task<void> setString(QString key, QString value) override
    {
        // Recorded before the possible throw, so a failed write still appears in the journal.
        m_journal << m_name + QStringLiteral(".set ") + key + QLatin1Char('=') + value;
        if (failWrites)
            throw Error(QStringLiteral("no secret service"));
        values[key] = value;
        co_return;
    }
    QCoro::Task<void> removeValue(QString key) override
    {
        m_journal << m_name + QStringLiteral(".remove ") + key;
        values.erase(key);
        co_return;
    }

private:
    QString m_name;
    // A reference, so the journal must be declared before the stores and outlive them.
    QStringList& m_journal;
};

const QString kKey = QStringLiteral("talvo_auth_session");
} // namespace

TEST(LegacySessionMove, CopiesThePlainSessionUnchangedThenRemovesIt)
{
    QStringList journal;
    RecordingStore encrypted(QStringLiteral("encrypted"), journal);
    RecordingStore plain(QStringLiteral("plain"), journal);
    // The expiry lies in the past on purpose: the session is copied as it stands, without being
    // judged or rewritten.
    plain.values[kKey] = QStringLiteral("{\"id\":\"1\",\"expiresAt\":\"2000-01-01T00:00:00.000Z\"}");

    runTask(moveLegacySession(encrypted, plain));

    // The removal comes last, so at each step at least one store holds the session.
    EXPECT_EQ(journal,
        QStringList(
            { QStringLiteral("encrypted.get talvo_auth_session"), QStringLiteral("plain.get talvo_auth_session"),
                QStringLiteral(
                    "encrypted.set talvo_auth_session={\"id\":\"1\",\"expiresAt\":\"2000-01-01T00:00:00.000Z\"}"),
                QStringLiteral("plain.remove talvo_auth_session") }));
    EXPECT_TRUE(plain.values.empty());
}

TEST(LegacySessionMove, AnEncryptedSessionWinsAndThePlainStoreIsNotLookedAt)
{
    QStringList journal;
    RecordingStore encrypted(QStringLiteral("encrypted"), journal);
    RecordingStore plain(QStringLiteral("plain"), journal);
    encrypted.values[kKey] = QStringLiteral("new");
    plain.values[kKey] = QStringLiteral("old");

    runTask(moveLegacySession(encrypted, plain));

    // One entry means that the move stopped after finding the encrypted session; the old plain
    // value is neither read nor removed.
    EXPECT_EQ(journal, QStringList { QStringLiteral("encrypted.get talvo_auth_session") });
    EXPECT_EQ(encrypted.values[kKey], QStringLiteral("new"));
    EXPECT_EQ(plain.values[kKey], QStringLiteral("old"));
}

TEST(LegacySessionMove, NothingAnywhereWritesNothing)
{
    QStringList journal;
    RecordingStore encrypted(QStringLiteral("encrypted"), journal);
    RecordingStore plain(QStringLiteral("plain"), journal);
    runTask(moveLegacySession(encrypted, plain));
    // One read in each store and nothing more: no write and no removal.
    EXPECT_EQ(journal.size(), 2);
}

TEST(LegacySessionMove, AFailedEncryptedWriteKeepsThePlainSessionAndReachesTheCaller)
{
    QStringList journal;
    RecordingStore encrypted(QStringLiteral("encrypted"), journal);
    RecordingStore plain(QStringLiteral("plain"), journal);
    plain.values[kKey] = QStringLiteral("s");
    encrypted.failWrites = true;

    EXPECT_THROW(runTask(moveLegacySession(encrypted, plain)), Error);
    // The session must survive a failed move, so that it is not lost and a later attempt can still
    // find it.
    EXPECT_EQ(plain.values[kKey], QStringLiteral("s"));
    EXPECT_FALSE(journal.contains(QStringLiteral("plain.remove talvo_auth_session")));
}
