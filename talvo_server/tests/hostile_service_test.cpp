/*
 * Puts sign-in, session renewal and upload in front of a local server that trickles, floods or
 * resets its answer, and requires each to end with a definite error and to work on the next try.
 * HostileServer reads just enough HTTP to know when a request is complete, then misbehaves once if
 * told to. The tests walk the same table: arm one misbehaviour, run the operation under short
 * limits, check the outcome, then repeat it against the well-behaved server. Bytes sent, a noted
 * disconnect and the process's peak memory show that large bodies are cut off early.
 */
#include "testing/fakes/fake_key_value_store.h"
#include "pemra_auth/pemra_auth_bloc.h"
#include "pemra_auth/sign_in_email_bloc.h"
#include "talvo_server/talvo_backend_bloc.h"
#include "testing/test_support.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <sys/socket.h>

using namespace talvo;
using talvo::testing::FakeKeyValueStore;
using talvo::testing::runTask;
using talvo::testing::waitUntil;

namespace {

// The two huge 200 answers differ in whether a Content-Length announces the size. With none the
// client can only find out by counting.
enum class Misbehaviour { none, trickle, hugeBody, hugeBodyUnannounced, hugeErrorBody, resetMidBody };

constexpr qint64 kHuge = 10 * 1024 * 1024;
// Pieces of 65,536 bytes, so the 10,485,760 bytes of kHuge would take 160 of them.
constexpr qint64 kChunk = 64 * 1024;

// A local service that misbehaves in one way on the next request, then answers well again.
class HostileServer : public QObject {
public:
    HostileServer()
    {
        // Port 0 lets the system pick a free port; baseUrl() then reads the one it chose.
        m_server.listen(QHostAddress::LocalHost, 0);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            // One newConnection signal can stand for several waiting connections, so the loop
            // takes them until none is left.
            while (QTcpSocket* socket = m_server.nextPendingConnection())
                accept(socket);
        });
    }

    QUrl baseUrl() const { return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort())); }
    // Applies to the next complete request, whatever its path or connection, so it must be set
    // right before the operation under test.
    void misbehaveOnce(Misbehaviour how) { m_next = how; }
    bool clientGone() const { return m_gone; }
    qint64 sent() const { return m_sent; }

