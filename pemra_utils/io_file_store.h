#pragma once

#include "pemra_utils/error.h"
#include "pemra_utils/file_store.h"

#include <memory>

namespace talvo {

// A file system operation failed; the text carries the system's own message.
class FileStoreError : public Error {
public:
    using Error::Error;
};

// FileStore on the local file system. The work runs on a pool thread; errors are not caught here.
class IOFileStore : public FileStore {
public:
    explicit IOFileStore(QString basePath);

    const QString& basePath() const { return m_basePath; }
    // basePath + "/" + relative, whatever the platform's separator.
    QString absolutePath(const QString& relative) const;

    QCoro::Task<void> createFolderRecursively(QString folder) override;
    QCoro::Task<void> deleteFolder(QString folder) override;
    QCoro::Task<void> deleteFile(QString path) override;
    QCoro::Task<QByteArray> readFileBinary(QString path) override;

private:
    QString m_basePath;
};

struct CommonFileStoreOptions {
    QString basePath;
};

std::unique_ptr<IOFileStore> getCommonFileStore(const CommonFileStoreOptions& options);

} // namespace talvo
