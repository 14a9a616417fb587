#pragma once

#include "plugin_host/app_channels.h"
#include "plugin_client/binary_messenger.h"
#include "plugin_client/plugin_registrar_c_api.h"

#include <QByteArray>
#include <QLibrary>
#include <QObject>
#include <QStringList>
#include <QThread>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace talvo {

class HostPluginRegistrar;

// The window host: owns the messenger between the application and the plug-ins, loads plug-in
// libraries and runs every plug-in handler on one platform thread. Replies and events reach the
// application on the thread that created the runner (the UI thread). Create it after the QApplication.
class Runner : public QObject, public AppChannels {
    Q_OBJECT
public:
    struct PluginLibrary {
        QString name; // file name without prefix and suffix
        QByteArray registerFunction; // the exported TalvoPluginRegisterFunction
    };
    // The plug-ins shipped with the executable.
    static std::vector<PluginLibrary> bundledPlugins();
    // Where the plug-ins of an executable in executableDir are looked for, in order: beside it (the build
    // folder) and in ../lib/talvo (an installed prefix).
    static QStringList pluginFolders(const QString& executableDir);

    explicit Runner(QObject* parent = nullptr);
    ~Runner() override;

    // Loads each library from dir and registers it. A library that is missing or lacks its function is
    // logged and skipped; calls on its channels then fail with "No handler". Returns the loaded names.
    QStringList loadPlugins(const QString& dir, const std::vector<PluginLibrary>& plugins = bundledPlugins());
    // The same, each library taken from the first folder that holds a loadable one.
    QStringList loadPlugins(const QStringList& dirs, const std::vector<PluginLibrary>& plugins = bundledPlugins());

    // Registers an in-process plug-in through the same registrar handle a library gets. Registration runs
    // on the platform thread and has finished when this returns.
    void registerPlugin(const std::function<void(TalvoPluginRegistrarRef)>& registerFunction);

    QThread* platformThread() { return &m_platformThread; }

    QCoro::Task<EncodableValue> invokeMethod(QString channel, QString method, EncodableValue arguments = {}) override;
    std::unique_ptr<EventSubscription> listen(
        QString channel, EncodableValue arguments, EventHandlers handlers) override;
    void setMethodCallHandler(QString channel, AppMethodCallHandler handler) override;

    // What the host's menu command "check for updates" sends to the application.
    void sendMenuCheckForUpdates();

    // Raw application-side messaging. sendToPlatform returns false when no handler is registered;
    // otherwise onReply runs later on this thread with the reply bytes (nullopt: the handler went away).
    using PlatformReply = std::function<void(std::optional<std::vector<uint8_t>>)>;
    bool sendToPlatform(const std::string& channel, std::vector<uint8_t> message, PlatformReply onReply);
    // Handles messages the plug-ins send on a channel (on this thread). An empty handler removes it.
    void setAppMessageHandler(const std::string& channel, BinaryMessageHandler handler);

    class Messenger;

private:
    class Subscription;
    // The subscription whose stream is the channel's current one; an older subscription of the same
    // channel must not cancel it.
    std::map<std::string, const void*> m_currentListeners;

    std::shared_ptr<void> startCall(const QString& channel, const QString& method, EncodableValue arguments);
    std::shared_ptr<Messenger> m_messenger;
    QThread m_platformThread;
    QObject* m_platformContext;
    std::vector<std::unique_ptr<HostPluginRegistrar>> m_registrars; // touched on the platform thread only
    std::vector<std::unique_ptr<QLibrary>> m_libraries;
};

} // namespace talvo
