// Which service Talvo talks to: command line, environment, the "Dienstadresse" setting, the build
// default; what is refused; and what changing the setting does.
#include "pemra_auth/auth_session_store.h"
#include "pemra_components/controls.h"
#include "pemra_utils/error.h"
#include "talvo_app/service_address.h"
#include "talvo_app/screens/settings/service_address_tile.h"
#include "pemra_utils/shared_preferences_key_value_store.h"
#include "pemra_components/styled_textfield.h"
#include "testing/test_support.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

using namespace talvo;
using talvo::testing::runTask;
using talvo::testing::waitUntil;

namespace {

const QString kFeed = QStringLiteral("/releases/appcast/appcast-windows-msix.xml");

TEST(ServiceAddressTest, OnlyHttpsLeavesTheMachine)
{
    struct Case {
        const char* text;
        ServiceAddressProblem expected;
    };
    for (const auto& c : {
             Case { "https://talvo.example.com", ServiceAddressProblem::none },
             Case { "https://talvo.example.com:8443/team/", ServiceAddressProblem::none },
             Case { "http://127.0.0.1:8787", ServiceAddressProblem::none },
             Case { "http://localhost:8787", ServiceAddressProblem::none },
             Case { "http://[::1]:8787", ServiceAddressProblem::none },
             Case { "http://talvo.example.com", ServiceAddressProblem::notHttps },
             Case { "http://192.168.1.20:8787", ServiceAddressProblem::notHttps },
             Case { "http://localhost.example.com", ServiceAddressProblem::notHttps },
             Case { "talvo.example.com", ServiceAddressProblem::invalid },
             Case { "ftp://talvo.example.com", ServiceAddressProblem::invalid },
             Case { "https://user:secret@talvo.example.com", ServiceAddressProblem::invalid },
             Case { "https://talvo.example.com/?x=1", ServiceAddressProblem::invalid },
             Case { "", ServiceAddressProblem::invalid },
         }) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(checkServiceAddress(QString::fromUtf8(c.text)), c.expected);
    }
    const QString refused = serviceAddressProblemText(
        ServiceAddressProblem::notHttps, QStringLiteral(" http://talvo.example.com "), false);
    EXPECT_TRUE(refused.contains(QStringLiteral("„http://talvo.example.com“"))) << refused.toStdString();
    EXPECT_TRUE(refused.contains(QStringLiteral("https")));
}

TEST(ServiceAddressTest, FirstFoundWinsAndTheFeedFollowsTheService)
{
    ServiceAddressInputs base;
    base.buildService = QStringLiteral("http://127.0.0.1:8787");
    base.buildUpdateHost = QStringLiteral("https://updates.example.com");
    struct Case {
        const char* what;
        std::function<void(ServiceAddressInputs&)> set;
        QString service;
        QString feed;
        ServiceAddressSource source;
    };
    for (const auto& c : std::vector<Case> {
             { "build default", [](auto&) {}, "http://127.0.0.1:8787", "https://updates.example.com" + kFeed,
                 ServiceAddressSource::buildDefault },
             { "setting", [](auto& in) { in.stored = "https://team.example.com/"; }, "https://team.example.com",
                 "https://team.example.com" + kFeed, ServiceAddressSource::settings },
             { "environment over setting",
                 [](auto& in) {
                     in.stored = "https://team.example.com";
                     in.environmentService = "https://env.example.com";
                 },
                 "https://env.example.com", "https://env.example.com" + kFeed, ServiceAddressSource::environment },
             { "command line over environment",
                 [](auto& in) {
                     in.environmentService = "https://env.example.com";
                     in.options.serviceUrl = "https://cli.example.com";
                 },
                 "https://cli.example.com", "https://cli.example.com" + kFeed, ServiceAddressSource::commandLine },
             { "feed of its own",
                 [](auto& in) {
                     in.options.serviceUrl = "https://cli.example.com";
                     in.environmentUpdate = "https://feed.example.com";
                 },
                 "https://cli.example.com", "https://feed.example.com" + kFeed, ServiceAddressSource::commandLine },
             { "empty values count as absent",
                 [](auto& in) {
                     in.environmentService = " ";
                     in.stored = "";
                 },
                 "http://127.0.0.1:8787", "https://updates.example.com" + kFeed, ServiceAddressSource::buildDefault },
             { "a refused stored address is passed over", [](auto& in) { in.stored = "http://team.example.com"; },
                 "http://127.0.0.1:8787", "https://updates.example.com" + kFeed, ServiceAddressSource::buildDefault },
         }) {
        SCOPED_TRACE(c.what);
        ServiceAddressInputs in = base;
        c.set(in);
        const auto chosen = chooseServiceAddresses(in);
        EXPECT_EQ(chosen.service.toString(), c.service);
        EXPECT_EQ(chosen.updateFeed.toString(), c.feed);
        EXPECT_EQ(chosen.source, c.source);
    }

    // Given explicitly, a refused address stops the start with a message that names it.
    for (const auto& set : std::vector<std::function<void(ServiceAddressInputs&)>> {
             [](auto& in) { in.options.serviceUrl = "http://talvo.example.com"; },
             [](auto& in) { in.environmentService = "http://talvo.example.com"; },
             [](auto& in) { in.options.updateUrl = "http://talvo.example.com"; } }) {
        ServiceAddressInputs in = base;
        set(in);
        try {
            chooseServiceAddresses(in);
            ADD_FAILURE() << "accepted";
        } catch (const Error& e) {
            EXPECT_TRUE(e.text().contains(QStringLiteral("\"http://talvo.example.com\" is refused")))
                << e.text().toStdString();
        }
    }
}

