/*
 * Builds and takes down the groups of components the application works with: one for the whole
 * run, one for the signed-out state and one for the signed-in state. buildAppCore() has to finish
 * first, because the other two builders take the AppCore by reference and pass parts of it to what
 * they create. The sessionEnded flag links them: the auth bloc's handler sets it and the next
 * buildLoginCore() uses it up. Construction goes from storage and settings to the components that
 * need them, and the destructors go the other way.
 */
#include "talvo_app/cores.h"

#include "talvo_db/app_settings_bloc.h"
#include "pemra_utils/async.h"
#include "talvo_app/desktop_window_utils.h"
#include "talvo_app/dictation/dictation_bloc.h"
#include "talvo_app/dictation/dictation_wiring.h"
#include "pemra_utils/error.h"
#include "talvo_app/hid/hid_bloc.h"
#include "talvo_app/hotkeys/hotkey_bloc.h"
#include "pemra_auth/legacy_session_move.h"
#include "pemra_utils/library_path.h"
#include "pemra_utils/log.h"
#include "talvo_app/navigation/login_navigation_bloc.h"
#include "pemra_components/modal.h"
#include "talvo_app/navigation/navigation_bloc.h"
#include "pemra_auth/pemra_auth_bloc.h"
#include "talvo_native_tools/permission_bloc.h"
#include "talvo_app/screens/details/recording_details_bloc.h"
#include "talvo_db/run_storage.h"
#include "pemra_utils/secure_key_value_store.h"
#include "pemra_utils/shared_preferences_key_value_store.h"
#include "pemra_auth/sign_in_email_bloc.h"
#include "talvo_db/storage_provider_bloc.h"
#include "talvo_server/talvo_backend_bloc.h"
#include "pemra_components/toast.h"
#include "talvo_server/user_bloc.h"

#include <utility>

