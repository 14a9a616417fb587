#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class QLocalServer;
class QLockFile;

namespace talvo {

// One running Talvo per user: a second one would empty the first one's history and recordings at
// its start. The first instance holds a lock file and listens on a local socket; a later start
// finds the lock, asks the first to show its window and leaves.
class SingleInstance : public QObject {
public:
    // `lockFolder` is per user; the socket's name is derived from it.
    explicit SingleInstance(QString lockFolder, QObject* parent = nullptr);
    ~SingleInstance() override;

    // The standard place: the user's application support folder.
    static QString defaultLockFolder();

    // True when this process is the only instance (it keeps the lock until destroyed). False when
    // another one runs; that one has been asked to come to the front.
    bool tryToRun();

    // Called on the UI thread of the first instance whenever a later start asked it to show itself.
    void setActivationHandler(std::function<void()> handler) { m_onActivation = std::move(handler); }

    QString serverName() const { return m_serverName; }

private:
    bool askRunningInstance() const;
    void listen();

    QString m_lockFolder;
    QString m_serverName;
    std::unique_ptr<QLockFile> m_lock;
    QLocalServer* m_server = nullptr;
    std::function<void()> m_onActivation;
};

} // namespace talvo
