#pragma once

#include "pemra_auth/api_client.h"
#include "pemra_utils/stream_byte_sink.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>

#include <exception>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace talvo {

// One HTTP/1.1 POST whose body is sent while it is still being produced (chunked transfer coding),
// which QNetworkAccessManager cannot do: it buffers a body of unknown length before sending. Same
// bounds as every other call: TLS with the system's trust (https), no progress for the idle time-out
// or an unfinished call at the deadline ends it, answers over their size limit are refused. The
// answer may come before the body ended (a refusal); then the rest of the body is not sent.
class ChunkedPost : public QObject {
    Q_OBJECT
public:
    using Headers = std::vector<std::pair<QByteArray, QByteArray>>;

    ChunkedPost(QUrl url, Headers headers, std::shared_ptr<StreamByteSink> body, CallLimits limits);
    ~ChunkedPost() override;

    void start();
    // The answer. Throws the NetworkError kinds of sendHttp, or NetworkError when the body could
    // not be completed (the sink failed) or the call was aborted.
    QCoro::Task<RawResponse> response();
    // Closes the connection; the service discards the unfinished request.
    void abort(const QString& why);
    bool isDone() const { return m_done; }

Q_SIGNALS:
    void done();

private:
    void onConnected();
    void pump();
    void onReadyRead();
    void onDisconnected();
    void onSocketError();
    void armIdle();
    void fail(std::exception_ptr error);
    void complete();
    void finish();
    bool parseHead();
    bool parseBody();

    QUrl m_url;
    Headers m_headers;
    std::shared_ptr<StreamByteSink> m_body;
    CallLimits m_limits;
    std::unique_ptr<QTcpSocket> m_socket;
    QTimer m_idle;
    QTimer m_deadline;
    bool m_connected = false;
    bool m_bodyEnded = false;
    bool m_done = false;
    QByteArray m_in;
    std::optional<RawResponse> m_head;
    qint64 m_contentLength = -1; // -1: until the connection closes
    bool m_chunkedAnswer = false;
    QByteArray m_answer;
    std::optional<RawResponse> m_result;
    std::exception_ptr m_error;
};

} // namespace talvo
