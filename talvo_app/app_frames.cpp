/*
 * Builds the loading, login and signed-in frames, each a TalvoApp with its own home factory. A
 * TalvoApp works out brightness and locale from the current settings once in its constructor and
 * again on each settings event, and replaces its whole page tree when either differs. The
 * factories therefore run repeatedly and hold raw pointers into the cores, which must outlive the
 * frames.
 */
#include "talvo_app/app_frames.h"

#include "pemra_components/app.h"
#include "talvo_app/app_frame_choice.h"
#include "talvo_db/app_settings_bloc.h"
#include "pemra_utils/bloc.h"
#include "pemra_components/controls.h"
#include "talvo_app/navigation/login_navigation_bloc.h"
#include "talvo_app/navigation/navigation_bloc.h"
#include "talvo_app/screens/page_factories.h"
#include "talvo_app/navigation/page_switchers.h"
#include "talvo_app/shell/translucent_containers.h"

#include <QGuiApplication>
#include <QLabel>
#include <QPalette>
#include <QVBoxLayout>

namespace talvo {

TalvoApp::TalvoApp(
    AppSettingsBloc* settings, DesktopWindowUtils* window, HomeFactory home, bool setsDefaultLocale, QWidget* parent)
    : QWidget(parent)
    , m_settings(settings)
    , m_window(window)
    , m_home(std::move(home))
    , m_setsDefaultLocale(setsDefaultLocale)
{
    // Must exist before apply(), which adds the App to it.
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // Forced, because the fields' initial values could equal the wanted ones, such as light on a
    // light system, and no App would be built.
    apply(true);
    if (m_settings)
        m_subscription = m_settings->appSettings().listen([this](const std::optional<AppSettings>&) { apply(false); });
}

void TalvoApp::apply(bool force)
{
    const std::optional<AppSettings> settings = m_settings ? m_settings->current() : std::nullopt;
    const auto system = systemBrightness() == Brightness::dark ? FrameBrightness::dark : FrameBrightness::light;
    const Brightness brightness
        = frameBrightness(settings, system) == FrameBrightness::dark ? Brightness::dark : Brightness::light;
    const QLocale locale = frameLocale(settings, QLocale::system());
    // Done before the early return, so the window is told its brightness on every call, even when
    // the pages stay.
    if (m_window)
        m_window->setBrightness(brightness);
    if (!force && brightness == m_brightness && locale == m_locale)
        return;
    m_brightness = brightness;
    m_locale = locale;
    // before the pages are built, so they format with the new language
    if (m_setsDefaultLocale)
        QLocale::setDefault(QLocale(locale.bcp47Name()));
    // The new tree is complete before the old one is deleted, so two homes exist for a moment. On
    // the first call m_app is null and the delete does nothing.
    auto* next = new App(brightness, QString(), locale, m_home ? m_home() : new QWidget);
    layout()->addWidget(next);
    delete m_app;
    m_app = next;
}

namespace {
QWidget* centred(QWidget* content)
{
    auto* holder = new QWidget;
    auto* layout = new QVBoxLayout(holder);
    // Equal stretches above and below share the spare height, which centres the content
    // vertically.
    layout->addStretch();
    layout->addWidget(content, 0, Qt::AlignHCenter);
    layout->addStretch();
    return holder;
}

// Every signed-in page on this run's storage and service.
SignedInPages signedInPages(NavigationBloc* nav, TalvoBackendBloc* backend, RunStorage* storage)
{
    // The lambdas run when a page is built, not here, so the captured pointers must still be valid
    // then.
    return {
        .home = [storage](QWidget* context) { return buildHomeScreen(context, *storage); },
        .history = [storage](QWidget* context) { return buildHistoryScreen(context, *storage); },
        .recordingDetails = &buildRecordingDetailsScreen,
        .settings =
            [nav](QWidget* context) {
                return buildSettingsScreen(context, { .signedIn = true, .back = [nav] { nav->goBack(); } });
            },
        .account = &buildAccountScreen,
        .feedback
        = [nav, backend](QWidget* context) { return buildFeedbackScreen(context, *backend, [nav] { nav->goBack(); }); },
    };
}
} // namespace

QWidget* buildLoadingApp(AppSettingsBloc* settings, DesktopWindowUtils* window)
{
    // Leaves setsDefaultLocale false, so this frame does not touch the default locale.
    return new TalvoApp(settings, window, [] {
        auto* home = centred(new ProgressIndicator);
        home->setObjectName(QStringLiteral("loadingHome"));
        return home;
    });
}

QWidget* buildLoginApp(LoginCore& core, AppSettingsBloc* settings, DesktopWindowUtils* window)
{
    // The TalvoApp constructor already runs the factory, before the provider below wraps the
    // frame, so the factory uses this captured pointer.
    LoginNavigationBloc* navigation = core.loginNavigationBloc.get();
    // Sign-in failures are worded in the interface language, which they read from the default locale.
    auto* frame = new TalvoApp(
        settings, window,
        [navigation]() -> QWidget* {
            if (!navigation)
                return new QWidget;
            return new LoginPageSwitcher(*navigation);
        },
        true);
    return MultiBlocProvider::create(core.blocDefiners(), frame);
}

QWidget* buildAuthenticatedApp(
    AuthenticatedCore& core, AppSettingsBloc* settings, DesktopWindowUtils* window, TalvoBackendBloc* backend)
{
    NavigationBloc* navigation = core.navigationBloc.get();
    RunStorage* storage = core.runStorage.get();
    DictationBloc* dictation = core.dictationBloc.get();
    auto* frame = new TalvoApp(
        settings, window,
        [navigation, settings, backend, storage, dictation]() -> QWidget* {
            // signedInPages() dereferences the storage when it builds home or history, so without
            // it an empty widget stands in.
            if (!navigation || !storage)
                return new QWidget;
            auto* pages = new AuthenticatedPageSwitcher(*navigation, signedInPages(navigation, backend, storage));
            // Without a dictation bloc the pages are shown bare, with no hotkey wrapper.
            return dictation ? withHotkeyFocus(settings, *dictation, pages) : pages;
        },
        true);
    return MultiBlocProvider::create(core.blocDefiners(), frame);
}

} // namespace talvo
