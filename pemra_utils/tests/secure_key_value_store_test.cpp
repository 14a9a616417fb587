#include "legacy_session_move.h"
#include "secure_key_value_store.h"
#include "shared_preferences_key_value_store.h"
#include "temp_home.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QUuid>

using namespace talvo;
using talvo::testing::runTask;

// Runs against the Secret Service of the test keyring (scripts/test-env).
namespace {
// Each run uses its own prefix so leftovers of an earlier run never match.
QString uniquePrefix()
{
    return QStringLiteral("talvo_test_") + QUuid::createUuid().toString(QUuid::Id128);
}

// What the Secret Service itself holds for a full key, asked through libsecret's command line tool.
QString secretToolLookup(const QString& fullKey)
{
    QProcess tool;
    tool.start(QStringLiteral("secret-tool"),
        { QStringLiteral("lookup"), QStringLiteral("server"), QStringLiteral("Talvo"), QStringLiteral("user"),
            fullKey });
    tool.waitForFinished(10000);
    return QString::fromUtf8(tool.readAllStandardOutput());
}
} // namespace

TEST(SecureKeyValueStore, StoresTheValueUnderServiceTalvoAndTheFullKey)
{
    const QString prefix = uniquePrefix();
    SecureKeyValueStore store(prefix);
    EXPECT_EQ(store.fullKey(QStringLiteral("talvo_auth_session")), prefix + QStringLiteral(".talvo_auth_session"));

    const QString session
        = QStringLiteral("{\"id\":\"s1\",\"token\":\"tök\",\"expiresAt\":\"2030-01-01T00:00:00.000Z\"}");
    runTask(store.setString(QStringLiteral("talvo_auth_session"), session));

    EXPECT_EQ(runTask(store.getString(QStringLiteral("talvo_auth_session"))), session);
    EXPECT_EQ(secretToolLookup(prefix + QStringLiteral(".talvo_auth_session")), session);

    // A second instance (a restart) reads the same item.
    SecureKeyValueStore again(prefix);
    EXPECT_EQ(runTask(again.getString(QStringLiteral("talvo_auth_session"))), session);

    runTask(store.setString(QStringLiteral("talvo_auth_session"), QStringLiteral("replaced")));
    EXPECT_EQ(runTask(again.getString(QStringLiteral("talvo_auth_session"))), QStringLiteral("replaced"));

    runTask(store.removeValue(QStringLiteral("talvo_auth_session")));
    EXPECT_EQ(runTask(store.getString(QStringLiteral("talvo_auth_session"))), std::nullopt);
    EXPECT_TRUE(secretToolLookup(prefix + QStringLiteral(".talvo_auth_session")).isEmpty());
    EXPECT_NO_THROW(runTask(store.removeValue(QStringLiteral("talvo_auth_session"))));
}

TEST(SecureKeyValueStore, ALegacyPlainSessionMovesIntoTheSecretService)
{
    const QString prefix = uniquePrefix();
    SecureKeyValueStore encrypted(prefix);
    SharedPreferencesKeyValueStore plain(prefix);
    runTask(plain.setString(QStringLiteral("talvo_auth_session"), QStringLiteral("legacy")));

    runTask(moveLegacySession(encrypted, plain));

    EXPECT_EQ(secretToolLookup(prefix + QStringLiteral(".talvo_auth_session")), QStringLiteral("legacy"));
    EXPECT_EQ(runTask(plain.getString(QStringLiteral("talvo_auth_session"))), std::nullopt);
    runTask(encrypted.removeValue(QStringLiteral("talvo_auth_session")));
}
