#pragma once

#include "pemra_utils/bloc.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

namespace talvo {

class KeyValueStore;

// What the command line asked for. Options Talvo does not know are left to Qt.
struct StartOptions {
    std::optional<QString> serviceUrl;
    std::optional<QString> updateUrl;
    bool help = false;
    QString error; // non-empty when an option lacks its value
};

StartOptions parseStartOptions(const QStringList& arguments); // without the program name
QString startUsage();

// Adds the certificates of SSL_CERT_FILE (as OpenSSL programs read it) to the system's trusted ones,
// e.g. a company CA that is not installed system-wide.
void trustCertificatesFromEnvironment();

enum class ServiceAddressProblem { none, invalid, notHttps };

// Only https reaches another machine: passwords and tokens travel to the service.
ServiceAddressProblem checkServiceAddress(const QString& text);
// The address as used: trimmed, without a trailing slash.
QUrl normalizedServiceAddress(const QString& text);
// Why `text` is refused, naming it; `english` picks the English text over the German one.
QString serviceAddressProblemText(ServiceAddressProblem problem, const QString& text, bool english);

enum class ServiceAddressSource { commandLine, environment, settings, buildDefault };

struct ServiceAddresses {
    QUrl service;
    QUrl updateFeed;
    ServiceAddressSource source = ServiceAddressSource::buildDefault;
};

struct ServiceAddressInputs {
    StartOptions options;
    std::optional<QString> environmentService; // TALVO_SERVICE_URL
    std::optional<QString> environmentUpdate; // TALVO_UPDATE_URL
    std::optional<QString> stored; // the "Dienstadresse" setting
    QString buildService;
    QString buildUpdateHost;
};

// First found wins: command line, environment, settings, build default. The update feed follows the
// service unless its own address is given. A refused address on the command line or in the
// environment throws Error naming it; a refused stored one is passed over with a log line.
ServiceAddresses chooseServiceAddresses(const ServiceAddressInputs& inputs);

// The settings key (in the plain settings store) of the chosen service address.
inline const QString kServiceUrlSettingKey = QStringLiteral("service_url");
// The service the kept session came from (plain settings store; the session itself is encrypted).
inline const QString kSessionServiceSettingKey = QStringLiteral("session_service_url");

// A session belongs to the service that issued it: a kept session of another service is deleted (with
// its refresh cookies) before anything could send its token to `service`, and `service` is recorded as
// the owner of what is kept from now on. Sessions kept before the record existed came from
// `buildService`. True when one was deleted.
QCoro::Task<bool> forgetSessionOfAnotherService(
    KeyValueStore& settings, KeyValueStore& credentials, QUrl service, QUrl buildService);

// The service address in force and the way to change it, for the advanced settings page.
class ServiceAddressBloc : public ProvidedBloc<ServiceAddressBloc> {
public:
    struct Dependencies {
        ServiceAddresses current;
        std::shared_ptr<KeyValueStore> store;
        std::function<bool()> signedIn;
        // Ends the session of the current service.
        std::function<QCoro::Task<void>()> signOut;
        // Asks the user to confirm the sign-out; true to go on.
        std::function<QCoro::Task<bool>(QWidget* context)> confirmSignOut;
        // Starts using the stored address (rebuilds the cores); called last, after the change is stored.
        std::function<void()> apply;
    };
    explicit ServiceAddressBloc(Dependencies dependencies);

    const ServiceAddresses& current() const { return m_d.current; }
    // The command line or the environment fixed the address for this run.
    bool fixedForThisRun() const;

    enum class ChangeResult { changed, unchanged, cancelled, refused };
    struct ChangeOutcome {
        ChangeResult result;
        QString problem; // the refusal, naming the address
    };
    // Checks `text` (empty: back to the build default), asks before signing out, signs out, stores and
    // applies.
    QCoro::Task<ChangeOutcome> change(QWidget* context, QString text, bool english);

private:
    Dependencies m_d;
};

} // namespace talvo
