#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QUrl>

namespace talvo::testing {

// Runs the built talvo-service for one test: on a free loopback port, with a fresh temporary data
// folder, stopped (and the folder removed) when the object goes away.
//
//     talvo::testing::ServiceProcess service({ "--engine", "fixed", "--fixed-text", "Hallo Welt" });
//     QUrl base = service.baseUrl(); // http://127.0.0.1:PORT
//
// The executable is taken from the environment variable TALVO_SERVICE_BIN (scripts/test-env sets it),
// else from this build's bin folder. The service's request log goes to the test's output.
// The constructor throws std::runtime_error when the service is missing or does not come up.
// Without extra arguments the real pocketsphinx engine is loaded (a few seconds); pass
// "--engine fixed" when the transcript does not matter.
class ServiceProcess {
public:
    explicit ServiceProcess(const QStringList& extraArgs = {});
    ~ServiceProcess();
    ServiceProcess(const ServiceProcess&) = delete;
    ServiceProcess& operator=(const ServiceProcess&) = delete;

    // Ends the service; its data folder stays. start() brings it back on the same port with the same
    // data (users and sessions included), as after a restart of the machine's service.
    void stop();
    void start();

    QUrl baseUrl() const;
    int port() const { return m_port; }
    qint64 pid() const { return m_process.processId(); }
    // The service's data folder (database "talvo-service.db", stored uploads under "training").
    QString dataDir() const;

    static QString executablePath();

private:
    QTemporaryDir m_dir;
    QProcess m_process;
    QStringList m_extraArgs;
    int m_port = 0;
};

} // namespace talvo::testing
