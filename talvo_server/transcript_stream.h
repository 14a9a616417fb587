#pragma once

#include "talvo_server/backend_manual_gateway.h"
#include "pemra_utils/stream_byte_sink.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;

namespace talvo {

struct StreamingCapability {
    QString path;
    qint64 maxSeconds = 0;
};

// What each service address says about streamed transcription. A "yes" is kept for the run; after a
// "no" (or no answer) the service is asked again at the earliest a minute later.
class StreamingCapabilities {
public:
    static constexpr std::chrono::milliseconds kRecheckAfter = std::chrono::minutes(1);
    static constexpr std::chrono::milliseconds kDeadline = std::chrono::seconds(5);
    static constexpr qint64 kMaxAnswerBytes = 64 * 1024;

    explicit StreamingCapabilities(std::function<qint64()> nowMs = {});

    // False while a recent "no" stands: then not even a stream is prepared.
    bool mayStream(const QUrl& base) const;
    // The capability of `base`, asking the service when it is not known; any failure is "no".
    QCoro::Task<std::optional<StreamingCapability>> lookup(QNetworkAccessManager& network, QUrl base);
    // The route went away (the service was replaced by one without it).
    void forget(const QUrl& base);

private:
    struct Entry {
        std::optional<StreamingCapability> capability;
        qint64 checkedAtMs = 0;
        bool asking = false;
    };
    std::function<qint64()> m_nowMs;
    QHash<QString, Entry> m_entries;
};

// One dictation streamed to the service while it is recorded. The stream starts at once (asking the
// service first when its capability is not known yet; the sink keeps what is recorded meanwhile) and
// ends when the sink is finished. Its outcome is the transcript, or nothing when the stream failed
// in any way before a transcript arrived: then the finished file is uploaded instead.
class TranscriptStream {
public:
    TranscriptStream(TalvoBackendApi& api, PemraAuthBloc& authBloc, std::shared_ptr<StreamingCapabilities> capabilities,
        bool enablePostProcessing, std::optional<QString> language);
    ~TranscriptStream();
    TranscriptStream(const TranscriptStream&) = delete;
    TranscriptStream& operator=(const TranscriptStream&) = delete;

    // Where the recording's bytes go.
    std::shared_ptr<StreamByteSink> sink() const;
    // Awaited once the recording stopped (the sink is finished or failed).
    QCoro::Task<std::optional<MainCreateTranscriptResult>> finish();
    // Closes the connection: the service discards the stream.
    void cancel();

    struct State;

private:
    std::shared_ptr<State> m_state;
};

} // namespace talvo
