#pragma once

#include "talvo_db/app_database.h"
#include "talvo_db/recording_file_store.h"
#include "talvo_db/storage_provider_bloc.h"

#include <QCoro/QCoroTask>

#include <memory>

namespace talvo {

// The storage of one run of the signed-in application.
struct RunStorage {
    std::shared_ptr<AppDatabase> database;
    AppSession appSession;
    std::shared_ptr<RecordingFileStore> recordingFileStore;
};

// What every build of the signed-in application does with storage, in this order: open "app_db_v1",
// empty the history, store this run's session row, then clear and recreate the recordings folder
// below "recording_file_store". Dictations still waiting for a transcript keep their rows and audio;
// with `keepHistory` every row and its audio stays. Only files no row refers to are removed.
// Database failures reach the caller; the folder clearing never fails.
QCoro::Task<RunStorage> prepareRunStorage(const StorageProviderBloc& storage, bool keepHistory = false);

} // namespace talvo
