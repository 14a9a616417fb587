/*
 * Prepares a run's database, session row and audio folder, reading the file references only after
 * the history deletion so that audio of deleted rows is cleared too.
 */
#include "talvo_db/run_storage.h"

namespace talvo {

QCoro::Task<RunStorage> prepareRunStorage(const StorageProviderBloc& storage, bool keepHistory)
{
    RunStorage run;
    run.database = std::make_shared<AppDatabase>(storage.openDatabase(QString::fromLatin1(AppDatabase::kName)));
    if (!keepHistory)
        co_await run.database->recordingsDao().deleteTranscribedRecordings();
    run.appSession = co_await run.database->appSessionsDao().insertAppSession();
    auto kept = co_await run.database->recordingsDao().getFileReferences();
    run.recordingFileStore
        = std::make_shared<RecordingFileStore>(storage.createFileStore(QStringLiteral("recording_file_store")));
    co_await run.recordingFileStore->deleteAllFilesExcept(std::move(kept));
    // Needed because clearing with no references to keep removes the folder itself.
    co_await run.recordingFileStore->createDirectory();
    co_return run;
}

} // namespace talvo
