/*
 * Checks where recordings and the database lie on disk and what is left of them when the app
 * starts again. A StorageProviderBloc places file stores below the library folder and databases in
 * the documents folder, and prepareRunStorage builds on it the database, the file store and the
 * session row of one run. Calling it twice on the same provider plays the part of a restart: the
 * first run inserts rows and writes files, and the second shows what the clean-up kept. Tasks are
 * run to their end with runTask, so each step is finished before the next looks at the disk.
 */
#include "talvo_db/app_database.h"
#include "pemra_utils/library_path.h"
#include "talvo_db/recording_file_store.h"
#include "talvo_db/run_storage.h"
#include "talvo_db/storage_provider_bloc.h"
#include "pemra_utils/tests/temp_home.h"
#include "testing/test_support.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>

using namespace talvo;
using talvo::testing::runTask;

namespace {
// Used both as the row's key and as the file's base name, which is how a row and its file are
// matched.
const RecordingId kId { QStringLiteral("0b7e4f3a-5d8c-4c1e-9f2a-6a7b8c9d0e1f") };

// Does not create folders, so the recordings folder must exist first. A failed ASSERT leaves only
// this helper and the calling test runs on. The file is closed on return, so the bytes can be read
// back at once.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}
} // namespace

TEST(RecordingFileReference, PathsAndExtensions)
{
    EXPECT_EQ((RecordingFileReference { kId, RecordingFileType::flac }).relativePath(),
        QStringLiteral("recordings") + QDir::separator() + kId.id + QStringLiteral(".flac"));
    // The extension is not always the enumerator's name: aacLc gives .m4a.
    EXPECT_TRUE((RecordingFileReference { kId, RecordingFileType::aacLc })
                    .relativePath()
                    .endsWith(kId.id + QStringLiteral(".m4a")));
    EXPECT_TRUE((RecordingFileReference { kId, RecordingFileType::wav })
                    .relativePath()
                    .endsWith(kId.id + QStringLiteral(".wav")));
    // Equality takes in the type as well as the id, so the same recording as wav and as flac gives
    // two different references.
    EXPECT_EQ((RecordingFileReference { kId, RecordingFileType::wav }),
        (RecordingFileReference { kId, RecordingFileType::wav }));
    EXPECT_NE((RecordingFileReference { kId, RecordingFileType::wav }),
        (RecordingFileReference { kId, RecordingFileType::flac }));

    // The reference is derived from the row's id and file type alone; the other fields can stay
    // unset.
    Recording row;
    row.id = kId;
    row.fileType = RecordingFileType::aacLc;
    EXPECT_EQ(row.fileReference(), (RecordingFileReference { kId, RecordingFileType::aacLc }));
}

TEST(RecordingFileStore, LivesInTheLibraryFolderAndClearsWithoutComplaint)
{
    const QString library = runTask(getIOSafeLibraryPath());
    QTemporaryDir documents;
    auto provider = StorageProviderBloc::create(library, documents.path());
    auto fileStore = provider->createFileStore(QStringLiteral("recording_file_store"));
    EXPECT_EQ(fileStore->basePath(), library + QDir::separator() + QStringLiteral("recording_file_store"));

    RecordingFileStore store(fileStore);
    const RecordingFileReference reference { kId, RecordingFileType::flac };
    // Only works out the path. It must succeed before the folder or the file exists, since a
    // recorder needs the path in order to create the file.
    const QString path = runTask(store.getRecordingPath(reference));
    EXPECT_EQ(path, library + QStringLiteral("/recording_file_store/recordings/") + kId.id + QStringLiteral(".flac"));
    EXPECT_FALSE(QFileInfo::exists(path)); // the file need not exist

    // First start: nothing to delete, no error; then the folder is made.
    EXPECT_NO_THROW(runTask(store.deleteAllFiles()));
    // The second call finds the folder already there and must not fail.
    runTask(store.createDirectory());
    runTask(store.createDirectory());
    // Stops the test here, because the writes below need this folder.
    ASSERT_TRUE(QFileInfo(library + QStringLiteral("/recording_file_store/recordings")).isDir());

    // The length is passed because the data ends in zero bytes: without it QByteArray would stop
    // at the first one and hold 4 bytes instead of 6.
    writeFile(path, QByteArray("fLaC\x00\x00", 6));
    EXPECT_EQ(runTask(store.readFileBinary(reference)), QByteArray("fLaC\x00\x00", 6));
    runTask(store.deleteRecording(reference));
    EXPECT_FALSE(QFileInfo::exists(path));
    // Deleting or reading one missing recording is an error, whereas deleteAllFiles accepted a
    // missing folder above.
    EXPECT_THROW(runTask(store.deleteRecording(reference)), FileStoreError);
    EXPECT_THROW(runTask(store.readFileBinary(reference)), FileStoreError);

    writeFile(path, "x");
    // Removes the folder along with its contents, so createDirectory has to run again before the
    // next recording is written.
    runTask(store.deleteAllFiles());
    EXPECT_FALSE(QFileInfo::exists(library + QStringLiteral("/recording_file_store/recordings")));
}