TEST(ServiceAddressTest, CommandLineOptions)
{
    const auto both
        = parseStartOptions({ QStringLiteral("-platform"), QStringLiteral("xcb"), QStringLiteral("--service-url"),
            QStringLiteral("https://a.example.com"), QStringLiteral("--update-url=https://b.example.com") });
    EXPECT_TRUE(both.error.isEmpty());
    EXPECT_EQ(both.serviceUrl, QStringLiteral("https://a.example.com"));
    EXPECT_EQ(both.updateUrl, QStringLiteral("https://b.example.com"));
    EXPECT_FALSE(both.help);
    EXPECT_TRUE(parseStartOptions({ QStringLiteral("--help") }).help);
    EXPECT_FALSE(parseStartOptions({ QStringLiteral("--service-url") }).error.isEmpty());
    for (const char* named : { "--service-url", "--update-url", "TALVO_SERVICE_URL", "TALVO_UPDATE_URL" })
        EXPECT_TRUE(startUsage().contains(QString::fromLatin1(named))) << named;
}

// The bloc over a real settings file, with the session and the rebuild recorded.
struct ChangeRig {
    QTemporaryDir dir;
    std::shared_ptr<SharedPreferencesKeyValueStore> store = std::make_shared<SharedPreferencesKeyValueStore>(
        QStringLiteral("talvo_app_settings_v1"), dir.filePath(QStringLiteral("Talvo.ini")));
    bool signedIn = true;
    bool confirm = true;
    QStringList steps;
    std::unique_ptr<ServiceAddressBloc> bloc;

    explicit ChangeRig(ServiceAddressSource source = ServiceAddressSource::buildDefault)
    {
        ServiceAddressBloc::Dependencies d;
        d.current = { QUrl(QStringLiteral("http://127.0.0.1:8787")), QUrl(), source };
        d.store = store;
        d.signedIn = [this] { return signedIn; };
        d.signOut = [this]() -> QCoro::Task<void> {
            steps << QStringLiteral("sign out");
            signedIn = false;
            co_return;
        };
        d.confirmSignOut = [this](QWidget*) -> QCoro::Task<bool> {
            steps << QStringLiteral("asked");
            co_return confirm;
        };
        d.apply = [this] { steps << QStringLiteral("apply"); };
        bloc = std::make_unique<ServiceAddressBloc>(std::move(d));
    }
    std::optional<QString> stored() { return runTask(store->getString(kServiceUrlSettingKey)); }
    ServiceAddressBloc::ChangeOutcome change(const QString& text)
    {
        return runTask(bloc->change(nullptr, text, false));
    }
};

