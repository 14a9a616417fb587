#include "talvo_app/screens/settings/settings_page.h"

#include "talvo_app/screens/account/account_pages.h"
#include "talvo_db/app_settings_bloc.h"
#include "pemra_utils/async.h"
#include "talvo_app/updates/auto_updater.h"
#include "talvo_app/shell/desktop_container.h"
#include "talvo_app/dictation/dictation_bloc.h"
#include "talvo_app/hid/hid_bloc.h"
#include "pemra_components/layout_helpers.h"
#include "talvo_app/navigation/navigation_bloc.h"
#include "pemra_components/page_container.h"
#include "talvo_app/screens/page_factories.h"
#include "talvo_app/service_address.h"
#include "talvo_app/screens/settings/service_address_tile.h"
#include "talvo_server/talvo_backend_bloc.h"
#include "pemra_components/text_helpers.h"
#include "pemra_components/tiles.h"
#include "talvo_server/user_bloc.h"

#include <QVBoxLayout>

#include <typeindex>

namespace talvo {

namespace {

template <typename T> T* provided(const QWidget* context)
{
    return static_cast<T*>(BlocProviderNode::find(context, std::type_index(typeid(T))));
}

std::function<void(QWidget*)> orDefault(
    std::function<void(QWidget*)> action, QCoro::Task<void> (*open)(QWidget*), const char* what)
{
    if (action)
        return action;
    return [open, what](QWidget* context) { startDetached(open(context), QString::fromLatin1(what)); };
}

} // namespace

SettingsSection::SettingsSection(const QString& title, const QList<QWidget*>& tiles, QWidget* parent)
    : QWidget(parent)
    , m_title(title)
    , m_tiles(tiles)
{
    setObjectName(QStringLiteral("SettingsSection"));
    setAccessibleName(title);
    for (int i = 0; i < tiles.size(); ++i)
        if (auto* host = qobject_cast<SettingsTileHost*>(tiles[i]))
            host->setEnds(i == 0, i == tiles.size() - 1);
    auto* header = new PaddedSectionHeader(title);
    header->setObjectName(QStringLiteral("settingsSectionHeader"));
    auto* column = new QWidget;
    auto* l = new QVBoxLayout(column);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(0);
    l->addWidget(header);
    l->addWidget(new Gap(8));
    l->addWidget(new MaterialCard(tiles));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new LimitedContainerPadded(column));
}

SettingsPage::SettingsPage(Options options, QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("SettingsPage"));
    SettingsPageDependencies& d = options.dependencies;
    AppSettingsBloc& settings = *d.settings;
    const auto openTos = orDefault(d.openTos, &openToSPage, "Opening the terms");
    const auto openPrivacy = orDefault(d.openPrivacyPolicy, &openPrivacyPolicyPage, "Opening the privacy policy");
    const auto openImprint = orDefault(d.openImprint, &openImprintPage, "Opening the imprint");
    const auto openLicenses = orDefault(d.openLicenses, &openLicensesPage, "Opening the licences");
    const auto openAbout = orDefault(d.openAbout, &openAboutPage, "Opening the about page");
    auto openAdvanced = d.openAdvanced;
    if (!openAdvanced)
        openAdvanced = [bloc = &settings](QWidget* context) {
            startDetached(openAdvancedSettingsPage(context, *bloc), QStringLiteral("Opening the advanced settings"));
        };
    auto checkForUpdates = d.checkForUpdates ? d.checkForUpdates : std::function<void()>(&startForegroundUpdateCheck);
    auto linkTile = [](const char* name, const QString& title, std::function<void(QWidget*)> open) -> QWidget* {
        auto holder = std::make_shared<QPointer<QWidget>>();
        auto* tile = new SettingsLinkTile(QString::fromLatin1(name), title, [open, holder] {
            if (*holder)
                open(*holder);
        });
        *holder = tile;
        return tile;
    };

    if (options.topSection)
        m_sections << options.topSection;
    m_sections << new SettingsSection(QStringLiteral("App"),
        { new ThemeModeToggleTile(settings), new HomePageTypeToggleTile(settings),
            new FloatingWindowToggleTile(settings), new TranslucentWindowToggleTile(settings) });
    if (options.signedIn) {
        QList<QWidget*> tiles { new HotkeySettingsTile(settings, d.changeHotkeys),
            new SupportedDevicesTile(d.connectedDeviceKeys) };
        if (d.dictation)
            tiles << new InputDeviceToggleTile(settings, *d.dictation);
        tiles << new AutoPasteTypeToggleTile(settings) << new LanguageModeToggleTile(settings)
              << new KeepHistoryToggleTile(settings);
        m_sections << new SettingsSection(QStringLiteral("Diktieren"), tiles);
    }
    if (options.bottomSection)
        m_sections << options.bottomSection;
    m_sections << new SettingsSection(QStringLiteral("Weiteres"),
        { linkTile("TosTile", QStringLiteral("Nutzungsbedingungen"), openTos),
            linkTile("PrivacyPolicyTile", QStringLiteral("Datenschutzerklärung"), openPrivacy),
            linkTile("ImprintTile", QStringLiteral("Impressum"), openImprint),
            linkTile("LicensesTile", QStringLiteral("Lizenzen"), openLicenses),
            linkTile("AdvancedTile", QStringLiteral("Erweiterte Einstellungen"), openAdvanced),
            linkTile("AboutTile", QStringLiteral("Über uns"), openAbout) });
    m_sections << new SettingsSection(QStringLiteral("Updates"),
        { new SettingsLinkTile(
            QStringLiteral("CheckForUpdatesTile"), QStringLiteral("Nach Updates suchen"), checkForUpdates) });

    auto* scroll = new ScrollBody;
    scroll->setObjectName(QStringLiteral("settingsScroll"));
    scroll->addSection(new SliverGap(32));
    for (SettingsSection* section : m_sections) {
        auto* sliver = new SliverSection;
        auto* l = new QVBoxLayout(sliver);
        l->setContentsMargins(0, 0, 0, 0);
        l->addWidget(section);
        scroll->addSection(sliver);
        scroll->addSection(new SliverGap(16));
    }
    auto* version = new AppVersionText;
    version->setObjectName(QStringLiteral("appVersionText"));
    version->setAlignment(Qt::AlignCenter);
    scroll->addSection(new SliverChild(version, Qt::AlignHCenter));
    scroll->addSection(new SliverGap(64));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(scroll);
}

