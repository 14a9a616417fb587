/*
 * Maps a recording's id and file type to a name in one folder, and reads and deletes audio there.
 * Single-file operations pass relativePath to the shared IOFileStore, which resolves it below its
 * own root. Selective clearing instead lists the directory itself on a thread pool thread and
 * compares names built by the same relativePath, so a change to the naming affects lookup and
 * clearing together.
 */
#include "talvo_db/recording_file_store.h"

#include <QCoroFuture>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QtConcurrent/QtConcurrentRun>

namespace talvo {

QString RecordingFileReference::extension(RecordingFileType type)
{
    switch (type) {
    case RecordingFileType::wav:
        return QStringLiteral("wav");
    case RecordingFileType::aacLc:
        return QStringLiteral("m4a");
    case RecordingFileType::flac:
        // Shares the final return, so a value outside the enumerators also gets an extension.
        break;
    }
    return QStringLiteral("flac");
}

// Id "ab" with aacLc gives "recordings/ab.m4a" where the separator is "/".
QString RecordingFileReference::relativePath() const
{
    return QString::fromLatin1(RecordingFileStore::kFolder) + QDir::separator() + recordingId.id + QLatin1Char('.')
        + extension(fileType);
}

QString RecordingFileReference::toString() const
{
    return QStringLiteral("RecordingFileReference(recordingId: ") + recordingId.toString()
        + QStringLiteral(", fileType: RecordingFileType.") + valueName(fileType) + QLatin1Char(')');
}

RecordingFileReference Recording::fileReference() const
{
    return RecordingFileReference { id, fileType };
}

RecordingFileStore::RecordingFileStore(std::shared_ptr<IOFileStore> fileStore)
    : m_fileStore(std::move(fileStore))
{
}

QString RecordingFileStore::recordingPath(const RecordingFileReference& reference) const
{
    return m_fileStore->absolutePath(reference.relativePath());
}

QCoro::Task<QString> RecordingFileStore::getRecordingPath(RecordingFileReference reference)
{
    co_return recordingPath(reference);
}

QCoro::Task<void> RecordingFileStore::createDirectory()
{
    co_await m_fileStore->createFolderRecursively(QString::fromLatin1(kFolder));
}

QCoro::Task<void> RecordingFileStore::deleteAllFiles()
{
    try {
        co_await m_fileStore->deleteFolder(QString::fromLatin1(kFolder));
    } catch (...) {
        // Nothing to clear on a first start, and a leftover file must not stop the sign-in.
    }
}

QCoro::Task<void> RecordingFileStore::deleteAllFilesExcept(std::vector<RecordingFileReference> keep)
{
    // This branch deletes the folder itself, while the one below leaves it in place; callers that
    // need the folder must call createDirectory afterwards.
    if (keep.empty()) {
        co_await deleteAllFiles();
        co_return;
    }
    // Names include the extension: keeping "ab.flac" does not protect "ab.wav".
    QSet<QString> kept;
    for (const auto& reference : keep)
        kept.insert(QFileInfo(reference.relativePath()).fileName());
    // Resolved before the switch of thread, so the lambda works on its own copies and touches
    // neither this object nor the store.
    const QString folder = m_fileStore->absolutePath(QString::fromLatin1(kFolder));
    co_await QtConcurrent::run([folder, kept] {
        QDir dir(folder);
        // Hidden and System bring in entries that a plain listing skips, such as dot files and
        // broken links. A missing folder yields an empty list.
        const auto entries = dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        for (const QFileInfo& entry : entries) {
            if (kept.contains(entry.fileName()))
                continue;
            // Removed, not followed: a link must not take its target with it.
            if (entry.isDir() && !entry.isSymLink())
                QDir(entry.absoluteFilePath()).removeRecursively();
            else
                QFile::remove(entry.absoluteFilePath());
        }
    });
}

// Unlike in deleteAllFiles, nothing is caught here, so an exception from the store reaches the
// awaiting caller.
QCoro::Task<void> RecordingFileStore::deleteRecording(RecordingFileReference reference)
{
    co_await m_fileStore->deleteFile(reference.relativePath());
}

QCoro::Task<QByteArray> RecordingFileStore::readFileBinary(RecordingFileReference reference)
{
    co_return co_await m_fileStore->readFileBinary(reference.relativePath());
}

} // namespace talvo
