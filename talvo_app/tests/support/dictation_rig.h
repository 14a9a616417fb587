#pragma once

#include "talvo_db/app_settings_bloc.h"
#include "talvo_native_tools/channels/native_tools_registration.h"
#include "talvo_app/tests/support/paste_tracking_platform.h"
#include "pemra_auth/pemra_auth_bloc.h"
#include "talvo_db/run_storage.h"
#include "plugin_host/runner.h"
#include "pemra_utils/secure_key_value_store.h"
#include "testing/service_process.h"
#include "talvo_db/storage_provider_bloc.h"
#include "talvo_server/talvo_backend_bloc.h"
#include "testing/fakes/virtual_microphone.h"

#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>
#include <optional>

namespace talvo::native_tools {
class UsbHidBackend;
}

namespace talvo::testing {

// Everything a real dictation needs, in the order the signed-in app sets it up: the virtual
// microphone kept ticking, talvo-service, a freshly signed-up user in the test keyring, settings, the
// run's storage, the paste plug-in (pastes counted) and a text field of another process with the
// focus. The test makes its own dictation components on top; they must be gone, and
// waitForPastes() called, before the rig goes.
class DictationRig {
public:
    struct Options {
        QStringList serviceArgs;
        QString name; // keeps this test's keyring entry, settings file and e-mail apart
        bool nativeTools = false; // the keyboard listener and HID channels
        std::shared_ptr<native_tools::UsbHidBackend> hidBackend; // instead of the platform's, with nativeTools
    };

    DictationRig() = default;
    ~DictationRig();
    DictationRig(const DictationRig&) = delete;
    DictationRig& operator=(const DictationRig&) = delete;

    // Call as ASSERT_NO_FATAL_FAILURE(rig.setUp(...)): a missing part fails the test there.
    void setUp(Options options);

    // What the target field holds (it writes its text to a file after every change).
    QString targetText() const;
    // True when no paste waits for the plug-in's answer any more (within 10 s).
    bool waitForPastes();

    // In the order of setting up, so that they go in reverse.
    QTemporaryDir dir;
    std::optional<VirtualMicrophone> microphone;
    ClockProcess clock;
    std::unique_ptr<ServiceProcess> service;
    std::unique_ptr<SecureKeyValueStore> credentials;
    std::unique_ptr<PemraAuthBloc> auth;
    std::unique_ptr<TalvoBackendBloc> backend;
    std::unique_ptr<AppSettingsBloc> settings;
    std::unique_ptr<StorageProviderBloc> storage;
    RunStorage run;
    Runner runner;
    std::shared_ptr<PasteTrackingPlatform> pastes;
    std::unique_ptr<NativeToolsRegistration> nativeTools;
    QString targetOutput;
    QProcess target;
};

} // namespace talvo::testing
