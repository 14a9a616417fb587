// The signed-in pages as the page switcher shows them: each screen inside the signed-in frame.
#include "talvo_app/screens/account/account_pages.h"
#include "talvo_db/app_settings_bloc.h"
#include "pemra_utils/async.h"
#include "talvo_app/shell/authenticated_desktop_header.h"
#include "talvo_app/shell/desktop_container.h"
#include "talvo_app/desktop_window_utils.h"
#include "talvo_app/dictation/dictation_bloc.h"
#include "talvo_app/screens/history/history_page.h"
#include "talvo_app/screens/home/home_page.h"
#include "talvo_app/hotkeys/logical_keys.h"
#include "talvo_app/navigation/navigation_bloc.h"
#include "talvo_app/screens/page_factories.h"
#include "pemra_auth/pemra_auth_bloc.h"
#include "talvo_app/screens/details/recording_details_bloc.h"
#include "talvo_app/screens/details/recording_details_page.h"
#include "talvo_db/run_storage.h"
#include "talvo_server/user_bloc.h"

namespace talvo {

namespace {

// The "Training" action of a history tile: load the recording, then show its details.
std::function<void(const RecordingId&)> openDetailsFrom(QWidget* context)
{
    // Both components are looked up once, here, and the returned callback keeps only their
    // pointers. It does not need the context widget later, but both components must outlive every
    // list that holds the callback.
    RecordingDetailsBloc* details = &RecordingDetailsBloc::of(context);
    NavigationBloc* nav = &NavigationBloc::of(context);
    return [details, nav](const RecordingId& id) {
        // The page change does not wait for the load, so the details page can be on screen before
        // the recording has arrived.
        startDetached(details->loadRecording(id), QStringLiteral("open recording details"));
        nav->changeState(NavigationState::recordingDetails);
    };
}

// Shared by the home and history screens, so opening details and transcribing again behave the
// same in both lists.
HistoryListDependencies historyOf(QWidget* context, RunStorage& storage)
{
    HistoryListDependencies deps {
        .database = storage.database, .files = storage.recordingFileStore, .openDetails = openDetailsFrom(context)
    };
    DictationBloc* dictation = &DictationBloc::of(context);
    deps.retryTranscription = [dictation](const RecordingId& id) {
        startDetached(dictation->retryTranscription(id.id), QStringLiteral("transcribe again"));
    };
    // Points at the controller's own retry state instead of a snapshot, so the dictation component
    // must outlive the list.
    deps.retrying = &dictation->controller().retrying();
    return deps;
}

// Reads the settings at each call, not when the screen is built, so a hotkey changed in the
// meantime appears the next time the text is asked for. While there is no settings record the text
// is empty.
std::function<QString()> hotkeyTextOf(AppSettingsBloc* settings)
{
    return [settings] {
        const auto& value = settings->appSettings().value();
        return value ? parseHotkey(value->hotkeys) : QString();
    };
}

// Carries a page's title, actions, content and optional back action over into the signed-in frame.
QWidget* framed(QWidget* context, NavigationState state, ScreenPage page)
{
    AuthenticatedDesktopContainer::Options options;
    options.title = page.title;
    options.actions = page.actions;
    options.navigationState = state;
    options.content = page.content;
    // The option stays unset for a page without a back action. The lambda only adapts the
    // signature: the frame passes a widget, the page's action takes nothing.
    if (page.backAction)
        options.backAction = PageHeaderBackAction { [back = page.backAction](QWidget*) { back(); } };
    return new AuthenticatedDesktopContainer(context, std::move(options));
}

} // namespace

QWidget* buildHomeScreen(QWidget* context, RunStorage& storage)
{
    // Home does not go through framed(); it returns its page directly and supplies the header
    // through buildHeader.
    NavigationBloc* nav = &NavigationBloc::of(context);
    DesktopWindowUtils* window = &DesktopWindowUtils::of(context);
    HomePageDependencies deps;
    deps.dictation = &DictationBloc::of(context);
    deps.settings = &AppSettingsBloc::of(context).appSettings();
    deps.history = historyOf(context, storage);
    deps.sessionId = storage.appSession.id;
    // Home formats keys handed to it, whereas the history screen gets a callback that reads the
    // settings itself.
    deps.hotkeyText = [](const std::vector<LogicalKey>& keys) { return parseHotkey(keys); };
    deps.openHistory = [nav] { nav->changeState(NavigationState::history); };
    deps.enableWindowDrag = [window] { window->enableWindowDrag(); };
    // Runs only when the page asks for its header, so the context must still be alive then.
    deps.buildHeader = [context] { return new AuthenticatedDesktopHeader(context, NavigationState::home); };
    return new HomePage(std::move(deps));
}

QWidget* buildHistoryScreen(QWidget* context, RunStorage& storage)
{
    HistoryPageDependencies deps;
    deps.dictation = &DictationBloc::of(context);
    deps.history = historyOf(context, storage);
    deps.hotkeyText = hotkeyTextOf(&AppSettingsBloc::of(context));
    return framed(context, NavigationState::history, buildHistoryPage(std::move(deps)));
}

QWidget* buildRecordingDetailsScreen(QWidget* context)
{
    // Both home and history lists lead here, so back goes through the navigation component instead
    // of naming a fixed page.
    NavigationBloc* nav = &NavigationBloc::of(context);
    return framed(context, NavigationState::recordingDetails,
        buildRecordingDetailsPage(RecordingDetailsBloc::of(context), [nav] { nav->goBack(); }));
}

QWidget* buildAccountScreen(QWidget* context)
{
    AuthenticatedDesktopContainer::Options options;
    options.title = AccountPage::kTitle;
    options.navigationState = NavigationState::account;
    UserBloc* user = &UserBloc::of(context);
    PemraAuthBloc* auth = &PemraAuthBloc::of(context);
    // The refresh task is returned to the action, not detached as the sign-out below is, so the
    // action can follow it to its end.
    options.actions = { AccountPage::refreshAction(context, [user] { return user->refreshData(); }) };
    options.content = new AccountPage(user->user, auth->apiController().session(),
        [auth] { startDetached(auth->loginController().signOut(), QStringLiteral("sign out")); });
    return new AuthenticatedDesktopContainer(context, std::move(options));
}

} // namespace talvo