TEST(StorageProviderBloc, OpensTheNamedDatabaseInTheDocumentsFolder)
{
    QTemporaryDir documents;
    // The library path plays no part here, as databases go to the documents folder.
    auto provider = StorageProviderBloc::create(QStringLiteral("/unused"), documents.path());
    auto connection = provider->openDatabase(QStringLiteral("app_db_v1"));
    EXPECT_EQ(connection->filePath(), documents.path() + QDir::separator() + QStringLiteral("app_db_v1.sqlite"));
    AppDatabase database(connection);
    // Running a real insert makes sure the database has been opened and its file created before
    // the check below.
    runTask(database.appSessionsDao().insertAppSession());
    EXPECT_TRUE(QFileInfo(documents.path() + QStringLiteral("/app_db_v1.sqlite")).isFile());

    // The default opener uses the user's documents folder.
    auto standard = StorageProviderBloc::create(QStringLiteral("/unused"));
    // Compares the path only; no query is run on this connection.
    EXPECT_EQ(standard->openDatabase(QStringLiteral("app_db_v1"))->filePath(),
        QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation) + QDir::separator()
            + QStringLiteral("app_db_v1.sqlite"));
}

TEST(RunStorage, EachRunStartsWithAnEmptyHistoryAnEmptyFolderAndANewSessionRow)
{
    QTemporaryDir library;
    QTemporaryDir documents;
    auto provider = StorageProviderBloc::create(library.path(), documents.path());

    // Stays in scope to the end of the test, so the second run is prepared while the first one's
    // database object still exists.
    RunStorage first = runTask(prepareRunStorage(*provider));
    EXPECT_EQ(first.appSession.id, AppSessionId { 1 });
    // A recording with text and no transcription failure. The clean-up treats it as done although
    // its status is still waiting.
    RecordingsTableCompanion row;
    row.cloudRecordingId = CloudRecordingId { kId.id };
    row.id = kId;
    row.sessionId = first.appSession.id;
    row.model = QStringLiteral("m");
    row.generatedText = QStringLiteral("t");
    row.status = RecordingStatus::waiting;
    row.fileType = RecordingFileType::flac;
    row.duration = std::chrono::milliseconds(10);
    runTask(first.database->recordingsDao().insertRecording(row));
    const QString path = runTask(first.recordingFileStore->getRecordingPath({ kId, RecordingFileType::flac }));
    writeFile(path, "audio");

    RunStorage second = runTask(prepareRunStorage(*provider));
    // Id 2 shows that the same database file was used again and that the first session row
    // counted: a recreated database would start at 1 again.
    EXPECT_EQ(second.appSession.id, AppSessionId { 2 });
    EXPECT_EQ(runTask(second.database->recordingsDao().getRecording(kId)), std::nullopt);
    EXPECT_FALSE(QFileInfo::exists(path));
    // The old audio is gone but the folder must be there, ready for the next recording.
    EXPECT_TRUE(QFileInfo(library.path() + QStringLiteral("/recording_file_store/recordings")).isDir());
}

