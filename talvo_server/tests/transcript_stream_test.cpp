// The streamed transcription against the real talvo-service (and, for what a real service never
// does, a loopback listener that accepts and then says nothing).
#include "talvo_server/chunked_post.h"
#include "talvo_native_tools/flac_stream_writer.h"
#include "pemra_auth/pemra_auth_bloc.h"
#include "pemra_auth/pemra_auth_login_controller.h"
#include "testing/service_process.h"
#include "testing/stream_proxy.h"
#include "talvo_server/talvo_backend_bloc.h"
#include "testing/test_support.h"
#include "testing/audio_test_files.h"
#include "testing/fakes/fake_key_value_store.h"
#include "talvo_server/transcript_stream.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QProcess>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QUuid>

using namespace talvo;
using talvo::testing::FakeKeyValueStore;
using talvo::testing::runTask;
using talvo::testing::ServiceProcess;
using talvo::testing::StreamProxy;
using talvo::testing::waitUntil;

namespace {

// A signed-in client of `base` (the service itself or a proxy in front of it).
struct Client {
    // Sign-in goes straight to the service while the API calls go to base, so a proxy given as
    // base sees no authentication traffic from the auth bloc.
    Client(const ServiceProcess& service, const QUrl& base)
        : auth(PemraAuthBloc::create(QUrl(service.baseUrl().toString() + QStringLiteral("/auth")), store))
    {
        EXPECT_TRUE(waitUntil([&] { return auth->apiController().session().value().has_value(); }));
        backend = runTask(TalvoBackendBloc::create(*auth, base));
        // Comes after the backend has been created, which therefore has to pick up the session
        // from auth when it makes a request.
        runTask(auth->loginController().signUpWithEmail(
            QStringLiteral("s-%1@example.org").arg(QUuid::createUuid().toString(QUuid::Id128).left(12)),
            QStringLiteral("Ada"), QStringLiteral("correct horse battery")));
    }
    FakeKeyValueStore store;
    std::unique_ptr<PemraAuthBloc> auth;
    std::unique_ptr<TalvoBackendBloc> backend;
};

// Speaks at a fixed voice and speed and converts to 16 kHz mono, the rate encodeWhileStreaming
// writes with. The padding adds 0.3 seconds, or 4800 samples, of silence at each end.
std::vector<std::int16_t> speechSamples(const QString& words)
{
    QTemporaryDir dir;
    const QString raw = dir.filePath("raw.wav");
    const QString wav = dir.filePath("speech.wav");
    EXPECT_EQ(QProcess::execute("espeak-ng", { "-v", "en-us", "-s", "150", "-w", raw, words }), 0);
    EXPECT_EQ(QProcess::execute("sox", { raw, "-r", "16000", "-c", "1", "-b", "16", wav, "pad", "0.3", "0.3" }), 0);
    return talvo::testing::decodeAudioFile(wav).samples;
}

// Records `samples` as the recorder does, a tenth of a second per turn of the event loop, with the
// sink tapping the encoder; returns the finished file.
QByteArray encodeWhileStreaming(const std::vector<std::int16_t>& samples, std::shared_ptr<StreamByteSink> tap)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("take.flac");
    FlacStreamWriter writer;
    writer.open(path, 16000, std::move(tap));
    // At 16000 samples a second, 1600 are a tenth of a second. The last piece is whatever remains:
    // 4000 samples go out as 1600, 1600 and 800.
    for (std::size_t at = 0; at < samples.size(); at += 1600) {
        writer.write(std::span(samples).subspan(at, std::min<std::size_t>(1600, samples.size() - at)));
        // The condition never holds, so this simply runs the event loop for 5 ms. Without it the
        // network would get no turn until the whole recording had been written.
        waitUntil([] { return false; }, std::chrono::milliseconds(5));
    }
    // Has to come before the file is read, since the encoder may still hold samples back until
    // then.
    writer.finish();
    return talvo::testing::readWholeFile(path);
}