namespace talvo {

namespace {
// Skips a bloc that was not built, so a partly filled core still gives a valid list. Only the raw
// pointer is passed on; the core keeps ownership.
template <typename T> void addDefiner(std::vector<BlocDefiner>& definers, const std::unique_ptr<T>& bloc)
{
    if (bloc)
        definers.push_back(BlocDefiner::of<T>(bloc.get()));
}
} // namespace

// Constructors and destructors of the cores are defined here because the header only
// forward-declares the blocs, and unique_ptr needs the complete type to delete one.
AppCore::AppCore() = default;

AppCore::~AppCore()
{
    // Cancelled first, so that no settings change reaches the window while the core is being taken
    // down.
    floatingSubscription.cancel();
    // Goes while authBloc still exists, since the backend was created on it.
    backendBloc.reset();
}

std::vector<BlocDefiner> AppCore::blocDefiners() const
{
    std::vector<BlocDefiner> d;
    addDefiner(d, appSettingsBloc);
    addDefiner(d, backendBloc);
    addDefiner(d, storageProviderBloc);
    addDefiner(d, permissionBloc);
    addDefiner(d, authBloc);
    addDefiner(d, serviceAddressBloc);
    return d;
}

LoginCore::LoginCore() = default;
LoginCore::~LoginCore() = default;

std::vector<BlocDefiner> LoginCore::blocDefiners() const
{
    std::vector<BlocDefiner> d;
    addDefiner(d, loginNavigationBloc);
    addDefiner(d, signInEmailBloc);
    addDefiner(d, signUpEmailBloc);
    return d;
}

AuthenticatedCore::AuthenticatedCore() = default;

AuthenticatedCore::~AuthenticatedCore()
{
    // Components first, then the storage they write to.
    recordingDetailsBloc.reset();
    // hidBloc was given dictationBloc and navigationBloc, and hotkeyBloc was given dictationBloc,
    // so both go before the blocs they refer to.
    hidBloc.reset();
    hotkeyBloc.reset();
    dictationBloc.reset();
    userBloc.reset();
    navigationBloc.reset();
    runStorage.reset();
}

std::vector<BlocDefiner> AuthenticatedCore::blocDefiners() const
{
    std::vector<BlocDefiner> d;
    addDefiner(d, navigationBloc);
    addDefiner(d, dictationBloc);
    addDefiner(d, hotkeyBloc);
    addDefiner(d, hidBloc);
    addDefiner(d, userBloc);
    addDefiner(d, recordingDetailsBloc);
    return d;
}

// Takes the options by value because the coroutine suspends several times and a reference could
// outlive the caller's object. The stores come first, then the stored session is put in order, and
// only then are the blocs that read it created.
QCoro::Task<std::unique_ptr<AppCore>> buildAppCore(AppCoreOptions options)
{
    auto core = std::make_unique<AppCore>();
    core->window = options.window;
    core->settingsStore
        = std::make_shared<SharedPreferencesKeyValueStore>(QString::fromLatin1(AppSettingsBloc::kStoreName));
    core->appSettingsBloc = std::make_unique<AppSettingsBloc>(core->settingsStore);
    core->credentialsStore = options.credentialsStore
        ? options.credentialsStore
        : std::make_shared<SecureKeyValueStore>(QStringLiteral("talvo_app_credentials_v1"));

    const QUrl authBaseUrl(options.serviceBaseUrl.toString() + QStringLiteral("/auth"));

    try {
        // Has the same name as the secure store but lives in the shared preferences. The move runs
        // before authBloc exists, so authBloc starts from the store's final content.
        SharedPreferencesKeyValueStore legacy(QStringLiteral("talvo_app_credentials_v1"));
        auto moving = moveLegacySession(*core->credentialsStore, legacy);
        co_await std::move(moving);
    } catch (...) {
        // Without a reachable keyring the app still starts: the old session stays where it is and
        // signing in says what is missing.
        logLine(QStringLiteral("Error moving the stored session: ") + errorText(std::current_exception()));
    }

    try {
        // Runs after the move, so that a session which has just been moved is checked as well, and
        // before authBloc can use it.
        auto checkingOwner = forgetSessionOfAnotherService(*core->settingsStore, *core->credentialsStore,
            options.serviceBaseUrl, QUrl(QStringLiteral(TALVO_SERVICE_BASE_URL)));
        co_await std::move(checkingOwner);
    } catch (...) {
        // A keyring that cannot be read cannot hand a session to anyone either; the owner stays
        // unrecorded, so the next start checks again.
        logLine(QStringLiteral("Error checking the stored session's service: ") + errorText(std::current_exception()));
    }

    // The handler set below keeps a raw pointer to the core. It stays valid when the core is
    // returned, because that moves the unique_ptr and not the AppCore it points to.
    core->authBloc = PemraAuthBloc::create(authBaseUrl, *core->credentialsStore);
    // The service refused to renew: the sign-in page the shell goes to says why.
    core->authBloc->apiController().setSessionEndedHandler([raw = core.get()] { raw->sessionEnded = true; });
    auto creatingBackend = TalvoBackendBloc::create(*core->authBloc, options.serviceBaseUrl);
    core->backendBloc = co_await std::move(creatingBackend);

    // Floating window: the value known now, then every change of it.
    if (auto* window = options.window) {
        const auto& current = core->appSettingsBloc->current();
        // Remembers the value last given to the window, shared with the listener so it survives
        // this function. If the setting starts as true, the window is set once, a repeated true is
        // skipped and a later false gets through. Settings not loaded yet count as false.
        auto applied = std::make_shared<bool>(current ? current->floating : false);
        window->setWindowFloating(*applied);
        core->floatingSubscription = core->appSettingsBloc->appSettings().listen(
            [window, applied](const std::optional<AppSettings>& settings) {
                if (settings && settings->floating != *applied) {
                    *applied = settings->floating;
                    window->setWindowFloating(*applied);
                }
            });
    }

    ServiceAddressBloc::Dependencies address;
    address.current = { options.serviceBaseUrl, options.updateFeedUrl, options.serviceSource };
    address.store = core->settingsStore;
    // Captured raw by the two callbacks below. serviceAddressBloc, which holds them, is declared
    // after authBloc and so is destroyed before it.
    auto* auth = core->authBloc.get();
    address.signedIn = [auth] {
        // Empty on the outside means that the session is not known yet, empty on the inside that
        // nobody is signed in; both count as not signed in.
        const auto& session = auth->apiController().session().value();
        return session && session->value().has_value();
    };
    address.signOut = [auth] { return auth->loginController().signOut(); };
    address.confirmSignOut = [](QWidget* context) {
        return ConfirmModal {
            QStringLiteral("Eine Sitzung gehört zu einem Dienst: Wenn Sie die Dienstadresse ändern, "
                           "werden Sie abgemeldet."),
            ConfirmAction {
                ConfirmActionType::primary, QStringLiteral("logout"), QStringLiteral("Ändern und abmelden") }
        }.open(context);
    };
    address.apply = options.applyServiceAddress;
    core->serviceAddressBloc = std::make_unique<ServiceAddressBloc>(std::move(address));

    auto resolving = getIOSafeLibraryPath();
    const QString library = co_await std::move(resolving);
    core->storageProviderBloc = StorageProviderBloc::create(library);
    core->permissionBloc = std::make_unique<PermissionBloc>();
    co_return core;
}

// Without an authBloc the result has only the navigation bloc, and the two email blocs stay null.
std::unique_ptr<LoginCore> buildLoginCore(AppCore& appCore)
{
    auto core = std::make_unique<LoginCore>();
    core->loginNavigationBloc = std::make_unique<LoginNavigationBloc>();
    if (appCore.authBloc) {
        core->signInEmailBloc = std::make_unique<SignInEmailBloc>(appCore.authBloc->loginController());
        core->signUpEmailBloc = std::make_unique<SignUpEmailBloc>(appCore.authBloc->loginController());
        // Reads and clears the flag in one step, so the message appears once: the first login core
        // after an ended session opens on the email page with the error, the next one starts
        // normally.
        if (std::exchange(appCore.sessionEnded, false)) {
            core->signInEmailBloc->loginError.add(SessionExpiredLoginError {});
            core->loginNavigationBloc->changeState(LoginState::signInEmail);
        }
    }
    return core;
}

// appCore is used again after each suspension, so it must outlive this coroutine. If a step
// throws, the partly built core is destroyed on the way out and the caller gets none.
QCoro::Task<std::unique_ptr<AuthenticatedCore>> buildAuthenticatedCore(AppCore& appCore)
{
    auto core = std::make_unique<AuthenticatedCore>();
    core->userBloc = std::make_unique<UserBloc>(*appCore.backendBloc);
    core->navigationBloc = std::make_unique<NavigationBloc>(
        appCore.appSettingsBloc.get(), appCore.window ? *appCore.window : DesktopWindowUtils::platformDefault());
    try {
        // Whether the history is kept must be known before anything is cleared.
        bool keepHistory = false;
        if (appCore.appSettingsBloc) {
            auto loading = appCore.appSettingsBloc->waitUntilLoaded();
            co_await std::move(loading);
            // Stays false when no settings are there even after loading.
            keepHistory = appCore.appSettingsBloc->current() && appCore.appSettingsBloc->current()->keepHistory;
        }
        auto preparing = prepareRunStorage(*appCore.storageProviderBloc, keepHistory);
        core->runStorage = std::make_unique<RunStorage>(co_await std::move(preparing));
    } catch (const std::exception& e) {
        // The window stands already: say which folder cannot be used instead of only logging it.
        ToastBuilder::showSimpleToast(QStringLiteral("Storage not available"), errorText(e));
        // Thrown on after the toast, so that the caller does not go on to a signed-in screen
        // without storage.
        throw;
    }
    // Needs the finished run storage, and the hotkey and HID blocs below need this bloc, which
    // fixes the order of these steps.
    core->dictationBloc = makeDictationBloc(*core->runStorage, *appCore.appSettingsBloc, *appCore.backendBloc);
    core->hotkeyBloc = std::make_unique<HotkeyBloc>(*core->dictationBloc, *appCore.appSettingsBloc);
    core->hotkeyBloc->start();
    core->hidBloc = std::make_unique<HidBloc>(*core->dictationBloc, *core->navigationBloc);
    // Not awaited: the core is returned without waiting for the USB devices.
    startDetached(core->hidBloc->start(), QStringLiteral("USB HID start"));
    core->recordingDetailsBloc = std::make_unique<RecordingDetailsBloc>(
        core->runStorage->database, trainingSubmitterFor(*appCore.backendBloc), core->runStorage->recordingFileStore);
    co_return core;
}

} // namespace talvo
