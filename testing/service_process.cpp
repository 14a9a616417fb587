/*
 * Starts talvo-service as a child process and waits until it can be reached. The constructor
 * checks the temporary folder and calls start(), which learns the port from a file the service
 * writes. That port and the data folder outlast stop(), so a later start() brings the service back
 * at the same address. The destructor stops the service before the temporary folder is removed.
 */
#include "testing/service_process.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>

#include <stdexcept>

#include <csignal>
#include <sys/prctl.h>

#ifndef TALVO_SERVICE_BUILD_BIN
// The fallback when the build defines no path. start() checks it as a file, so this bare name is
// looked up in the working directory, not in PATH.
#define TALVO_SERVICE_BUILD_BIN "talvo-service"
#endif

namespace talvo::testing {

// An environment variable that is set but empty counts as unset.
QString ServiceProcess::executablePath()
{
    const QString fromEnv = qEnvironmentVariable("TALVO_SERVICE_BIN");
    return fromEnv.isEmpty() ? QStringLiteral(TALVO_SERVICE_BUILD_BIN) : fromEnv;
}

ServiceProcess::ServiceProcess(const QStringList& extraArgs)
    : m_extraArgs(extraArgs)
{
    if (!m_dir.isValid())
        throw std::runtime_error("cannot create a temporary folder for talvo-service");
    start();
}

// Asks with SIGTERM and allows 10 s for an orderly end before killing. Does nothing when the
// service is not running, so the destructor may follow an explicit stop.
void ServiceProcess::stop()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.terminate();
    if (!m_process.waitForFinished(10000)) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

// Blocks until the port is known and throws on failure. Linux ties the parent-death signal to the
// thread that started the child, so call this from a thread that outlives the service.
void ServiceProcess::start()
{
    const QString program = executablePath();
    if (!QFileInfo(program).isExecutable())
        throw std::runtime_error("talvo-service not found at " + program.toStdString() + " (build it first)");

    const QString portFile = m_dir.filePath(QStringLiteral("port"));
    // A file left by an earlier start would end the wait below before the new service listens.
    QFile::remove(portFile);
    // The port is 0 on the first start, which leaves the choice to the service; a restart passes
    // the number read back then.
    QStringList args { QStringLiteral("--host"), QStringLiteral("127.0.0.1"), QStringLiteral("--port"),
        QString::number(m_port), QStringLiteral("--port-file"), portFile, QStringLiteral("--data-dir"), dataDir() };
    args += m_extraArgs;

    // Forwarded, not read: nobody has to drain the log while a test runs without an event loop.
    m_process.setProcessChannelMode(QProcess::ForwardedChannels);
    // The service goes down with the test even when the test is killed.
    m_process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    m_process.start(program, args);
    if (!m_process.waitForStarted(10000))
        throw std::runtime_error("talvo-service did not start: " + m_process.errorString().toStdString());

    // The port file appears once the socket listens (loading pocketsphinx takes a few seconds).
    QDeadlineTimer deadline(60000);
    while (!QFileInfo::exists(portFile)) {
        // The 50 ms wait is also the pause between two looks at the file. An early exit is
        // reported at once, with its code, instead of after the full minute.
        if (m_process.waitForFinished(50) || m_process.state() == QProcess::NotRunning)
            throw std::runtime_error(
                "talvo-service exited during start with code " + std::to_string(m_process.exitCode()));
        if (deadline.hasExpired()) {
            m_process.kill();
            m_process.waitForFinished(5000);
            throw std::runtime_error("talvo-service did not come up within 60 s");
        }
    }
    QFile file(portFile);
    if (file.open(QIODevice::ReadOnly))
        m_port = file.readAll().trimmed().toInt();
    if (m_port <= 0)
        throw std::runtime_error("talvo-service wrote no port");
}

ServiceProcess::~ServiceProcess()
{
    stop();
}

QUrl ServiceProcess::baseUrl() const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(m_port));
}

// Sits beside the port file in the temporary folder, and nothing here empties it between a stop
// and a start.
QString ServiceProcess::dataDir() const
{
    return m_dir.filePath(QStringLiteral("data"));
}

} // namespace talvo::testing