// One service (pocketsphinx) and one signed-up client for the suite: signing up hashes a password.
class TranscriptStreamTest : public ::testing::Test {
protected:
    // Each object needs the one before it: the proxy forwards to the service's address and the
    // client talks to the proxy's. TearDownTestSuite deletes them in reverse.
    static void SetUpTestSuite()
    {
        service = new ServiceProcess({ "--engine", "pocketsphinx" });
        proxy = new StreamProxy(service->baseUrl());
        client = new Client(*service, proxy->url());
    }
    static void TearDownTestSuite()
    {
        delete client;
        delete proxy;
        delete service;
    }
    void SetUp() override
    {
        // The tests share one proxy and one client, so the proxy's counters and modes and the
        // client's shortened timeouts must not carry over into the next test.
        proxy->reset();
        client->backend->api().client().setTimeouts(kRequestTimeout, kUploadTimeout);
    }
    static inline ServiceProcess* service = nullptr;
    static inline StreamProxy* proxy = nullptr;
    static inline Client* client = nullptr;
};

} // namespace

TEST_F(TranscriptStreamTest, TheStreamedTranscriptIsTheUploadedOne)
{
    auto capabilities = std::make_shared<StreamingCapabilities>();

    const auto samples = speechSamples(QStringLiteral("one two three four five six seven"));
    // More than one second of audio, so that the recording spans many turns of the event loop.
    ASSERT_GT(samples.size(), 16000u);
    TranscriptStream stream(client->backend->api(), *client->auth, capabilities, true, QStringLiteral("en"));
    const QByteArray file = encodeWhileStreaming(samples, stream.sink());
    const auto streamed = runTask(stream.finish());
    ASSERT_TRUE(streamed.has_value());
    // Checked before the upload below, which goes through the same proxy. One stream and no upload
    // show that the transcript did not come from a fallback.
    EXPECT_EQ(proxy->streams, 1);
    EXPECT_EQ(proxy->uploads, 0);

    // Sends the very file the encoder wrote, with the same flag and language as the stream, so a
    // difference in text can only come from the way the audio travelled.
    const auto uploaded = runTask(
        client->backend->manualGateway().createTranscript({ "audio/flac", "flac", file, true, QStringLiteral("en") }));
    EXPECT_EQ(streamed->generatedText.toStdString(), uploaded.generatedText.toStdString());
    EXPECT_EQ(streamed->model, uploaded.model);
    EXPECT_FALSE(streamed->generatedText.trimmed().isEmpty());
}

TEST_F(TranscriptStreamTest, AnyFailureBeforeATranscriptIsNoTranscript)
{
    // The stalled case ends only by running into a timeout; 700 ms keeps that short. SetUp
    // restores the usual limits for the next test.
    client->backend->api().client().setTimeouts(std::chrono::seconds(30), std::chrono::milliseconds(700));
    const auto samples = talvo::testing::sineWave(300.0, 16000, 1.5, 0.3);

    struct Case {
        const char* name;
        bool hide;
        StreamProxy::Stream mode;
        // 0 for the hidden capability: nothing may be posted to a service that does not offer
        // streaming.
        int streams; // requests that reached the stream route
    };
    for (const Case& c : { Case { "no capability", true, StreamProxy::Stream::pass, 0 },
             Case { "cut mid-way", false, StreamProxy::Stream::cut, 1 },
             Case { "stalled", false, StreamProxy::Stream::stall, 1 } }) {
        SCOPED_TRACE(c.name);
        proxy->hideCapability = c.hide;
        proxy->stream = c.mode;
        // SetUp runs once per test and not per case, so the count is cleared here.
        proxy->streams = 0;
        // A fresh memory of the service each time: the "no" would otherwise stand for a minute.
        TranscriptStream stream(
            client->backend->api(), *client->auth, std::make_shared<StreamingCapabilities>(), false, std::nullopt);
        encodeWhileStreaming(samples, stream.sink());
        // A failure is an empty result and not an exception, whichever way the stream broke.
        EXPECT_FALSE(runTask(stream.finish()).has_value());
        EXPECT_EQ(proxy->streams, c.streams);
    }
}