AdvancedSettingsPage::AdvancedSettingsPage(AppSettingsBloc& settings, QWidget* context, QWidget* parent)
    : AdvancedSettingsPage(settings, provided<ServiceAddressBloc>(context), context, parent)
{
}

AdvancedSettingsPage::AdvancedSettingsPage(
    AppSettingsBloc& settings, ServiceAddressBloc* serviceAddress, QWidget* context, QWidget* parent)
    : RoutedPage(parent)
{
    setObjectName(QStringLiteral("AdvancedSettingsPage"));
    auto* scroll = new ScrollBody;
    scroll->addSection(new SliverGap(16));
    scroll->addSection(new SliverChild(new MaterialCard({ new TranscriptPostProcessingToggleTile(settings) })));
    scroll->addSection(new SliverGap(16));
    if (serviceAddress) {
        scroll->addSection(new SliverChild(new MaterialCard({ new ServiceAddressTile(*serviceAddress) })));
        scroll->addSection(new SliverGap(16));
    }
    auto* container = new DesktopContainer(DesktopContainer::Options { .title = kTitle, .content = scroll }, context);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(container);
}

QCoro::Task<void> openAdvancedSettingsPage(QWidget* context, AppSettingsBloc& settings)
{
    auto opening = Routing::openPage(context, new AdvancedSettingsPage(settings, context));
    co_await std::move(opening);
}

const ConnectedDeviceKeys* connectedHidDeviceKeys(QWidget* context)
{
    // Found rather than required: screens shown without the USB device component still work.
    auto* hid = provided<HidBloc>(context);
    return hid ? &hid->connectedDeviceKeys : nullptr;
}

QWidget* buildSettingsScreen(QWidget* context, SettingsScreenOptions options)
{
    auto back = std::optional<PageHeaderBackAction>(PageHeaderBackAction { [back = options.back](QWidget*) {
        if (back)
            back();
    } });
    SettingsPage::Options page;
    page.dependencies.settings = provided<AppSettingsBloc>(context);
    page.signedIn = options.signedIn;
    // Without the settings component there is no page to hand the sections to.
    if (options.signedIn && page.dependencies.settings) {
        UserBloc* user = provided<UserBloc>(context);
        TalvoBackendBloc* backend = provided<TalvoBackendBloc>(context);
        NavigationBloc* nav = provided<NavigationBloc>(context);
        page.dependencies.dictation = provided<DictationBloc>(context);
        page.dependencies.connectedDeviceKeys = connectedHidDeviceKeys(context);
        if (user && nav)
            page.topSection = new SettingsSection(QStringLiteral("Account"),
                { new AccountTile(
                    user->user, [nav] { nav->changeState(NavigationState::account); }, context) });
        if (user && backend)
            page.bottomSection = new SettingsSection(QStringLiteral("Datenschutz"),
                { new UseRecordingsInTrainingTile(user->userSettings,
                    TrainingConsentActions { [backend](UserV1UpdateUserSettingsPostRequestBody body) {
                                                return backend->api().userV1UpdateUserSettingsPost(std::move(body));
                                            },
                        [user] { return user->refreshData(); } }) });
    }
    QWidget* body = page.dependencies.settings ? static_cast<QWidget*>(new SettingsPage(std::move(page))) : new QWidget;
    if (options.signedIn)
        return new AuthenticatedDesktopContainer(context,
            { .title = SettingsPage::kTitle,
                .navigationState = NavigationState::settings,
                .backAction = back,
                .content = body });
    return new LoginDesktopContainer(context, SettingsPage::kTitle, back, body);
}

} // namespace talvo