private:
    void accept(QTcpSocket* socket)
    {
        // Holds what has arrived on this connection so far. The readyRead lambda keeps a share of
        // it, so it lives as long as that connection does.
        auto buffer = std::make_shared<QByteArray>();
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket, buffer] {
            buffer->append(socket->readAll());
            const qsizetype end = buffer->indexOf("\r\n\r\n");
            // The blank line that ends the headers has not arrived yet; the next readyRead looks
            // again.
            if (end < 0)
                return;
            const QByteArray head = buffer->left(end);
            // From "POST /a/b?x=1 HTTP/1.1" the second word is taken and cut at the question mark,
            // giving /a/b.
            const QByteArray path = head.split(' ').value(1).split('?').first();
            qsizetype length = 0;
            for (const QByteArray& line : head.split('\n')) {
                // The prefix is 15 characters long, hence mid(15). Header names ignore case, and
                // trimmed() also removes the carriage return that splitting at the line feed
                // leaves behind.
                if (line.toLower().startsWith("content-length:"))
                    length = line.mid(15).trimmed().toLongLong();
            }
            // The 4 is the blank line's own bytes. With 100 bytes of headers and a length of 20,
            // the request is complete at 124 bytes.
            if (buffer->size() < end + 4 + length)
                return;
            buffer->clear();
            // Reads the armed misbehaviour and resets it in one step, so the request after this
            // one is answered well.
            answer(socket, path, std::exchange(m_next, Misbehaviour::none));
        });
    }

    // Picks a valid answer by the end of the path: a session with a user, a new expiry time, or
    // otherwise a transcript. The expiry lies an hour ahead so the session counts as valid.
    static QByteArray goodBody(const QByteArray& path)
    {
        const QByteArray later = QDateTime::currentDateTimeUtc().addSecs(3600).toString(Qt::ISODateWithMs).toUtf8();
        if (path.endsWith("/sign-in-email"))
            return R"({"session_id":"sid-2","token":"tok-2","expires_at":")" + later
                + R"(","user":{"id":"u","email":"a@b.de","emailVerified":true,"name":"A",)"
                  R"("createdAt":"2024-01-01T00:00:00.000Z","updatedAt":"2024-01-01T00:00:00.000Z"}})";
        if (path.endsWith("/refresh-session"))
            return R"({"expires_at":")" + later + R"("})";
        return R"({"model":"m","generated_text":"hello"})";
    }

    void answer(QTcpSocket* socket, const QByteArray& path, Misbehaviour how)
    {
        const auto head = [](const char* status, qint64 length) {
            QByteArray out = QByteArray("HTTP/1.1 ") + status + "\r\nContent-Type: application/json\r\n";
            // A negative length leaves out Content-Length, and the body then lasts until the
            // connection closes.
            if (length >= 0)
                out += "Content-Length: " + QByteArray::number(length) + "\r\n";
            else
                out += "Connection: close\r\n";
            return out + "\r\n";
        };
        switch (how) {
        case Misbehaviour::none:
            // goodBody() runs twice and its timestamp may differ between the runs, but its width
            // does not, so the announced length still fits.
            socket->write(head("200 OK", goodBody(path).size()) + goodBody(path));
            return;
        case Misbehaviour::trickle:
            // one byte at a time, never idle long enough for the idle time-out
            socket->write(head("200 OK", 1000));
            trickle(socket);
            return;
        case Misbehaviour::hugeBody:
            socket->write(head("200 OK", kHuge));
            stream(socket);
            return;
        case Misbehaviour::hugeBodyUnannounced:
            socket->write(head("200 OK", -1));
            stream(socket);
            return;
        case Misbehaviour::hugeErrorBody:
            // The same flood under an error status, where the client reads the body as an error
            // text rather than a model.
            socket->write(head("500 Internal Server Error", kHuge));
            stream(socket);
            return;
        case Misbehaviour::resetMidBody: {
            // Only 100 of the 1000 announced bytes are sent, so the client is still waiting for
            // the rest when the connection breaks.
            socket->write(head("200 OK", 1000) + QByteArray(100, '{'));
            socket->flush();
            // a reset, not an orderly close
            const linger hard { 1, 0 };
            ::setsockopt(static_cast<int>(socket->socketDescriptor()), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
            // The 50 ms give the headers and the first bytes time to arrive, so the break falls
            // within the body.
            QTimer::singleShot(50, socket, [socket] { socket->abort(); });
            return;
        }
        }
    }

    void trickle(QTcpSocket* socket)
    {
        m_sent = 0;
        m_gone = false;
        // The timer is a child of the socket and dies with it.
        auto* timer = new QTimer(socket);
        connect(timer, &QTimer::timeout, socket, [this, socket] {
            if (socket->state() != QAbstractSocket::ConnectedState) {
                m_gone = true;
                return;
            }
            socket->write(" ");
            ++m_sent;
        });
        connect(socket, &QTcpSocket::disconnected, this, [this] { m_gone = true; });
        // At one byte per 20 ms the 1000 announced bytes would take 20 seconds, far past the 600
        // ms deadline, while no gap comes near the 300 ms idle limit.
        timer->start(20);
    }

    // Writes kHuge bytes, a chunk whenever the last one has left, so only what the client takes is sent.
    void stream(QTcpSocket* socket)
    {
        m_sent = 0;
        m_gone = false;
        const auto more = [this, socket] {
            // bytesWritten also fires for part of a chunk, so nothing is added until the buffer is
            // empty. This keeps m_sent close to what the client really took.
            if (socket->bytesToWrite() > 0 || m_sent >= kHuge)
                return;
            const qint64 n = std::min(kChunk, kHuge - m_sent);
            // The quote character is what the sign-in test later looks for in the shortened error
            // message.
            socket->write(QByteArray(n, '"'));
            m_sent += n;
        };
        connect(socket, &QTcpSocket::bytesWritten, socket, more);
        connect(socket, &QTcpSocket::disconnected, this, [this] { m_gone = true; });
        connect(socket, &QAbstractSocket::errorOccurred, this, [this] { m_gone = true; });
        // The first chunk is queued by hand; the later ones follow from bytesWritten.
        more();
    }

    QTcpServer m_server;
    Misbehaviour m_next = Misbehaviour::none;
    // Reset when a trickle or a stream begins, so the count belongs to the latest such answer.
    qint64 m_sent = 0;
    bool m_gone = false;
};

