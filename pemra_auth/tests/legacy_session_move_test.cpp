/*
 * Tests moveLegacySession with two fake stores, one encrypted and one plain. Both write their
 * calls to the same journal, so the tests can check the order of calls across the stores and also
 * that a call did not happen.
 */
#include "testing/fakes/fake_key_value_store.h"
#include "pemra_utils/error.h"
#include "pemra_auth/legacy_session_move.h"
#include "testing/test_support.h"

#include <gtest/gtest.h>

#include <QStringList>

#include <map>

using namespace talvo;
using talvo::testing::FakeKeyValueStore;
using talvo::testing::runTask;

namespace {
const QString kKey = QStringLiteral("talvo_auth_session");
} // namespace

// The session expired in 2000 and is moved all the same: the text is copied without regard to its
// expiry. In the journal the remove comes after the set, so the session is in at least one store
// throughout.
TEST(LegacySessionMove, CopiesThePlainSessionUnchangedThenRemovesIt)
{
    QStringList journal;
    FakeKeyValueStore encrypted(QStringLiteral("encrypted"), journal);
    FakeKeyValueStore plain(QStringLiteral("plain"), journal);
    plain.values[kKey] = QStringLiteral("{\"id\":\"1\",\"expiresAt\":\"2000-01-01T00:00:00.000Z\"}");

    runTask(moveLegacySession(encrypted, plain));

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
    FakeKeyValueStore encrypted(QStringLiteral("encrypted"), journal);
    FakeKeyValueStore plain(QStringLiteral("plain"), journal);
    encrypted.values[kKey] = QStringLiteral("new");
    plain.values[kKey] = QStringLiteral("old");

    runTask(moveLegacySession(encrypted, plain));

    EXPECT_EQ(journal, QStringList { QStringLiteral("encrypted.get talvo_auth_session") });
    EXPECT_EQ(encrypted.values[kKey], QStringLiteral("new"));
    EXPECT_EQ(plain.values[kKey], QStringLiteral("old"));
}

TEST(LegacySessionMove, NothingAnywhereWritesNothing)
{
    QStringList journal;
    FakeKeyValueStore encrypted(QStringLiteral("encrypted"), journal);
    FakeKeyValueStore plain(QStringLiteral("plain"), journal);
    runTask(moveLegacySession(encrypted, plain));
    // The two entries are the reads, one per store; a set or remove would make it longer.
    EXPECT_EQ(journal.size(), 2);
}

// The write error must end the move before the plain copy is removed, as that copy is then the
// only one left.
TEST(LegacySessionMove, AFailedEncryptedWriteKeepsThePlainSessionAndReachesTheCaller)
{
    QStringList journal;
    FakeKeyValueStore encrypted(QStringLiteral("encrypted"), journal);
    FakeKeyValueStore plain(QStringLiteral("plain"), journal);
    plain.values[kKey] = QStringLiteral("s");
    encrypted.failWrites = true;

    EXPECT_THROW(runTask(moveLegacySession(encrypted, plain)), Error);
    EXPECT_EQ(plain.values[kKey], QStringLiteral("s"));
    EXPECT_FALSE(journal.contains(QStringLiteral("plain.remove talvo_auth_session")));
}
