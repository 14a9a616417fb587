#pragma once

#include "pemra_utils/bloc.h"
#include "talvo_db/database_connection.h"
#include "pemra_utils/io_file_store.h"

#include <functional>
#include <memory>

namespace talvo {

// Hands storage to the signed-in application: opens databases and makes file stores on request.
class StorageProviderBloc : public ProvidedBloc<StorageProviderBloc> {
public:
    using DatabaseOpener = std::function<std::shared_ptr<DatabaseConnection>(const QString& name)>;
    using FileStoreFactory = std::function<std::shared_ptr<IOFileStore>(const QString& basePath)>;

    StorageProviderBloc(DatabaseOpener openDatabase, FileStoreFactory createFileStore);

    // The standard factories: databases in the documents folder, file stores below `libraryPath`
    // (from getIOSafeLibraryPath) joined by the platform separator.
    static std::unique_ptr<StorageProviderBloc> create(const QString& libraryPath);
    // The same with an explicit documents folder (tests).
    static std::unique_ptr<StorageProviderBloc> create(const QString& libraryPath, const QString& documentsFolder);

    std::shared_ptr<DatabaseConnection> openDatabase(const QString& name) const { return m_openDatabase(name); }
    std::shared_ptr<IOFileStore> createFileStore(const QString& basePath) const { return m_createFileStore(basePath); }

private:
    const DatabaseOpener m_openDatabase;
    const FileStoreFactory m_createFileStore;
};

} // namespace talvo