// Short bounds so each row ends quickly; the idle time-out is longer than the trickle's gaps.
const CallLimits kTestLimits { std::chrono::milliseconds(300), std::chrono::milliseconds(600), 64 * 1024, 512 };

struct Row {
    const char* name;
    Misbehaviour how;
};
const Row kRows[] = {
    { "body trickling past the deadline", Misbehaviour::trickle },
    { "10 MB body", Misbehaviour::hugeBody },
    { "10 MB body without a length", Misbehaviour::hugeBodyUnannounced },
    { "10 MB error body", Misbehaviour::hugeErrorBody },
    { "connection reset mid-body", Misbehaviour::resetMidBody },
};

class HostileServiceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Messages such as "0.6 seconds" are compared as text, so the language is fixed instead of
        // taken from the machine.
        QLocale::setDefault(QLocale(QLocale::English));
        auth = PemraAuthBloc::create(QUrl(server.baseUrl().toString() + "/auth"), store);
        // The store is empty, so this waits for loading to finish, not for a signed-in user.
        ASSERT_TRUE(waitUntil([&] { return auth->apiController().session().value().has_value(); }));
        // Sign-in and renewal go through the auth client and uploads through the backend's own, so
        // the limits must be set on both.
        auth->apiController().api().client().setLimits(kTestLimits, kTestLimits);
        backend = runTask(TalvoBackendBloc::create(*auth, server.baseUrl()));
        backend->api().client().setLimits(kTestLimits, kTestLimits);
    }

    void TearDown() override { QLocale::setDefault(QLocale::c()); }

    // Each call computes a new expiry, so a test that compares sessions must keep the one it got.
    AuthSession heldSession() const { return { "sid-1", "tok-1", QDateTime::currentDateTimeUtc().addSecs(3600) }; }

    // Every misbehaving answer ends well within a few deadlines; the bound only catches a hang.
    static constexpr std::chrono::milliseconds kEnds = std::chrono::seconds(5);

    // Starts the peak anew at the present resident memory (kB), so each row has its own.
    static qint64 resetPeakResident()
    {
        QFile refs(QStringLiteral("/proc/self/clear_refs"));
        if (refs.open(QIODevice::WriteOnly))
            refs.write("5");
        return peakResidentKb();
    }

    // The process's peak resident memory so far (kB): the 10 MB answers must never have been held.
    static qint64 peakResidentKb()
    {
        QFile status(QStringLiteral("/proc/self/status"));
        // Where this file cannot be opened both readings are 0, and so is their difference.
        if (!status.open(QIODevice::ReadOnly))
            return 0;
        for (const QByteArray& line : status.readAll().split('\n')) {
            if (line.startsWith("VmHWM:"))
                return line.mid(6).trimmed().split(' ').first().toLongLong();
        }
        return 0;
    }

    void expectBounded(const Row& row, qint64 peakBeforeKb)
    {
        // These two send at most 1000 bytes of body, so there is no flood to measure.
        if (row.how == Misbehaviour::trickle || row.how == Misbehaviour::resetMidBody)
            return;
        // The client hangs up long before the end of the body.
        EXPECT_TRUE(waitUntil([&] { return server.clientGone(); }));
        EXPECT_LT(server.sent(), kHuge);
        // Half the body size: 10,485,760 / 1024 / 2 = 5120 kB. Holding the whole answer would add
        // about twice that.
        EXPECT_LT(peakResidentKb() - peakBeforeKb, kHuge / 1024 / 2);
    }

    HostileServer server;
    FakeKeyValueStore store;
    std::unique_ptr<PemraAuthBloc> auth;
    std::unique_ptr<TalvoBackendBloc> backend;
};

} // namespace

