#include "pemra_utils/secure_key_value_store.h"
#include "pemra_utils/tests/temp_home.h"
#include "testing/test_support.h"

#include <gtest/gtest.h>

#include <QDirIterator>

#include <QFile>
#include <cstdio>

using namespace talvo;
using talvo::testing::runTask;

// This executable runs with a session bus address that leads nowhere: no Secret Service is
// reachable, and the encrypted store must say so instead of keeping values anywhere else.
namespace {
template <typename Fn> QString failureOf(Fn fn)
{
    try {
        fn();
    } catch (const SecureStoreError& e) {
        return e.text();
    }
    return {};
}
} // namespace

TEST(SecureKeyValueStoreWithoutSecretService, EveryOperationFailsWithAClearError)
{
    SecureKeyValueStore store(QStringLiteral("talvo_app_credentials_v1"));
    const QString write = failureOf(
        [&] { runTask(store.setString(QStringLiteral("talvo_auth_session"), QStringLiteral("secret-token"))); });
    const QString read = failureOf([&] { runTask(store.getString(QStringLiteral("talvo_auth_session"))); });
    const QString remove = failureOf([&] { runTask(store.removeValue(QStringLiteral("talvo_auth_session"))); });

    EXPECT_TRUE(write.startsWith(
        QStringLiteral("Encrypted store: could not store \"talvo_app_credentials_v1.talvo_auth_session\": ")))
        << write.toStdString();
    EXPECT_TRUE(read.startsWith(QStringLiteral("Encrypted store: could not read "))) << read.toStdString();
    EXPECT_TRUE(remove.startsWith(QStringLiteral("Encrypted store: could not remove "))) << remove.toStdString();
    std::printf("encrypted store error: %s\n", qPrintable(write));
    // The value never reaches an error text.
    EXPECT_FALSE(write.contains(QStringLiteral("secret-token")));

    // And it was not kept in a plaintext file either.
    QDirIterator files(talvo::testing::temporaryHome(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        QFile f(files.next());
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_FALSE(f.readAll().contains("secret-token")) << f.fileName().toStdString();
    }
}
