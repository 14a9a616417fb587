/*
 * Decides which service address and update feed this run uses, and what happens to a kept session
 * when the address changes. Texts from the command line, the environment and the settings pass
 * checkServiceAddress and normalizedServiceAddress before chooseServiceAddresses returns them with
 * their source. That source later tells ServiceAddressBloc whether the user may change the
 * address. forgetSessionOfAnotherService compares the chosen address with the recorded owner of
 * the session, so it has to finish before a request carries a token. A change by the user is
 * stored and applied, while the bloc's own copy of the address stays as it was.
 */
#include "talvo_app/service_address.h"

#include "pemra_auth/auth_session_store.h"
#include "talvo_app/updates/auto_updater.h"
#include "pemra_utils/error.h"
#include "pemra_utils/key_value_store.h"
#include "pemra_utils/log.h"

#include <QHostAddress>
#include <QSslCertificate>
#include <QSslConfiguration>

namespace talvo {

namespace {

// "--name value" or "--name=value"; moves `i` past what it used.
std::optional<QString> optionValue(const QStringList& args, qsizetype& i, const QString& name, bool& missing)
{
    const QString& arg = args[i];
    // "--service-url=" yields an empty string, not nullopt; chooseServiceAddresses later treats it
    // as not given.
    if (arg.startsWith(name + QLatin1Char('=')))
        return arg.mid(name.size() + 1);
    if (arg != name)
        return std::nullopt;
    // Both a foreign argument and a missing value return nullopt; only `missing` tells them apart.
    if (i + 1 >= args.size()) {
        missing = true;
        return std::nullopt;
    }
    return args[++i];
}

bool isLoopbackHost(const QString& host)
{
    if (host.compare(QStringLiteral("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

// Blank text becomes nullopt, so an environment variable set to spaces does not hide the sources
// that rank below it.
std::optional<QString> nonEmpty(const std::optional<QString>& value)
{
    if (!value || value->trimmed().isEmpty())
        return std::nullopt;
    return value->trimmed();
}

} // namespace

StartOptions parseStartOptions(const QStringList& arguments)
{
    StartOptions o;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& arg = arguments[i];
        if (arg == QStringLiteral("--help") || arg == QStringLiteral("-h")) {
            o.help = true;
            continue;
        }
        bool missing = false;
        if (auto v = optionValue(arguments, i, QStringLiteral("--service-url"), missing))
            o.serviceUrl = *v;
        else if (auto u = optionValue(arguments, i, QStringLiteral("--update-url"), missing))
            o.updateUrl = *u;
        // Only the last argument can lack its value, so at most one error arises. The second
        // optionValue call leaves `missing` set, since the name differs there.
        if (missing)
            o.error = arg + QStringLiteral(" needs an address");
    }
    return o;
}

QString startUsage()
{
    return QStringLiteral(
        "usage: talvo [options]\n"
        "  --service-url URL   the dictation service, e.g. https://talvo.example.com\n"
        "                      (also TALVO_SERVICE_URL; else the \"Dienstadresse\" setting, else %1)\n"
        "  --update-url URL    where the update feed is served (also TALVO_UPDATE_URL; default: the service)\n"
        "  --help              show this text\n"
        "A service on another machine must be reached over https; its certificate is checked against the\n"
        "system's certificate store (and SSL_CERT_FILE when set).\n")
        .arg(QStringLiteral(TALVO_SERVICE_BASE_URL));
}

QUrl normalizedServiceAddress(const QString& text)
{
    QString t = text.trimmed();
    while (t.endsWith(QLatin1Char('/')))
        t.chop(1);
    return QUrl(t, QUrl::StrictMode);
}

void trustCertificatesFromEnvironment()
{
    const QString file = qEnvironmentVariable("SSL_CERT_FILE");
    if (file.isEmpty())
        return;
    const auto added = QSslCertificate::fromPath(file);
    if (added.isEmpty()) {
        logLine(QStringLiteral("SSL_CERT_FILE holds no certificate: ") + file);
        return;
    }
    // Set explicitly, the list replaces the system's: both go in.
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setCaCertificates(QSslConfiguration::systemCaCertificates() + added);
    // New connections take up the default configuration while existing ones keep theirs, so this
    // has to run before the first TLS connection is made.
    QSslConfiguration::setDefaultConfiguration(config);
    logLine(QStringLiteral("Trusting the certificates in SSL_CERT_FILE ") + file);
}

ServiceAddressProblem checkServiceAddress(const QString& text)
{
    const QUrl url = normalizedServiceAddress(text);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != QStringLiteral("http") && scheme != QStringLiteral("https"))
        || url.host().isEmpty() || !url.userInfo().isEmpty() || url.hasQuery() || url.hasFragment())
        return ServiceAddressProblem::invalid;
    if (scheme == QStringLiteral("http") && !isLoopbackHost(url.host()))
        return ServiceAddressProblem::notHttps;
    return ServiceAddressProblem::none;
}

QString serviceAddressProblemText(ServiceAddressProblem problem, const QString& text, bool english)
{
    const QString shown = text.trimmed();
    switch (problem) {
    case ServiceAddressProblem::none:
        return {};
    case ServiceAddressProblem::invalid:
        return english
            ? QStringLiteral("\"%1\" is not a service address. Example: https://talvo.example.com").arg(shown)
            : QStringLiteral("„%1“ ist keine Dienstadresse. Beispiel: https://talvo.example.com").arg(shown);
    // Leaves the switch for the return below, which thereby also ends the function for every
    // value.
    case ServiceAddressProblem::notHttps:
        break;
    }
    return english ? QStringLiteral("\"%1\" is refused: a service on another machine is only reached over https, "
                                    "because passwords and tokens travel there.")
                         .arg(shown)
                   : QStringLiteral("„%1“ wird abgelehnt: Ein Dienst auf einem anderen Rechner wird nur über https "
                                    "erreicht, weil Passwörter und Tokens dorthin gehen.")
                         .arg(shown);
}

ServiceAddresses chooseServiceAddresses(const ServiceAddressInputs& in)
{
    // Throws for explicit addresses, so a mistyped option stops the choice instead of silently
    // falling back to another service.
    auto checked = [](const QString& text, const QString& where) {
        const auto problem = checkServiceAddress(text);
        if (problem != ServiceAddressProblem::none)
            throw Error(where + QStringLiteral(": ") + serviceAddressProblemText(problem, text, true));
        return normalizedServiceAddress(text);
    };

    ServiceAddresses out;
    if (const auto cli = nonEmpty(in.options.serviceUrl)) {
        out.service = checked(*cli, QStringLiteral("--service-url"));
        out.source = ServiceAddressSource::commandLine;
    } else if (const auto env = nonEmpty(in.environmentService)) {
        out.service = checked(*env, QStringLiteral("TALVO_SERVICE_URL"));
        out.source = ServiceAddressSource::environment;
    } else if (const auto stored = nonEmpty(in.stored);
               stored && checkServiceAddress(*stored) == ServiceAddressProblem::none) {
        out.service = normalizedServiceAddress(*stored);
        out.source = ServiceAddressSource::settings;
    } else {
        // `stored` is still in scope here: empty when nothing was saved, set when the check
        // refused it. Only the second case is worth a log line.
        if (stored)
            logLine(QStringLiteral("The stored service address is not used: ")
                + serviceAddressProblemText(checkServiceAddress(*stored), *stored, true));
        out.service = normalizedServiceAddress(in.buildService);
        out.source = ServiceAddressSource::buildDefault;
    }

    if (const auto cli = nonEmpty(in.options.updateUrl))
        out.updateFeed = updateFeedUrl(checked(*cli, QStringLiteral("--update-url")).toString());
    else if (const auto env = nonEmpty(in.environmentUpdate))
        out.updateFeed = updateFeedUrl(checked(*env, QStringLiteral("TALVO_UPDATE_URL")).toString());
    else if (out.source == ServiceAddressSource::buildDefault)
        out.updateFeed = updateFeedUrl(in.buildUpdateHost);
    else
        out.updateFeed = updateFeedUrl(out.service.toString());
    return out;
}

// The URLs are taken by value because the coroutine may suspend; the two stores are references and
// must outlive it.
QCoro::Task<bool> forgetSessionOfAnotherService(
    KeyValueStore& settings, KeyValueStore& credentials, QUrl service, QUrl buildService)
{
    const auto owner = co_await settings.getString(kSessionServiceSettingKey);
    // With no record, a run on the build's service keeps its session and just writes the record; a
    // run on another service deletes it.
    const QUrl ownerUrl = owner ? normalizedServiceAddress(*owner) : normalizedServiceAddress(buildService.toString());
    const QUrl current = normalizedServiceAddress(service.toString());
    bool deleted = false;
    if (ownerUrl != current) {
        AuthSessionStore sessions(credentials);
        // Read before the deletion, as afterwards the answer would always be no. The cookies are
        // overwritten even when no session was found, and the result does not report that.
        deleted = (co_await credentials.getString(AuthSessionStore::key)).has_value();
        co_await sessions.deleteSession();
        co_await sessions.saveCookies({});
        if (deleted)
            logLine(
                QStringLiteral("The kept session belonged to ") + ownerUrl.toString() + QStringLiteral("; signed out"));
    }
    // The new owner is recorded last: if the deletion fails with an exception, the old owner stays
    // on record and the next run tries again.
    if (!owner || ownerUrl != current)
        co_await settings.setString(kSessionServiceSettingKey, current.toString());
    co_return deleted;
}

ServiceAddressBloc::ServiceAddressBloc(Dependencies dependencies)
    : m_d(std::move(dependencies))
{
}

bool ServiceAddressBloc::fixedForThisRun() const
{
    return m_d.current.source == ServiceAddressSource::commandLine
        || m_d.current.source == ServiceAddressSource::environment;
}

QCoro::Task<ServiceAddressBloc::ChangeOutcome> ServiceAddressBloc::change(QWidget* context, QString text, bool english)
{
    text = text.trimmed();
    // A command line or environment address outranks the settings, so a stored change would have
    // no effect in this run.
    if (fixedForThisRun())
        co_return ChangeOutcome { ChangeResult::unchanged, {} };
    if (!text.isEmpty()) {
        if (const auto problem = checkServiceAddress(text); problem != ServiceAddressProblem::none)
            co_return ChangeOutcome { ChangeResult::refused, serviceAddressProblemText(problem, text, english) };
    }
    const bool toDefault = text.isEmpty();
    const QUrl next = toDefault ? QUrl() : normalizedServiceAddress(text);
    // The source counts as well as the URL. Typing the build's own address while running on the
    // build default is a change: it gets stored and from then on outranks the default.
    const bool same = toDefault ? m_d.current.source == ServiceAddressSource::buildDefault
                                : next == m_d.current.service && m_d.current.source == ServiceAddressSource::settings;
    if (same)
        co_return ChangeOutcome { ChangeResult::unchanged, {} };

    // A session belongs to the service that issued it.
    const bool signedIn = m_d.signedIn && m_d.signedIn();
    // Without a confirmSignOut callback the sign-out goes ahead unasked. Cancelling returns before
    // anything is signed out or stored.
    if (signedIn && m_d.confirmSignOut) {
        const bool confirmed = co_await m_d.confirmSignOut(context);
        if (!confirmed)
            co_return ChangeOutcome { ChangeResult::cancelled, {} };
    }
    // Signed out first: a session left behind would carry its token to the new service. The bloc
    // lives as long as the cores, which only the apply step below replaces.
    if (signedIn && m_d.signOut)
        co_await m_d.signOut();
    // Removing the key, rather than storing the default's text, lets chooseServiceAddresses fall
    // through to whatever address the build carries.
    if (toDefault)
        co_await m_d.store->removeValue(kServiceUrlSettingKey);
    else
        co_await m_d.store->setString(kServiceUrlSettingKey, next.toString());
    logLine(QStringLiteral("Service address changed to ")
        + (toDefault ? QStringLiteral("the build default") : next.toString()));
    // Applying may replace this bloc along with the cores, so nothing after this call may touch a
    // member.
    if (m_d.apply)
        m_d.apply();
    co_return ChangeOutcome { ChangeResult::changed, {} };
}

} // namespace talvo
