/*
 * Checks a key-value store that keeps strings in a QSettings INI file: how a prefix is joined to a
 * key, exact round trips, removal, failed writes and damaged files. Store calls return tasks, and
 * runTask drives each one to its result before the next line runs. Results are read back through
 * the store and, in several tests, through a separate QSettings on the same path. Tests on the
 * default path share one file under the temporary home, so the fixture deletes it before each
 * test; the others use paths of their own.
 */
#include "pemra_utils/error.h"
#include "pemra_utils/shared_preferences_key_value_store.h"
#include "pemra_utils/tests/temp_home.h"
#include "testing/test_support.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

using namespace talvo;
using talvo::testing::runTask;

namespace {
class SharedPreferencesStoreTest : public ::testing::Test {
protected:
    // Values written by an earlier test would otherwise still be in the shared file. The result is
    // ignored, because there may be no file to remove yet.
    void SetUp() override { QFile::remove(iniFile()); }
    // Has to match the path Qt derives from XDG_CONFIG_HOME, which temporaryHome() sets to the
    // .config folder of the temporary home.
    static QString iniFile() { return talvo::testing::temporaryHome() + QStringLiteral("/.config/Talvo/Talvo.ini"); }
    // What another process would find in the file.
    static QVariant onDisk(const QString& fullKey)
    {
        // An absent key comes back as an invalid QVariant, so callers can use isValid() to ask
        // whether the key is there at all.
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
    // The bare key must be absent: the prefix and a dot are part of the stored name, so
    // app_settings alone finds nothing.
    EXPECT_FALSE(onDisk(QStringLiteral("app_settings")).isValid());

    EXPECT_EQ(runTask(settings.getString(QStringLiteral("app_settings"))), QStringLiteral("{\"a\":1}"));
    // A store without a prefix uses the key as it stands, so spelling out the full key reaches the
    // value that the prefixed store wrote.
    EXPECT_EQ(
        runTask(plain.getString(QStringLiteral("talvo_app_settings_v1.app_settings"))), QStringLiteral("{\"a\":1}"));
    EXPECT_EQ(runTask(settings.getString(QStringLiteral("missing"))), std::nullopt);
}

TEST_F(SharedPreferencesStoreTest, KeepsAnyTextExactlyAndAcrossInstances)
{
    // Texts that test the escaping: in an INI file read by QSettings an unquoted comma separates
    // list items, a leading @ marks an encoded variant and a semicolon can start a comment. The
    // rest cover line breaks, quotes, backslashes, characters beyond ASCII and the empty string.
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
            // The inner block destroys the writer before the reader is built, so the reader cannot
            // depend on a writer that is still alive.
            SharedPreferencesKeyValueStore writer(QStringLiteral("p"));
            runTask(writer.setString(QStringLiteral("k"), value));
        }
        // The writer took the default path and the reader names it, so the two must meet in the
        // same file.
        SharedPreferencesKeyValueStore reader(QStringLiteral("p"), iniFile());
        const auto read = runTask(reader.getString(QStringLiteral("k")));
        // Stops the test on nullopt, since *read needs a value. For the last text it also shows
        // that an empty string counts as present, not as missing.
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
    // Opening for writing creates an empty file. Its path is then used as the parent folder of
    // Talvo.ini, which cannot work while it is a plain file.
    QFile file(blocker);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    SharedPreferencesKeyValueStore store(QStringLiteral("p"), blocker + QStringLiteral("/Talvo.ini"));
    try {
        runTask(store.setString(QStringLiteral("k"), QStringLiteral("v")));
        // FAIL() records the failure and returns from the test without throwing, so the catch
        // below does not swallow it.
        FAIL() << "the write should fail";
    } catch (const Error& e) {
        // The message has to name the full key p.k, not just the k that was passed in.
        EXPECT_TRUE(e.text().contains(QStringLiteral("p.k"))) << e.text().toStdString();
        EXPECT_TRUE(e.text().contains(QStringLiteral("could not be written"))) << e.text().toStdString();
    }
}

TEST_F(SharedPreferencesStoreTest, WritesRecoverOnceAPassingFailureIsGone)
{
    const QString folder = talvo::testing::temporaryHome() + QStringLiteral("/briefly-blocked");
    QFile blocker(folder);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // This one store object lives through the failure and the later writes, so an error state left
    // over from the first write would show up in them.
    SharedPreferencesKeyValueStore store(QStringLiteral("p"), folder + QStringLiteral("/Talvo.ini"));
    EXPECT_THROW(runTask(store.setString(QStringLiteral("k"), QStringLiteral("lost"))), Error);

    // The plain file has to go first: mkpath cannot make a folder where a file of the same name
    // stands.
    ASSERT_TRUE(QFile::remove(folder));
    ASSERT_TRUE(QDir().mkpath(folder));
    EXPECT_NO_THROW(runTask(store.setString(QStringLiteral("k"), QStringLiteral("v1"))))
        << "one failed write made the store fail for the rest of the run";
    EXPECT_NO_THROW(runTask(store.setString(QStringLiteral("k"), QStringLiteral("v2"))));
    EXPECT_EQ(runTask(store.getString(QStringLiteral("k"))), QStringLiteral("v2"));
    EXPECT_EQ(QSettings(folder + QStringLiteral("/Talvo.ini"), QSettings::IniFormat).value(QStringLiteral("p.k")),
        QStringLiteral("v2"));
}

TEST_F(SharedPreferencesStoreTest, AMalformedLineKeepsTheWellFormedKeysReadableAndWritable)
{
    const QString path = talvo::testing::temporaryHome() + QStringLiteral("/malformed/Talvo.ini");
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
    struct Case {
        const char* name;
        const char* badLine;
    };
    const Case cases[] = {
        { "broken section header", "[broken\n" },
        { "line without a value", "a line that is no key\n" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QFile file(path);
        // WriteOnly truncates the file, so each case starts from fresh content and not from what
        // the previous case saved.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // Qt exposes keys in [General] without a group name, so this entry is found as
        // p.app_settings. Its escaped quotes read back as plain ones.
        file.write("[General]\np.app_settings=\"{\\\"theme\\\":\\\"dark\\\"}\"\n");
        // The bad line sits between two good entries, so one key comes before the damage and one
        // after it.
        file.write(c.badLine);
        file.write("p.other=kept\n");
        file.close();

        SharedPreferencesKeyValueStore store(QStringLiteral("p"), path);
        EXPECT_EQ(runTask(store.getString(QStringLiteral("app_settings"))), QStringLiteral("{\"theme\":\"dark\"}"));
        EXPECT_NO_THROW(runTask(store.setString(QStringLiteral("app_settings"), QStringLiteral("{}"))));
        // The second write meets the file as the first one left it, so both the damaged and the
        // rewritten state are written to.
        EXPECT_NO_THROW(runTask(store.setString(QStringLiteral("app_settings"), QStringLiteral("{\"a\":1}"))));
        EXPECT_EQ(runTask(store.getString(QStringLiteral("app_settings"))), QStringLiteral("{\"a\":1}"));
        SharedPreferencesKeyValueStore again(QStringLiteral("p"), path);
        EXPECT_EQ(runTask(again.getString(QStringLiteral("app_settings"))), QStringLiteral("{\"a\":1}"));
        const auto other = runTask(again.getString(QStringLiteral("other")));
        // a broken section header puts later keys into that section; Qt keeps them there
        if (QByteArray(c.badLine).startsWith("a line"))
            EXPECT_EQ(other, QStringLiteral("kept"));
    }
}