TEST_F(TranscriptStreamTest, ACancelledStreamIsClosedAndAnsweredWithNothing)
{
    TranscriptStream stream(
        client->backend->api(), *client->auth, std::make_shared<StreamingCapabilities>(), false, std::nullopt);
    auto sink = stream.sink();
    const auto samples = talvo::testing::sineWave(300.0, 16000, 0.2, 0.3);
    FlacStreamWriter writer;
    QTemporaryDir dir;
    writer.open(dir.filePath("short.flac"), 16000, sink);
    writer.write(samples);
    // Waits until the request has reached the proxy; cancelled any earlier, there might be no
    // connection whose closing could be seen.
    ASSERT_TRUE(waitUntil([&] { return proxy->streams == 1; }));
    stream.cancel();
    // The encoder still writes its remaining bytes into the sink after the cancel, as a recorder
    // would, and the sink has to put up with that.
    writer.finish();
    EXPECT_FALSE(runTask(stream.finish()).has_value());
    // The proxy learns of the closed connection through the event loop, so the count may come a
    // little later than the result.
    EXPECT_TRUE(waitUntil([&] { return proxy->streamsClosedByClient == 1; }));
}

TEST_F(TranscriptStreamTest, CapabilityNoIsAskedAgainAfterAMinuteAtTheEarliest)
{
    proxy->hideCapability = true;
    // A clock in milliseconds moved by hand. The "no" is stored at 1,000,000, still holds at
    // 1,059,000 and lapses at exactly 1,060,000, so the full minute itself already allows a new
    // question.
    qint64 now = 1'000'000;
    StreamingCapabilities capabilities([&] { return now; });
    QNetworkAccessManager network;
    EXPECT_FALSE(runTask(capabilities.lookup(network, proxy->url())).has_value());
    EXPECT_FALSE(capabilities.mayStream(proxy->url()));
    now += 59'000;
    EXPECT_FALSE(capabilities.mayStream(proxy->url()));
    now += 1'000;
    EXPECT_TRUE(capabilities.mayStream(proxy->url()));
    proxy->hideCapability = false;
    const auto capability = runTask(capabilities.lookup(network, proxy->url()));
    ASSERT_TRUE(capability.has_value());
    EXPECT_EQ(capability->path, QStringLiteral("/main/v1/transcribe_stream"));
    EXPECT_GT(capability->maxSeconds, 0);
    // The kept "yes", asked for again and again, without the service.
    proxy->hideCapability = true;
    // The capability is hidden again, so a lookup that asked the service would come back empty;
    // the unchanged path shows that the kept answer was used.
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(runTask(capabilities.lookup(network, proxy->url()))->path, capability->path);
}

TEST(ChunkedPost, AServiceThatTakesTheBodyAndNeverAnswersTimesOut)
{
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
    // Keeps the accepted sockets open. A closed connection would end the request with another
    // error before the timeout could strike.
    std::vector<std::unique_ptr<QTcpSocket>> accepted;
    QObject::connect(&silent, &QTcpServer::newConnection, [&] {
        accepted.emplace_back(silent.nextPendingConnection());
        // The body is read and thrown away, so the client can send all of it. The lambda captures
        // the socket pointer itself because the vector may move its elements as it grows.
        QObject::connect(accepted.back().get(), &QTcpSocket::readyRead, [s = accepted.back().get()] { s->readAll(); });
    });
    auto body = std::make_shared<StreamByteSink>();
    CallLimits limits;
    // Appears in the message below as "0.3 seconds".
    limits.idleTimeout = std::chrono::milliseconds(300);
    ChunkedPost post(QUrl(QStringLiteral("http://127.0.0.1:%1/main/v1/transcribe_stream").arg(silent.serverPort())), {},
        body, limits);
    post.start();
    body->push("fLaC", 4);
    // The body is complete from here on, so what runs out is the wait for the answer and not a
    // wait for more data.
    body->finish();
    try {
        runTask(post.response());
        FAIL() << "a silent service answered";
    } catch (const RequestTimeoutError& e) {
        EXPECT_EQ(
            e.text(), QStringLiteral("The service did not answer within 0.3 seconds (/main/v1/transcribe_stream)"));
    }
}