TEST(ServiceAddressTest, ChangingTheAddressSignsOutAfterAskingThenApplies)
{
    using R = ServiceAddressBloc::ChangeResult;
    {
        ChangeRig rig;
        rig.confirm = false;
        EXPECT_EQ(rig.change(QStringLiteral("https://team.example.com")).result, R::cancelled);
        EXPECT_EQ(rig.steps, QStringList { QStringLiteral("asked") });
        EXPECT_FALSE(rig.stored());
        EXPECT_TRUE(rig.signedIn);
    }
    {
        ChangeRig rig;
        EXPECT_EQ(rig.change(QStringLiteral(" https://team.example.com/ ")).result, R::changed);
        EXPECT_EQ(rig.steps, (QStringList { "asked", "sign out", "apply" }));
        EXPECT_EQ(rig.stored(), QStringLiteral("https://team.example.com"));
    }
    {
        ChangeRig rig;
        rig.signedIn = false;
        EXPECT_EQ(rig.change(QStringLiteral("https://team.example.com")).result, R::changed);
        EXPECT_EQ(rig.steps, QStringList { QStringLiteral("apply") });
    }
    {
        ChangeRig rig;
        const auto refused = rig.change(QStringLiteral("http://team.example.com"));
        EXPECT_EQ(refused.result, R::refused);
        EXPECT_TRUE(refused.problem.contains(QStringLiteral("http://team.example.com")));
        EXPECT_TRUE(rig.steps.isEmpty());
        EXPECT_FALSE(rig.stored());
    }
    {
        // Emptied: back to the build default, the stored address is removed.
        ChangeRig rig(ServiceAddressSource::settings);
        runTask(rig.store->setString(kServiceUrlSettingKey, QStringLiteral("https://team.example.com")));
        EXPECT_EQ(rig.change(QString()).result, R::changed);
        EXPECT_FALSE(rig.stored());
    }
    {
        ChangeRig rig;
        EXPECT_EQ(rig.change(QString()).result, R::unchanged); // already the default
        EXPECT_TRUE(rig.steps.isEmpty());
    }
    {
        ChangeRig rig(ServiceAddressSource::commandLine);
        EXPECT_EQ(rig.change(QStringLiteral("https://team.example.com")).result, R::unchanged);
        EXPECT_TRUE(rig.steps.isEmpty());
    }
}

TEST(ServiceAddressTest, AKeptSessionOfAnotherServiceIsDeletedBeforeUse)
{
    QTemporaryDir dir;
    SharedPreferencesKeyValueStore settings(QStringLiteral("talvo_app_settings_v1"), dir.filePath("settings.ini"));
    // Stands in for the encrypted store: only the keys matter here.
    SharedPreferencesKeyValueStore credentials(std::nullopt, dir.filePath("credentials.ini"));
    const QUrl local(QStringLiteral("http://127.0.0.1:8787"));
    const QUrl team(QStringLiteral("https://team.example.com"));
    auto keep = [&] {
        runTask(credentials.setString(AuthSessionStore::key, QStringLiteral("{\"id\":\"s\"}")));
        runTask(credentials.setString(AuthSessionStore::cookiesKey, QStringLiteral("talvo_session=x")));
    };
    auto kept = [&] { return runTask(credentials.getString(AuthSessionStore::key)).has_value(); };

    // No record yet: the session came from the build's service and stays with it.
    keep();
    EXPECT_FALSE(runTask(forgetSessionOfAnotherService(settings, credentials, local, local)));
    EXPECT_TRUE(kept());
    // Another service: the session and its refresh cookies go, the new owner is recorded.
    EXPECT_TRUE(runTask(forgetSessionOfAnotherService(settings, credentials, team, local)));
    EXPECT_FALSE(kept());
    EXPECT_FALSE(runTask(credentials.getString(AuthSessionStore::cookiesKey)).has_value());
    EXPECT_EQ(runTask(settings.getString(kSessionServiceSettingKey)), team.toString());
    // A session of the team server stays while the team server is used.
    keep();
    EXPECT_FALSE(runTask(forgetSessionOfAnotherService(settings, credentials, QUrl(team.toString() + "/"), local)));
    EXPECT_TRUE(kept());
}

TEST(ServiceAddressTest, TheTileShowsARefusalAndKeepsTheText)
{
    ChangeRig rig;
    ServiceAddressTile tile(*rig.bloc);
    EXPECT_EQ(tile.field()->model()->text(), QStringLiteral("http://127.0.0.1:8787"));
    EXPECT_EQ(tile.problem(), nullptr);
    tile.field()->model()->setText(QStringLiteral("http://talvo.example.com"));
    tile.submit();
    ASSERT_NE(tile.problem(), nullptr);
    EXPECT_TRUE(tile.problem()->accessibleName().contains(QStringLiteral("http://talvo.example.com")));
    EXPECT_EQ(tile.field()->model()->text(), QStringLiteral("http://talvo.example.com"));
    EXPECT_TRUE(rig.steps.isEmpty());

    tile.field()->model()->setText(QStringLiteral("https://talvo.example.com"));
    tile.submit();
    waitUntil([&] { return rig.steps.contains(QStringLiteral("apply")); });
    EXPECT_EQ(tile.problem(), nullptr);
    EXPECT_EQ(rig.stored(), QStringLiteral("https://talvo.example.com"));

    ChangeRig fixed(ServiceAddressSource::environment);
    ServiceAddressTile fixedTile(*fixed.bloc);
    EXPECT_FALSE(fixedTile.field()->isEnabled());
}

} // namespace
