#include "pemra_utils/library_path.h"

#include "pemra_utils/error.h"

#include <QDir>
#include <QStandardPaths>

namespace talvo {

QCoro::Task<QString> getIOSafeLibraryPath()
{
    const QString path = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    if (path.isEmpty())
        throw Error(QStringLiteral("No application support folder is known for this user"));
    // File stores below it create their own folders with mkpath; the root must exist for them.
    if (!QDir().mkpath(path))
        throw Error(QStringLiteral("Could not create the application support folder %1").arg(path));
    co_return path;
}

} // namespace talvo
