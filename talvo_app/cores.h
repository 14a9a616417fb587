#pragma once

#include "pemra_utils/bloc.h"
#include "pemra_utils/data_subject.h"
#include "talvo_app/service_address.h"

#include <QCoro/QCoroTask>
#include <QUrl>

#include <functional>
#include <memory>
#include <vector>

namespace talvo {

class AppSettingsBloc;
class TalvoBackendBloc;
class StorageProviderBloc;
class PermissionBloc;
class PemraAuthBloc;
class KeyValueStore;
class SignInEmailBloc;
class SignUpEmailBloc;
class DictationBloc;
class HotkeyBloc;
class HidBloc;
class UserBloc;
class RecordingDetailsBloc;
class DesktopWindowUtils;
class NavigationBloc;
class LoginNavigationBloc;
struct RunStorage;

// Lives for the whole run. Members are declared so that dependents go first on destruction.
struct AppCore {
    AppCore();
    ~AppCore();

    std::shared_ptr<KeyValueStore> settingsStore;
    std::shared_ptr<KeyValueStore> credentialsStore;
    std::unique_ptr<AppSettingsBloc> appSettingsBloc;
    std::unique_ptr<PemraAuthBloc> authBloc;
    std::unique_ptr<StorageProviderBloc> storageProviderBloc;
    std::unique_ptr<PermissionBloc> permissionBloc;
    std::unique_ptr<TalvoBackendBloc> backendBloc; // holds the auth bloc's interceptor
    std::unique_ptr<ServiceAddressBloc> serviceAddressBloc;
    Subscription floatingSubscription;
    DesktopWindowUtils* window = nullptr; // the application's window, for the cores built later
    // The session could not be renewed: the next sign-in page says so.
    bool sessionEnded = false;

    std::vector<BlocDefiner> blocDefiners() const;
};

// Built each time the application enters the signed-out state.
struct LoginCore {
    LoginCore();
    ~LoginCore();
    std::unique_ptr<LoginNavigationBloc> loginNavigationBloc;
    std::unique_ptr<SignInEmailBloc> signInEmailBloc;
    std::unique_ptr<SignUpEmailBloc> signUpEmailBloc;
    std::vector<BlocDefiner> blocDefiners() const;
};

// Built each time the application enters the signed-in state; destroying it detaches its
// components from their inputs.
struct AuthenticatedCore {
    AuthenticatedCore();
    virtual ~AuthenticatedCore();
    std::unique_ptr<RunStorage> runStorage;
    std::unique_ptr<NavigationBloc> navigationBloc;
    std::unique_ptr<UserBloc> userBloc;
    std::unique_ptr<DictationBloc> dictationBloc;
    std::unique_ptr<HotkeyBloc> hotkeyBloc;
    std::unique_ptr<HidBloc> hidBloc;
    std::unique_ptr<RecordingDetailsBloc> recordingDetailsBloc;
    std::vector<BlocDefiner> blocDefiners() const;
};

struct AppCoreOptions {
    QUrl serviceBaseUrl;
    // Where serviceBaseUrl came from and the update feed that goes with it (the settings page shows them).
    ServiceAddressSource serviceSource = ServiceAddressSource::buildDefault;
    QUrl updateFeedUrl;
    // Rebuilds the cores after the service address setting changed; empty: the change waits for the next start.
    std::function<void()> applyServiceAddress;
    DesktopWindowUtils* window = nullptr;
    // The encrypted store "talvo_app_credentials_v1" when empty; tests bring their own item.
    std::shared_ptr<KeyValueStore> credentialsStore;
};

QCoro::Task<std::unique_ptr<AppCore>> buildAppCore(AppCoreOptions options);
std::unique_ptr<LoginCore> buildLoginCore(AppCore& appCore);
QCoro::Task<std::unique_ptr<AuthenticatedCore>> buildAuthenticatedCore(AppCore& appCore);

} // namespace talvo