TEST(ChunkedPost, TheBodyArrivesWholeAndInOrderWhileItIsStillProduced)
{
    // A listener that decodes the chunked body and answers with its SHA-1.
    QTcpServer listener;
    ASSERT_TRUE(listener.listen(QHostAddress::LocalHost));
    QByteArray received;
    // Counts the arrivals of data on the socket, not the chunks of the HTTP body.
    int chunksBeforeEnd = 0;
    std::unique_ptr<QTcpSocket> connection;
    QObject::connect(&listener, &QTcpServer::newConnection, [&] {
        connection.reset(listener.nextPendingConnection());
        QObject::connect(connection.get(), &QTcpSocket::readyRead, [&] {
            // One arrival may hold part of a chunk or several, so everything is gathered and
            // decoded only once the end marker is there.
            received += connection->readAll();
            ++chunksBeforeEnd;
            if (!received.endsWith("\r\n0\r\n\r\n"))
                return;
            QByteArray rest = received.mid(received.indexOf("\r\n\r\n") + 4);
            QByteArray body;
            for (;;) {
                // Each chunk is its size in hex, a line break, the data and another line break.
                // For "5\r\nhello\r\n0\r\n\r\n", end is 1 and size is 5, so the data starts at 3
                // and 10 bytes are removed; the remaining size of 0 ends the loop.
                const qsizetype end = rest.indexOf("\r\n");
                const qsizetype size = rest.left(end).toLongLong(nullptr, 16);
                if (size == 0)
                    break;
                body += rest.mid(end + 2, size);
                rest.remove(0, end + 2 + size + 2);
            }
            const QByteArray digest = QCryptographicHash::hash(body, QCryptographicHash::Sha1).toHex();
            // A SHA-1 digest has 20 bytes and thus 40 hex digits, which is the length announced
            // here.
            connection->write("HTTP/1.1 200 OK\r\nContent-Length: 40\r\n\r\n" + digest);
        });
    });
    auto body = std::make_shared<StreamByteSink>();
    ChunkedPost post(
        QUrl(QStringLiteral("http://127.0.0.1:%1/upload?x=1").arg(listener.serverPort())), {}, body, CallLimits {});
    post.start();
    QByteArray sent;
    for (int i = 0; i < 200; ++i) {
        // Pieces of 1 to 8999 bytes with arbitrary values, line breaks included, so the chunks can
        // only be told apart by their sizes.
        QByteArray piece(int(QRandomGenerator::global()->bounded(1, 9000)), Qt::Uninitialized);
        for (auto& c : piece)
            c = char(QRandomGenerator::global()->bounded(256));
        sent += piece;
        body->push(piece.constData(), piece.size());
        // Gives the network ten short turns during the 200 pieces, so that part of the body leaves
        // before the rest exists.
        if (i % 20 == 0)
            waitUntil([] { return false; }, std::chrono::milliseconds(2));
    }
    body->finish();
    const RawResponse answer = runTask(post.response());
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, QCryptographicHash::hash(sent, QCryptographicHash::Sha1).toHex());
    EXPECT_TRUE(received.startsWith("POST /upload?x=1 HTTP/1.1\r\n"));
    EXPECT_GT(chunksBeforeEnd, 1); // sent as it came, not gathered first
}
