#pragma once

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>

namespace talvo {

// Files and folders below one base folder. Paths handed in are relative to that folder.
class FileStore {
public:
    virtual ~FileStore() = default;
    virtual QCoro::Task<void> createFolderRecursively(QString folder) = 0;
    virtual QCoro::Task<void> deleteFolder(QString folder) = 0;
    virtual QCoro::Task<void> deleteFile(QString path) = 0;
    virtual QCoro::Task<QByteArray> readFileBinary(QString path) = 0;
};

} // namespace talvo