TEST_F(HostileServiceTest, SignInEndsWithAMessageAndCanBeRetried)
{
    SignInEmailBloc bloc(auth->loginController());
    bloc.emailController.setText(QStringLiteral("a@b.de"));
    bloc.passwordController.setText(QStringLiteral("secret-password"));
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.name);
        // Starts the row signed out, so the later check for no session tells something about the
        // failed sign-in.
        runTask(auth->loginController().signOut());
        const qint64 peak = resetPeakResident();
        // Armed only after the sign-out, because a request made by that would otherwise use up the
        // misbehaviour.
        server.misbehaveOnce(row.how);
        runTask(bloc.signIn(), kEnds);
        EXPECT_FALSE(bloc.isLoading.value());
        ASSERT_TRUE(bloc.loginError.value());
        // The error is a variant, so at most one of these two pointers is set; the cases below
        // demand the right one.
        const auto* unknown = std::get_if<UnknownLoginError>(&*bloc.loginError.value());
        const auto* unreachable = std::get_if<ServiceUnreachableLoginError>(&*bloc.loginError.value());
        const QString shown = loginErrorToString(*bloc.loginError.value());
        switch (row.how) {
        case Misbehaviour::trickle:
            // a service that cannot finish counts as one that cannot be reached; the cause is kept
            ASSERT_TRUE(unreachable);
            EXPECT_EQ(unreachable->cause,
                QStringLiteral(
                    "The service did not finish its answer within 0.6 seconds (/auth/v1/user/sign-in-email)"));
            break;
        case Misbehaviour::hugeBody:
        case Misbehaviour::hugeBodyUnannounced:
            ASSERT_TRUE(unknown);
            EXPECT_EQ(unknown->message,
                QStringLiteral("The service's answer is larger than 64 KB (/auth/v1/user/sign-in-email)"));
            break;
        case Misbehaviour::hugeErrorBody:
            // the service's own error text, cut before it reaches the page
            ASSERT_TRUE(unknown);
            EXPECT_EQ(unknown->code, QStringLiteral("UNKNOWN_ERROR"));
            // 512 is the error text limit in kTestLimits: that many characters of the body remain,
            // followed by an ellipsis.
            EXPECT_EQ(unknown->message, QString(512, QLatin1Char('"')) + QStringLiteral("…"));
            break;
        case Misbehaviour::resetMidBody:
        // No row uses none; it is listed to complete the switch.
        case Misbehaviour::none:
            // A reset may be reported as either kind, so only a non-empty explanation is required.
            ASSERT_TRUE(unknown || unreachable);
            EXPECT_FALSE(unknown ? unknown->message.isEmpty() : unreachable->cause.isEmpty());
            break;
        }
        EXPECT_LT(shown.size(), 700);
        EXPECT_FALSE(auth->apiController().currentSession());
        expectBounded(row, peak);

        // the same button works again once the service behaves
        runTask(bloc.signIn(), kEnds);
        // The second attempt must also clear the error left by the first.
        EXPECT_FALSE(bloc.loginError.value());
        ASSERT_TRUE(auth->apiController().currentSession());
        EXPECT_EQ(auth->apiController().currentSession()->token, QStringLiteral("tok-2"));
    }
}

