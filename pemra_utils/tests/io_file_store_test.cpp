/*
 * Runs the file store against real temporary folders and checks the library path inside a
 * temporary home. Paths given to the store are relative to its base path, while the tests prepare
 * and inspect the same files by absolute path through Qt, so the store's results are checked
 * independently of the store. Failures are expected as FileStoreError carrying the system's own
 * message.
 */
#include "pemra_utils/io_file_store.h"
#include "pemra_utils/library_path.h"
#include "pemra_utils/tests/temp_home.h"
#include "testing/test_support.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>

using namespace talvo;
using talvo::testing::runTask;

namespace {
// Returns void because a fatal gtest assertion needs that; a failed open ends only this helper,
// not the calling test.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// Gives the error text, or an empty string when fn succeeds. Other exception types pass through
// and fail the test.
template <typename Fn> QString failureOf(Fn fn)
{
    try {
        fn();
    } catch (const FileStoreError& e) {
        return e.text();
    }
    return {};
}
} // namespace

TEST(IOFileStore, WorksBelowItsBasePathWithALiteralSlash)
{
    QTemporaryDir dir;
    auto store = getCommonFileStore(CommonFileStoreOptions { dir.path() + QStringLiteral("/base") });
    EXPECT_EQ(store->basePath(), dir.path() + QStringLiteral("/base"));
    EXPECT_EQ(store->absolutePath(QStringLiteral("a/b.flac")), dir.path() + QStringLiteral("/base/a/b.flac"));

    runTask(store->createFolderRecursively(QStringLiteral("one/two")));
    EXPECT_TRUE(QFileInfo(dir.path() + QStringLiteral("/base/one/two")).isDir());

    // An existing folder is fine and keeps its contents.
    writeFile(dir.path() + QStringLiteral("/base/one/two/keep.bin"), QByteArray("\x00\x01\xff", 3));
    runTask(store->createFolderRecursively(QStringLiteral("one/two")));
    EXPECT_EQ(runTask(store->readFileBinary(QStringLiteral("one/two/keep.bin"))), QByteArray("\x00\x01\xff", 3));

    runTask(store->deleteFile(QStringLiteral("one/two/keep.bin")));
    EXPECT_FALSE(QFile::exists(dir.path() + QStringLiteral("/base/one/two/keep.bin")));

    writeFile(dir.path() + QStringLiteral("/base/one/two/three/deep.txt"), "x");
    // The folder still holds two/three/deep.txt, so this shows that deletion takes the whole
    // subtree and leaves the base path standing.
    runTask(store->deleteFolder(QStringLiteral("one")));
    EXPECT_FALSE(QFileInfo::exists(dir.path() + QStringLiteral("/base/one")));
    EXPECT_TRUE(QFileInfo(dir.path() + QStringLiteral("/base")).isDir());
}

TEST(IOFileStore, MissingThingsFailWithTheFileSystemsError)
{
    QTemporaryDir dir;
    IOFileStore store(dir.path());
    const QString noFolder = failureOf([&] { runTask(store.deleteFolder(QStringLiteral("nope"))); });
    const QString noFile = failureOf([&] { runTask(store.deleteFile(QStringLiteral("nope.flac"))); });
    const QString noRead = failureOf([&] { runTask(store.readFileBinary(QStringLiteral("nope.flac"))); });
    for (const QString& text : { noFolder, noFile, noRead }) {
        // The prefix "/nope" matches both the folder nope and the file nope.flac, so one check
        // serves all three texts.
        EXPECT_TRUE(text.contains(dir.path() + QStringLiteral("/nope"))) << text.toStdString();
        EXPECT_TRUE(text.contains(QStringLiteral("No such file or directory"))) << text.toStdString();
    }
    QDir(dir.path()).mkdir(QStringLiteral("folder"));
    // Deleting a folder through deleteFile has to fail and leave the folder in place.
    EXPECT_FALSE(failureOf([&] { runTask(store.deleteFile(QStringLiteral("folder"))); }).isEmpty());
    EXPECT_TRUE(QFileInfo(dir.path() + QStringLiteral("/folder")).isDir());
}

TEST(LibraryPath, IsTheUsersApplicationSupportFolderAndExists)
{
    const QString path = runTask(getIOSafeLibraryPath());
    EXPECT_EQ(path, QStandardPaths::writableLocation(QStandardPaths::AppDataLocation));
    EXPECT_TRUE(path.startsWith(talvo::testing::temporaryHome())) << path.toStdString();
    EXPECT_TRUE(QFileInfo(path).isDir());
}
