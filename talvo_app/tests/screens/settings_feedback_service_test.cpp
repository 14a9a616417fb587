// The training consent and the feedback form against the reference service: the consent goes there
// and comes back through the reload; a feedback lands in the service's database as typed.
#include "talvo_app/tests/support/screen_window.h"
#include "pemra_components/app.h"
#include "talvo_app/screens/feedback/feedback_page.h"
#include "pemra_auth/pemra_auth_api_controller.h"
#include "pemra_auth/pemra_auth_bloc.h"
#include "pemra_auth/pemra_auth_login_controller.h"
#include "pemra_utils/secure_key_value_store.h"
#include "testing/service_process.h"
#include "talvo_app/screens/settings/settings_tiles.h"
#include "talvo_server/talvo_backend_bloc.h"
#include "testing/test_support.h"
#include "pemra_components/tiles.h"
#include "pemra_components/toast.h"
#include "talvo_server/user_bloc.h"

#include <gtest/gtest.h>

#include <QUuid>
#include <QVBoxLayout>

#include <sqlite3.h>

using namespace talvo;
using namespace std::chrono_literals;
using talvo::testing::drainEvents;
using talvo::testing::runTask;
using talvo::testing::ServiceProcess;
using talvo::testing::waitUntil;

namespace {

// Runs the training-consent tile and the feedback page against a service process that each test
// starts for itself. SignedIn starts the process, opens an auth session on it, creates the backend
// from that session and signs up a new account, in that order. The test then puts one widget in a
// Window, operates it as a user would and waits for the visible effect. Afterwards it checks what
// the service holds, through the API for the consent and through the SQLite file for the feedback,
// so a change that stayed in the client would not pass.
struct SignedIn {
    ServiceProcess service { { QStringLiteral("--engine"), QStringLiteral("fixed") } };
    // The random suffix gives this fixture a credential store of its own, so a session saved by
    // another run is not picked up.
    SecureKeyValueStore credentials { QStringLiteral("talvo_settings_") + QUuid::createUuid().toString(QUuid::Id128) };
    std::unique_ptr<PemraAuthBloc> auth;
    std::unique_ptr<TalvoBackendBloc> backend;
    SignedIn()
    {
        auth = PemraAuthBloc::create(QUrl(service.baseUrl().toString() + QStringLiteral("/auth")), credentials);
        EXPECT_TRUE(waitUntil([&] { return auth->apiController().session().value().has_value(); }));
        backend = runTask(TalvoBackendBloc::create(*auth, service.baseUrl()));
        // The random local part, ten hex digits of a UUID, keeps addresses from colliding.
        runTask(auth->loginController().signUpWithEmail(
            QStringLiteral("settings-%1@example.org").arg(QUuid::createUuid().toString(QUuid::Id128).left(10)),
            QStringLiteral("Ada"), QStringLiteral("correct horse battery")));
    }
};

struct Window : talvo::testing::ScreenWindow {
    explicit Window(QWidget* content)
        : ScreenWindow(content, QSize(450, 900))
    {
    }
};

} // namespace

TEST(TrainingConsentService, RoundTripThroughTheService)
{
    SignedIn s;
    UserBloc user(*s.backend);
    TalvoBackendBloc* backend = s.backend.get();
    // The tile gets its two actions from outside: one sends the new consent, the other reloads the
    // user's settings, which is how the stored value gets back to the tile.
    auto* tile = new UseRecordingsInTrainingTile(user.userSettings,
        { [backend](UserV1UpdateUserSettingsPostRequestBody body) {
             return backend->api().userV1UpdateUserSettingsPost(std::move(body));
         },
            [&user] { return user.refreshData(); } });
    Window window(tile);
    // Looks the switch up again on each call because the tile replaces its content. Null means
    // that something other than a switch is showing, for instance before the settings have
    // arrived.
    auto current = [&] { return qobject_cast<SwitchTile*>(tile->content()); };
    ASSERT_TRUE(waitUntil([&] { return current() != nullptr; }, 15s));
    EXPECT_FALSE(current()->value()); // a new account has not agreed

    current()->tap();
    ASSERT_TRUE(waitUntil([&] { return current() && current()->value(); }, 15s));
    EXPECT_EQ(window.toastTitles(), QStringList { QStringLiteral("Einstellungen erfolgreich aktualisiert") });
    // Asks the service directly, since the switch alone could not prove that the value was stored.
    const auto stored = runTask(s.backend->api().userV1GetUserSettingsGet());
    ASSERT_TRUE(stored.body);
    EXPECT_TRUE(stored.body->useRecordingsForTraining);

    current()->tap();
    ASSERT_TRUE(waitUntil([&] { return current() && !current()->value(); }, 15s));
    EXPECT_FALSE(runTask(s.backend->api().userV1GetUserSettingsGet()).body->useRecordingsForTraining);
}

TEST(FeedbackService, SubmissionIsStoredByTheService)
{
    SignedIn s;
    int returns = 0;
    auto* page = new FeedbackPage(*s.backend, [&] { ++returns; });
    Window window(page);
    page->bloc().category.add(FeedbackCategory::featureRequest);
    page->findChild<Tappable*>(QStringLiteral("_StarButton_3"))->tap();
    page->bloc().text.setText(QStringLiteral("  Bitte einen Kurzbefehl fürs Mikrofon \n"));
    drainEvents();
    Button* button = nullptr;
    // Several buttons can carry this name, so only a visible one may be clicked.
    for (auto* b : page->findChildren<Button*>(QStringLiteral("submitFeedbackButton")))
        if (b->isVisible())
            button = b;
    ASSERT_TRUE(button && button->hasAction());
    button->click();
    ASSERT_TRUE(waitUntil([&] { return returns == 1; }, 15s));
    EXPECT_EQ(window.toastTitles(), QStringList { QStringLiteral("Feedback erfolgreich gesendet. Danke!") });

    sqlite3* db = nullptr;
    // Opened read-only because the service is still running; this mode also fails on a missing
    // file instead of creating an empty one.
    ASSERT_EQ(sqlite3_open_v2((s.service.dataDir() + QStringLiteral("/talvo-service.db")).toUtf8().constData(), &db,
                  SQLITE_OPEN_READONLY, nullptr),
        SQLITE_OK);
    sqlite3_stmt* statement = nullptr;
    ASSERT_EQ(
        sqlite3_prepare_v2(db, "SELECT category, rating, feedback FROM feedback", -1, &statement, nullptr), SQLITE_OK);
    // The text pointers read below are valid only until the next step or finalize, so the columns
    // are compared first.
    ASSERT_EQ(sqlite3_step(statement), SQLITE_ROW);
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)), "featureRequest");
    EXPECT_EQ(sqlite3_column_int(statement, 1), 3);
    // The leading spaces and the trailing newline must survive, as must the umlaut on its way
    // through UTF-8.
    EXPECT_EQ(QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(statement, 2))),
        QStringLiteral("  Bitte einen Kurzbefehl fürs Mikrofon \n"));
    // A second row would mean that one click was stored twice.
    EXPECT_EQ(sqlite3_step(statement), SQLITE_DONE);
    // The statement has to go first: sqlite3_close refuses to close a connection that still has
    // one.
    sqlite3_finalize(statement);
    sqlite3_close(db);
}
