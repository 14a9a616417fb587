/*
 * Checks that a session survives in the secret store between runs and that an old plain session is
 * moved there. Controllers and stores are used as the application uses them; secretToolLookup
 * reads the moved entry back independently of the store class.
 */
#include "pemra_auth/legacy_session_move.h"
#include "pemra_auth/pemra_auth_api_controller.h"
#include "testing/secret_service_lookup.h"
#include "pemra_utils/secure_key_value_store.h"
#include "pemra_utils/shared_preferences_key_value_store.h"
#include "testing/test_support.h"

#include <gtest/gtest.h>

using namespace talvo;
using talvo::testing::runTask;
using talvo::testing::secretToolLookup;
using talvo::testing::uniqueStorePrefix;
using talvo::testing::waitUntil;

TEST(SessionInTheKeyring, IsStoredReadBackByANewRunAndRemoved)
{
    SecureKeyValueStore store(QStringLiteral("talvo_app_credentials_v1"));
    const QString key = QStringLiteral("talvo_auth_session");
    // The name and key are fixed, so an entry left by an earlier run would make the first
    // controller start with a session.
    runTask(store.removeValue(key));
    const QUrl unused("http://127.0.0.1:1/auth");
    const AuthSession session { "sid-k", "tok-k", QDateTime(QDate(2099, 1, 2), QTime(3, 4, 5, 6), Qt::UTC) };
    {
        PemraAuthApiController controller(unused, store);
        ASSERT_TRUE(waitUntil([&] { return controller.session().value().has_value(); }));
        EXPECT_EQ(controller.currentSession(), std::nullopt);
        runTask(controller.setSession(session));
    }
    EXPECT_EQ(runTask(store.getString(key)), session.encode());

    // The first controller is gone by now, so this one can only know the session from the store.
    PemraAuthApiController nextRun(unused, store);
    ASSERT_TRUE(waitUntil([&] { return nextRun.session().value().has_value(); }));
    ASSERT_EQ(nextRun.currentSession(), session);
    EXPECT_EQ(nextRun.currentSession()->expiresAt.timeSpec(), Qt::UTC);

    runTask(nextRun.removeSession());
    EXPECT_EQ(runTask(store.getString(key)), std::nullopt);
}

TEST(SecureKeyValueStore, ALegacyPlainSessionMovesIntoTheSecretService)
{
    // A prefix of its own keeps the entries apart from other runs.
    const QString prefix = uniqueStorePrefix();
    SecureKeyValueStore encrypted(prefix);
    SharedPreferencesKeyValueStore plain(prefix);
    runTask(plain.setString(QStringLiteral("talvo_auth_session"), QStringLiteral("legacy")));

    runTask(moveLegacySession(encrypted, plain));

    EXPECT_EQ(secretToolLookup(prefix + QStringLiteral(".talvo_auth_session")), QStringLiteral("legacy"));
    // Moving includes deleting the plain copy, so the secret isn't left readable there.
    EXPECT_EQ(runTask(plain.getString(QStringLiteral("talvo_auth_session"))), std::nullopt);
    runTask(encrypted.removeValue(QStringLiteral("talvo_auth_session")));
}