namespace {
// The first two insert a row together with the file; orphanFile writes the same file without a
// row.
enum class Kind { transcribed, failed, orphanFile };

// rowStays and fileStays describe the state after the second start. For an orphan rowStays is
// false simply because no row was inserted.
struct CleanUpCase {
    const char* name;
    bool keepHistory;
    Kind kind;
    bool rowStays;
    bool fileStays;
};
} // namespace

class RunStorageCleanUp : public ::testing::TestWithParam<CleanUpCase> { };

TEST_P(RunStorageCleanUp, KeepsWhatTheUserStillNeeds)
{
    const CleanUpCase& c = GetParam();
    QTemporaryDir library;
    QTemporaryDir documents;
    auto provider = StorageProviderBloc::create(library.path(), documents.path());

    // Both starts get the same setting. The folders are new, so the first has nothing to clean and
    // the outcome depends on the second.
    RunStorage first = runTask(prepareRunStorage(*provider, c.keepHistory));
    // Skipping the insert leaves the file at kId's path with no row that refers to it.
    if (c.kind != Kind::orphanFile) {
        RecordingsTableCompanion row;
        row.id = kId;
        row.cloudRecordingId = CloudRecordingId { kId.id };
        row.sessionId = first.appSession.id;
        row.model = QString();
        // A failed recording differs in two fields: its text is null and transcriptionFailure is
        // set. The status is waiting in both kinds, so it cannot be what decides whether the row
        // is kept.
        row.generatedText = c.kind == Kind::failed ? QString() : QStringLiteral("t");
        row.status = RecordingStatus::waiting;
        row.fileType = RecordingFileType::flac;
        row.duration = std::chrono::milliseconds(10);
        if (c.kind == Kind::failed)
            row.transcriptionFailure = std::optional(TranscriptionFailure::timeout);
        runTask(first.database->recordingsDao().insertRecording(row));
    }
    const QString path = runTask(first.recordingFileStore->getRecordingPath({ kId, RecordingFileType::flac }));
    writeFile(path, "audio");
    // A stray entry no row refers to always goes.
    const QString stray = QFileInfo(path).absolutePath() + QStringLiteral("/stray.flac");
    writeFile(stray, "short");

    // Here the clean-up happens. With keepHistory false, a failed row and its audio stay while a
    // transcribed pair goes; with true, both kinds stay.
    RunStorage second = runTask(prepareRunStorage(*provider, c.keepHistory));
    EXPECT_EQ(second.appSession.id, AppSessionId { 2 });
    const auto row = runTask(second.database->recordingsDao().getRecording(kId));
    EXPECT_EQ(row.has_value(), c.rowStays);
    // A row that survives still belongs to the run that made it, session 1, and is not moved to
    // session 2.
    if (row)
        EXPECT_EQ(row->sessionId, first.appSession.id);
    // Row and file must share one fate: a row without audio could not be transcribed again, and
    // audio without a row could not be found.
    EXPECT_EQ(QFileInfo::exists(path), c.fileStays);
    EXPECT_FALSE(QFileInfo::exists(stray));
    // Holds in all the cases, including those where the clean-up removed every file.
    EXPECT_TRUE(QFileInfo(library.path() + QStringLiteral("/recording_file_store/recordings")).isDir());
}

// Covers each kind with both settings. The orphan goes either way, so keeping the history protects
// only files that a row refers to.
INSTANTIATE_TEST_SUITE_P(Cases, RunStorageCleanUp,
    ::testing::Values(CleanUpCase { "transcribedGoes", false, Kind::transcribed, false, false },
        CleanUpCase { "failedStays", false, Kind::failed, true, true },
        CleanUpCase { "orphanGoes", false, Kind::orphanFile, false, false },
        CleanUpCase { "keptTranscribedStays", true, Kind::transcribed, true, true },
        CleanUpCase { "keptFailedStays", true, Kind::failed, true, true },
        CleanUpCase { "keptOrphanGoes", true, Kind::orphanFile, false, false }),
    [](const ::testing::TestParamInfo<CleanUpCase>& info) { return std::string(info.param.name); });
