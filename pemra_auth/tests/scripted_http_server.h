#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QTcpServer>
#include <QUrl>

#include <deque>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace talvo::testing {

struct RecordedRequest {
    QByteArray method;
    QByteArray target; // path and query as sent
    std::vector<std::pair<QByteArray, QByteArray>> headers;
    QByteArray body;

    std::optional<QByteArray> header(const QByteArray& name) const;
    QByteArray path() const { return target.split('?').first(); }
};

struct ScriptedResponse {
    int status = 200;
    QByteArray reason = "OK";
    QByteArray contentType = "application/json";
    QByteArray body;
};

struct MultipartPart {
    std::vector<std::pair<QByteArray, QByteArray>> headers;
    QByteArray body;
    QByteArray header(const QByteArray& name) const;
    QByteArray name() const; // from Content-Disposition
};

// Splits a multipart/form-data body using the boundary of its content type.
std::vector<MultipartPart> parseMultipart(const RecordedRequest& request);

// An HTTP/1.1 server on 127.0.0.1 answering from a script, for the cases a real service will not
// produce on demand. Requests are recorded in arrival order.
class ScriptedHttpServer : public QObject {
public:
    ScriptedHttpServer();

    QUrl baseUrl() const;
    quint16 port() const { return m_server.serverPort(); }

    // Answers are taken in order; without one left the server answers 404.
    void enqueue(ScriptedResponse response) { m_script.push_back(std::move(response)); }
    void enqueueJson(int status, const QByteArray& body, const QByteArray& reason = "OK")
    {
        enqueue({ status, reason, "application/json", body });
    }
    // A handler, when set, answers every request instead of the queue.
    void setHandler(std::function<ScriptedResponse(const RecordedRequest&)> handler) { m_handler = std::move(handler); }

    const QList<RecordedRequest>& requests() const { return m_requests; }

private:
    void onConnection();

    QTcpServer m_server;
    std::deque<ScriptedResponse> m_script;
    std::function<ScriptedResponse(const RecordedRequest&)> m_handler;
    QList<RecordedRequest> m_requests;
};

} // namespace talvo::testing
