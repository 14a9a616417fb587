/*
 * Supplies databases and file stores through two injected functions, so that each create overload
 * differs only in how it opens databases.
 */
#include "talvo_db/storage_provider_bloc.h"

#include <QDir>

namespace talvo {

StorageProviderBloc::StorageProviderBloc(DatabaseOpener openDatabase, FileStoreFactory createFileStore)
    : m_openDatabase(std::move(openDatabase))
    , m_createFileStore(std::move(createFileStore))
{
}

namespace {
StorageProviderBloc::FileStoreFactory fileStoresBelow(const QString& libraryPath)
{
    // The path is captured by value because the returned factory outlives this call. With "/lib"
    // and "audio" the store's root is "/lib/audio".
    return [libraryPath](const QString& basePath) -> std::shared_ptr<IOFileStore> {
        return getCommonFileStore(CommonFileStoreOptions { libraryPath + QDir::separator() + basePath });
    };
}
} // namespace

std::unique_ptr<StorageProviderBloc> StorageProviderBloc::create(const QString& libraryPath)
{
    return std::make_unique<StorageProviderBloc>(
        [](const QString& name) { return DbUtils::openDriftDatabase(name); }, fileStoresBelow(libraryPath));
}

std::unique_ptr<StorageProviderBloc> StorageProviderBloc::create(
    const QString& libraryPath, const QString& documentsFolder)
{
    // The documents folder affects databases only; file stores stay below libraryPath.
    return std::make_unique<StorageProviderBloc>(
        [documentsFolder](const QString& name) { return DbUtils::openDriftDatabase(name, documentsFolder); },
        fileStoresBelow(libraryPath));
}

} // namespace talvo
