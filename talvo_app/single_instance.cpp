#include "talvo_app/single_instance.h"

#include <QCryptographicHash>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QStandardPaths>

#include <cstdio>

namespace talvo {

namespace {
constexpr char kActivate[] = "activate\n";
constexpr int kAskTimeoutMs = 2000;

void logLine(const QString& line)
{
    std::fprintf(stdout, "%s\n", line.toUtf8().constData());
    std::fflush(stdout);
}
} // namespace

SingleInstance::SingleInstance(QString lockFolder, QObject* parent)
    : QObject(parent)
    , m_lockFolder(std::move(lockFolder))
{
    // Short (socket paths are limited) and per user, because the folder is.
    const QByteArray hash
        = QCryptographicHash::hash(QDir(m_lockFolder).absolutePath().toUtf8(), QCryptographicHash::Sha256);
    m_serverName = QStringLiteral("talvo-") + QString::fromLatin1(hash.toHex().left(16));
}

SingleInstance::~SingleInstance() = default;

QString SingleInstance::defaultLockFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
}

bool SingleInstance::tryToRun()
{
    if (m_lockFolder.isEmpty() || !QDir().mkpath(m_lockFolder)) {
        // Without a lock there is no telling; the storage checks of the start say what is wrong.
        logLine(QStringLiteral("Cannot check for another running Talvo: no usable folder %1").arg(m_lockFolder));
        return true;
    }
    m_lock = std::make_unique<QLockFile>(m_lockFolder + QStringLiteral("/talvo.lock"));
    // A lock left by a crashed instance is recognised by its process id and taken over.
    if (m_lock->tryLock(0)) {
        listen();
        return true;
    }
    if (m_lock->error() != QLockFile::LockFailedError) {
        logLine(QStringLiteral("Cannot check for another running Talvo: the lock file in %1 is not usable")
                    .arg(m_lockFolder));
        m_lock.reset();
        return true;
    }
    m_lock.reset();
    if (!askRunningInstance())
        logLine(QStringLiteral("Talvo is already running but did not answer"));
    return false;
}

bool SingleInstance::askRunningInstance() const
{
    // Blocking waits with a bound: this runs before any window or event processing exists.
    QLocalSocket socket;
    socket.connectToServer(m_serverName);
    if (!socket.waitForConnected(kAskTimeoutMs))
        return false;
    socket.write(kActivate);
    return socket.waitForBytesWritten(kAskTimeoutMs);
}

void SingleInstance::listen()
{
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    // A socket file left by a crashed instance would make listen() fail; we hold the lock, so it is stale.
    QLocalServer::removeServer(m_serverName);
    if (!m_server->listen(m_serverName)) {
        logLine(QStringLiteral("A second start cannot reach this instance: ") + m_server->errorString());
        return;
    }
    connect(m_server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = m_server->nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
                if (!socket->readAll().contains("activate"))
                    return;
                if (m_onActivation)
                    m_onActivation();
            });
        }
    });
}

} // namespace talvo
