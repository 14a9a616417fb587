#pragma once

#include <QObject>
#include <QTcpServer>
#include <QUrl>

namespace talvo::testing {

// Stands on loopback between a client and talvo-service and passes everything through, except that
// it can hide the streaming capability and cut or stall the streamed transcription when told to.
// It counts what it saw of the two transcription routes.
class StreamProxy : public QObject {
public:
    enum class Stream { pass, cut, stall };

    explicit StreamProxy(QUrl service);

    QUrl url() const;
    // Passes everything again, counts from zero.
    void reset();

    bool hideCapability = false;
    Stream stream = Stream::pass;
    qint64 cutAfterBytes = 1500; // request bytes passed on before a cut

    int streams = 0; // streamed transcriptions begun
    int streamsClosedByClient = 0; // ... whose client hung up before any answer
    int uploads = 0; // uploaded transcriptions

private:
    void onConnection();

    QUrl m_service;
    QTcpServer m_server;
};

} // namespace talvo::testing
