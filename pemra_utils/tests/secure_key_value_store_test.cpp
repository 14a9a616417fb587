/*
 * Takes one session value through storing, reading, replacing and removing in a real Secret
 * Service. A separate lookup helper and a second store instance confirm that the value is in the
 * keyring and not just in the first object.
 */
#include "testing/secret_service_lookup.h"
#include "pemra_utils/secure_key_value_store.h"
#include "pemra_utils/tests/temp_home.h"
#include "testing/test_support.h"

#include <gtest/gtest.h>

using namespace talvo;
using talvo::testing::runTask;
using talvo::testing::secretToolLookup;
using talvo::testing::uniqueStorePrefix;

// Runs against the Secret Service of the test keyring (scripts/test-env).
TEST(SecureKeyValueStore, StoresTheValueUnderServiceTalvoAndTheFullKey)
{
    // Keyring items outlive the process, so a fresh prefix keeps this run apart from items left by
    // others.
    const QString prefix = uniqueStorePrefix();
    SecureKeyValueStore store(prefix);
    EXPECT_EQ(store.fullKey(QStringLiteral("talvo_auth_session")), prefix + QStringLiteral(".talvo_auth_session"));

    // Quotes and a non-ASCII letter are included so that a fault in escaping or encoding would
    // show.
    const QString session
        = QStringLiteral("{\"id\":\"s1\",\"token\":\"tök\",\"expiresAt\":\"2030-01-01T00:00:00.000Z\"}");
    runTask(store.setString(QStringLiteral("talvo_auth_session"), session));

    EXPECT_EQ(runTask(store.getString(QStringLiteral("talvo_auth_session"))), session);
    EXPECT_EQ(secretToolLookup(prefix + QStringLiteral(".talvo_auth_session")), session);

    // A second instance (a restart) reads the same item.
    SecureKeyValueStore again(prefix);
    EXPECT_EQ(runTask(again.getString(QStringLiteral("talvo_auth_session"))), session);

    runTask(store.setString(QStringLiteral("talvo_auth_session"), QStringLiteral("replaced")));
    // The second instance has already read the old value, so this also shows that it does not keep
    // serving it.
    EXPECT_EQ(runTask(again.getString(QStringLiteral("talvo_auth_session"))), QStringLiteral("replaced"));

    runTask(store.removeValue(QStringLiteral("talvo_auth_session")));
    EXPECT_EQ(runTask(store.getString(QStringLiteral("talvo_auth_session"))), std::nullopt);
    EXPECT_TRUE(secretToolLookup(prefix + QStringLiteral(".talvo_auth_session")).isEmpty());
    // Removing a key that is already gone is not an error.
    EXPECT_NO_THROW(runTask(store.removeValue(QStringLiteral("talvo_auth_session"))));
}
