#include "error.h"
#include "shared_preferences_key_value_store.h"
#include "temp_home.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QSettings>

using namespace talvo;
using talvo::testing::runTask;

namespace {
class SharedPreferencesStoreTest : public ::testing::Test {
protected:
    void SetUp() override { QFile::remove(iniFile()); }
    static QString iniFile() { return talvo::testing::temporaryHome() + QStringLiteral("/.config/Talvo/Talvo.ini"); }
    // What another process would find in the file.
    static QVariant onDisk(const QString& fullKey)
    {
        QSettings raw(iniFile(), QSettings::IniFormat);
        return raw.value(fullKey);
    }
};
} // namespace

TEST_F(SharedPreferencesStoreTest, WritesThroughToTheUserIniFileUnderTheFullKey)
{
    SharedPreferencesKeyValueStore settings(QStringLiteral("talvo_app_settings_v1"));
    SharedPreferencesKeyValueStore plain;
    EXPECT_EQ(settings.fileName(), iniFile());

    runTask(settings.setString(QStringLiteral("app_settings"), QStringLiteral("{\"a\":1}")));
    runTask(plain.setString(QStringLiteral("loose"), QStringLiteral("x")));

    // Synced before the write completed: a crash right now would lose nothing.
    EXPECT_EQ(onDisk(QStringLiteral("talvo_app_settings_v1.app_settings")).toString(), QStringLiteral("{\"a\":1}"));
    EXPECT_EQ(onDisk(QStringLiteral("loose")).toString(), QStringLiteral("x"));
    EXPECT_FALSE(onDisk(QStringLiteral("app_settings")).isValid());

    EXPECT_EQ(runTask(settings.getString(QStringLiteral("app_settings"))), QStringLiteral("{\"a\":1}"));
    EXPECT_EQ(
        runTask(plain.getString(QStringLiteral("talvo_app_settings_v1.app_settings"))), QStringLiteral("{\"a\":1}"));
    EXPECT_EQ(runTask(settings.getString(QStringLiteral("missing"))), std::nullopt);
}

TEST_F(SharedPreferencesStoreTest, KeepsAnyTextExactlyAndAcrossInstances)
{
    const QStringList values {
        QStringLiteral("{\"theme_mode\":\"system\",\"hotkeys\":[8589934855],\"input_device_id\":null}"),
        QStringLiteral("a, b, c"),
        QStringLiteral("@Variant(not really)"),
        QStringLiteral("line one\nline two\t\"quoted\" \\ back;semi=colon"),
        QStringLiteral("Grüße, 日本語 🎙"),
        QString(),
    };
    for (const QString& value : values) {
        {
            SharedPreferencesKeyValueStore writer(QStringLiteral("p"));
            runTask(writer.setString(QStringLiteral("k"), value));
        }
        SharedPreferencesKeyValueStore reader(QStringLiteral("p"), iniFile());
        const auto read = runTask(reader.getString(QStringLiteral("k")));
        ASSERT_TRUE(read.has_value()) << value.toStdString();
        EXPECT_EQ(*read, value);
        EXPECT_EQ(onDisk(QStringLiteral("p.k")).toString(), value);
    }
}

TEST_F(SharedPreferencesStoreTest, RemoveDeletesTheValueAndAMissingKeyIsNoError)
{
    SharedPreferencesKeyValueStore store(QStringLiteral("talvo_app_credentials_v1"));
    runTask(store.setString(QStringLiteral("talvo_auth_session"), QStringLiteral("s")));
    runTask(store.removeValue(QStringLiteral("talvo_auth_session")));
    EXPECT_EQ(runTask(store.getString(QStringLiteral("talvo_auth_session"))), std::nullopt);
    EXPECT_FALSE(onDisk(QStringLiteral("talvo_app_credentials_v1.talvo_auth_session")).isValid());
    EXPECT_NO_THROW(runTask(store.removeValue(QStringLiteral("never_there"))));
}

TEST_F(SharedPreferencesStoreTest, AWriteThatCannotReachTheDiskFailsWithAClearError)
{
    // A plain file where the folder should be: the settings file cannot be created.
    const QString blocker = talvo::testing::temporaryHome() + QStringLiteral("/blocker");
    QFile file(blocker);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    SharedPreferencesKeyValueStore store(QStringLiteral("p"), blocker + QStringLiteral("/Talvo.ini"));
    try {
        runTask(store.setString(QStringLiteral("k"), QStringLiteral("v")));
        FAIL() << "the write should fail";
    } catch (const Error& e) {
        EXPECT_TRUE(e.text().contains(QStringLiteral("p.k"))) << e.text().toStdString();
        EXPECT_TRUE(e.text().contains(QStringLiteral("could not be written"))) << e.text().toStdString();
    }
}
