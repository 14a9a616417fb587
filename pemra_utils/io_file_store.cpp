/*
 * Carries out folder and file operations below a base folder without blocking the caller. Each
 * method builds the full path first, runs the blocking work on a pool thread through QtConcurrent,
 * and awaits the future. The pool step returns an Outcome instead of throwing, and valueOrThrow()
 * turns a failed one into a FileStoreError once the coroutine resumes.
 */
#include "pemra_utils/io_file_store.h"

#include <QCoroFuture>
#include <QFile>
#include <QtConcurrent/QtConcurrentRun>

#include <filesystem>
#include <system_error>

namespace talvo {

namespace {
namespace fs = std::filesystem;

// What a pool-thread step hands back: a value or the failure text (exceptions stay on our side).
template <typename T> struct Outcome {
    T value {};
    // Empty means success, so each failing step must put some text here.
    QString error;
};

fs::path toPath(const QString& path)
{
    // Going through UTF-16 keeps names with non-ASCII characters intact on platforms whose narrow
    // strings use another encoding.
    return fs::path(path.toStdU16String());
}

QString systemText(const std::error_code& code)
{
    return QString::fromLocal8Bit(code.message());
}

template <typename T> T valueOrThrow(Outcome<T> outcome)
{
    if (!outcome.error.isEmpty())
        throw FileStoreError(outcome.error);
    return std::move(outcome.value);
}
} // namespace

IOFileStore::IOFileStore(QString basePath)
    : m_basePath(std::move(basePath))
{
}

QString IOFileStore::absolutePath(const QString& relative) const
{
    // Joined as plain text with no normalising: base "/data" and "a/b" give "/data/a/b", and ".."
    // segments stay in the path.
    return m_basePath + QLatin1Char('/') + relative;
}

QCoro::Task<void> IOFileStore::createFolderRecursively(QString folder)
{
    const QString path = absolutePath(folder);
    // The lambda captures only a copy of the path, so the pool thread never touches the store or
    // the coroutine's own variables.
    auto future = QtConcurrent::run([path]() -> Outcome<bool> {
        std::error_code code;
        // A folder that already exists is not an error; only a set code counts as failure.
        fs::create_directories(toPath(path), code);
        if (code)
            return { false, QStringLiteral("Could not create folder %1: %2").arg(path, systemText(code)) };
        return { true, {} };
    });
    valueOrThrow(co_await future);
}

QCoro::Task<void> IOFileStore::deleteFolder(QString folder)
{
    const QString path = absolutePath(folder);
    // The status is taken without following links, so a link to a folder is refused rather than
    // its target being emptied. A plain file is refused too; the lookup itself succeeds there and
    // sets no code, so the message falls back to "no such file or directory".
    auto future = QtConcurrent::run([path]() -> Outcome<bool> {
        std::error_code code;
        const auto target = toPath(path);
        // remove_all treats a missing folder as success; callers expect the file system's error.
        if (!fs::is_directory(fs::symlink_status(target, code)))
            return { false,
                QStringLiteral("Could not delete folder %1: %2")
                    .arg(path, systemText(code ? code : std::make_error_code(std::errc::no_such_file_or_directory))) };
        fs::remove_all(target, code);
        if (code)
            return { false, QStringLiteral("Could not delete folder %1: %2").arg(path, systemText(code)) };
        return { true, {} };
    });
    valueOrThrow(co_await future);
}

QCoro::Task<void> IOFileStore::deleteFile(QString path)
{
    const QString full = absolutePath(path);
    auto future = QtConcurrent::run([full]() -> Outcome<bool> {
        std::error_code code;
        const auto target = toPath(full);
        // fs::remove would delete an empty folder and accept a missing file silently, so both are
        // turned into errors first. A link is judged and removed as itself, even when its target
        // is gone.
        const auto status = fs::symlink_status(target, code);
        if (!code && fs::is_directory(status))
            code = std::make_error_code(std::errc::is_a_directory);
        else if (!code && !fs::exists(status))
            code = std::make_error_code(std::errc::no_such_file_or_directory);
        if (!code)
            fs::remove(target, code);
        if (code)
            return { false, QStringLiteral("Could not delete file %1: %2").arg(full, systemText(code)) };
        return { true, {} };
    });
    valueOrThrow(co_await future);
}

QCoro::Task<QByteArray> IOFileStore::readFileBinary(QString path)
{
    const QString full = absolutePath(path);
    auto future = QtConcurrent::run([full]() -> Outcome<QByteArray> {
        QFile file(full);
        if (!file.open(QIODevice::ReadOnly))
            return { {}, QStringLiteral("Could not read file %1: %2").arg(full, file.errorString()) };
        QByteArray bytes = file.readAll();
        // readAll() returns whatever it got and has no failure result of its own, so a read that
        // broke off midway shows only in error().
        if (file.error() != QFileDevice::NoError)
            return { {}, QStringLiteral("Could not read file %1: %2").arg(full, file.errorString()) };
        return { std::move(bytes), {} };
    });
    co_return valueOrThrow(co_await future);
}

std::unique_ptr<IOFileStore> getCommonFileStore(const CommonFileStoreOptions& options)
{
    return std::make_unique<IOFileStore>(options.basePath);
}

} // namespace talvo
