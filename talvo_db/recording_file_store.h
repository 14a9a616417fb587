#pragma once

#include "pemra_utils/io_file_store.h"
#include "talvo_db/recording.h"

#include <QByteArray>
#include <QCoro/QCoroTask>

#include <memory>
#include <vector>

namespace talvo {

// Which audio file belongs to which dictation.
struct RecordingFileReference {
    RecordingId recordingId;
    RecordingFileType fileType = RecordingFileType::flac;

    // "wav", "m4a" or "flac".
    static QString extension(RecordingFileType type);
    // "recordings" + platform separator + id + "." + extension.
    QString relativePath() const;

    bool operator==(const RecordingFileReference&) const = default;
    QString toString() const;
};

// Where each dictation's audio lives: the folder "recordings" of its file store. It never writes audio.
class RecordingFileStore {
public:
    static constexpr const char* kFolder = "recordings";

    explicit RecordingFileStore(std::shared_ptr<IOFileStore> fileStore);

    const IOFileStore& fileStore() const { return *m_fileStore; }

    // The full path (the file need not exist).
    QCoro::Task<QString> getRecordingPath(RecordingFileReference reference);
    QCoro::Task<void> createDirectory();
    // Empties the store; every failure, a missing folder included, is ignored.
    QCoro::Task<void> deleteAllFiles();
    // Deletes every entry of the folder except the files of `keep`; failures are ignored as above.
    QCoro::Task<void> deleteAllFilesExcept(std::vector<RecordingFileReference> keep);
    QCoro::Task<void> deleteRecording(RecordingFileReference reference);
    QCoro::Task<QByteArray> readFileBinary(RecordingFileReference reference);

    QString recordingPath(const RecordingFileReference& reference) const;

private:
    std::shared_ptr<IOFileStore> m_fileStore;
};

} // namespace talvo