TEST_F(HostileServiceTest, RenewalEndsForEveryCallerAndTheNextOneRenews)
{
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.name);
        const AuthSession held = heldSession();
        runTask(auth->apiController().setSession(held));
        const qint64 peak = resetPeakResident();
        server.misbehaveOnce(row.how);
        // two callers share the one renewal; both come back
        std::optional<QString> first, second;
        // The coroutine reads its captured this from the lambda object, so caller must stay alive
        // until both tasks are done. An exception of another type would leave outcome empty, and
        // the wait below would fail.
        auto caller = [this](std::optional<QString>& outcome) -> QCoro::Task<void> {
            try {
                const auto renewed = co_await auth->apiController().renewSession();
                outcome = renewed ? QStringLiteral("renewed") : QStringLiteral("not renewed");
            } catch (const RequestDeadlineError&) {
                outcome = QStringLiteral("deadline");
            } catch (const ResponseTooLargeError&) {
                outcome = QStringLiteral("too large");
            } catch (const NetworkError&) {
                outcome = QStringLiteral("network");
            }
        };
        // QCoro tasks start running when called, so both callers are under way before the event
        // loop turns. Only one request misbehaves: had the second caller sent its own, it would
        // have been answered well and ended as "renewed".
        auto a = caller(first);
        auto b = caller(second);
        ASSERT_TRUE(waitUntil([&] { return first && second; }, kEnds));
        const char* expected = "";
        switch (row.how) {
        case Misbehaviour::trickle:
            expected = "deadline";
            break;
        case Misbehaviour::hugeBody:
        case Misbehaviour::hugeBodyUnannounced:
            expected = "too large";
            break;
        case Misbehaviour::hugeErrorBody:
            // A 500 is still an answer, so renewSession() returns an empty result here instead of
            // throwing.
            expected = "not renewed";
            break;
        case Misbehaviour::resetMidBody:
        case Misbehaviour::none:
            expected = "network";
            break;
        }
        EXPECT_EQ(*first, QString::fromLatin1(expected));
        EXPECT_EQ(*second, QString::fromLatin1(expected));
        // a failed renewal signs nobody out
        EXPECT_EQ(auth->apiController().currentSession(), held);
        expectBounded(row, peak);

        // Shows that the failed renewal is not kept and handed out again: this call sends a new
        // request.
        const auto renewed = runTask(auth->apiController().renewSession(), kEnds);
        ASSERT_TRUE(renewed);
        // Both expiry times lie an hour after nearly the same moment but are computed separately,
        // so five seconds of slack are allowed.
        EXPECT_GT(renewed->expiresAt, held.expiresAt.addSecs(-5));
    }
}

TEST_F(HostileServiceTest, UploadEndsWithAClearErrorAndTheNextUploadWorks)
{
    runTask(auth->apiController().setSession(heldSession()));
    // The audio is 200 KB, above the 64 KB limit, and still goes through in the end: the limit
    // applies to answers, not to uploads.
    const MainCreateTranscriptBody body { "audio/flac", "flac", QByteArray(200 * 1024, 'a'), false, std::nullopt };
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.name);
        const qint64 peak = resetPeakResident();
        server.misbehaveOnce(row.how);
        // Stays empty if nothing is thrown, which fails the checks below. The prefixes record
        // which exception type was caught, so one comparison covers type and text.
        QString failure;
        try {
            runTask(backend->manualGateway().createTranscript(body), kEnds);
        } catch (const RequestDeadlineError& e) {
            failure = QStringLiteral("deadline: ") + e.text();
        } catch (const ResponseTooLargeError& e) {
            failure = QStringLiteral("too large: ") + e.text();
        } catch (const NetworkError& e) {
            failure = QStringLiteral("network: ") + e.text();
        } catch (const BackendException& e) {
            failure = QStringLiteral("refused: ") + e.text();
        }
        switch (row.how) {
        case Misbehaviour::trickle:
            EXPECT_EQ(failure,
                QStringLiteral(
                    "deadline: The service did not finish its answer within 0.6 seconds (/main/v1/transcribe)"));
            break;
        case Misbehaviour::hugeBody:
        case Misbehaviour::hugeBodyUnannounced:
            EXPECT_EQ(
                failure, QStringLiteral("too large: The service's answer is larger than 64 KB (/main/v1/transcribe)"));
            break;
        case Misbehaviour::hugeErrorBody:
            // The text uses the reason phrase of the status line, so none of the huge error body
            // shows up in it.
            EXPECT_EQ(
                failure, QStringLiteral("refused: Exception: Failed to create transcript: Internal Server Error"));
            break;
        case Misbehaviour::resetMidBody:
        case Misbehaviour::none:
            EXPECT_TRUE(failure.startsWith(QStringLiteral("network: "))) << failure.toStdString();
            break;
        }
        expectBounded(row, peak);

        // The same upload again with nothing armed, so the server gives its normal transcript.
        const auto transcript = runTask(backend->manualGateway().createTranscript(body), kEnds);
        EXPECT_EQ(transcript.generatedText, QStringLiteral("hello"));
    }
}
