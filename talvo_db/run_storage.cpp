#include "run_storage.h"

namespace talvo {

QCoro::Task<RunStorage> prepareRunStorage(const StorageProviderBloc& storage)
{
    RunStorage run;
    run.database = std::make_shared<AppDatabase>(storage.openDatabase(QString::fromLatin1(AppDatabase::kName)));
    co_await run.database->recordingsDao().deleteAllRecordings();
    run.appSession = co_await run.database->appSessionsDao().insertAppSession();
    run.recordingFileStore
        = std::make_shared<RecordingFileStore>(storage.createFileStore(QStringLiteral("recording_file_store")));
    co_await run.recordingFileStore->deleteAllFiles();
    co_await run.recordingFileStore->createDirectory();
    co_return run;
}

} // namespace talvo
