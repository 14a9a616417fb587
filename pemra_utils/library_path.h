#pragma once

#include <QCoro/QCoroTask>
#include <QString>

namespace talvo {

// The per-user application support folder (QStandardPaths::AppDataLocation), created if missing.
QCoro::Task<QString> getIOSafeLibraryPath();

} // namespace talvo
