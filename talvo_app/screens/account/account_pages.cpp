/*
 * Builds the widgets around the user's account and the full-window pages for packaged documents
 * and library licences. Profile and session arrive through data subjects owned by the caller, and
 * builders turn each new value into fresh widgets. The document page shows a progress indicator
 * first and swaps in the text on a later event loop turn, while the licence page reads its JSON
 * list during construction and then switches between two stacked views. The open functions create
 * such a page and hand it to Routing.
 */
#include "talvo_app/screens/account/account_pages.h"

#include "pemra_utils/async.h"
#include "pemra_components/components_localizations.h"
#include "pemra_components/controls.h"
#include "pemra_utils/data_subject_builder.h"
#include "talvo_app/shell/desktop_header.h"
#include "pemra_components/layout_helpers.h"
#include "pemra_components/page_container.h"
#include "talvo_app/screens/screen_layout.h"
#include "pemra_components/text_helpers.h"
#include "pemra_components/tiles.h"
#include "pemra_components/toast.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QPlainTextEdit>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <nlohmann/json.hpp>

namespace talvo {

namespace {

// The name tells a screen reader which part is still loading, so callers pass a different one for
// each place.
QWidget* progress(const QString& name)
{
    auto* indicator = new ProgressIndicator;
    indicator->setAccessibleName(name);
    return centredRow(indicator, 8);
}

} // namespace

QString accountDateTimeText(const QDateTime& value)
{
    // QDateTime holds milliseconds, so the microsecond digits are always zero and never shown.
    QString text = value.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
    // The mark follows the value's own time spec: a local or zoned time gets none, so it cannot be
    // mistaken for UTC. A default-constructed QDateTime is invalid and not UTC, so it comes out as
    // an empty text.
    if (value.timeSpec() == Qt::UTC)
        text += QLatin1Char('Z');
    return text;
}

// The value is fixed at construction and there is no setter. The account page shows changes by
// letting its builders create new cards.
TileCard::TileCard(const QString& label, const QString& value, QWidget* parent)
    : QWidget(parent)
{
    TileOptions options;
    options.title = label;
    // a long value (the session ID) gives way in the middle with "…"; readers get it whole
    auto* trailing = new ThemedLabel(QString(), 15, Typography::bold);
    trailing->setObjectName(QStringLiteral("tileTrailingText"));
    trailing->setElided(value, Qt::ElideMiddle);
    options.trailing = trailing;
    options.roundedTop = true;
    options.roundedBottom = true;
    options.radius = 8;
    auto* tile = new Tile(options);
    // The tile has no tap handler, so the Tab key passes over it instead of stopping at something
    // that cannot be activated.
    tile->setFocusPolicy(Qt::NoFocus);
    tile->setAccessibleName(label + QStringLiteral(": ") + value);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new MaterialCard({ tile }));
    setAccessibleName(label + QStringLiteral(": ") + value);
}

// ---------------------------------------------------------------- account tile

AccountTile::AccountTile(DataSubject<std::optional<AuthUser>>& user, std::function<void()> openAccount, QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("accountTile"));
    auto* row = new QWidget;
    auto* rowLayout = new QHBoxLayout(row);
    rowLayout->setContentsMargins(16, 0, 16, 0);
    rowLayout->setSpacing(0);
    const Theme& theme = Theme::of(parent);
    auto* avatar = new IconCircle(QStringLiteral("person_outline"), 32, theme.primaryContainer, theme.primary, 32);
    avatar->setFixedSize(64, 64);
    rowLayout->addWidget(avatar);
    rowLayout->addSpacing(16);
    // The builder replaces only the name and e-mail part when the user changes; avatar, arrow and
    // tappable stay, so keyboard focus on the tile survives an update.
    auto* details = new DataSubjectBuilder<std::optional<AuthUser>>(
        user, [](QWidget*, const std::optional<AuthUser>& value) -> QWidget* {
            if (!value)
                return makeLabel(QStringLiteral("Loading user..."), 14);
            auto* name = makeLabel(value->name, 18, Typography::bold);
            auto* email = makeLabel(value->email, 13, Typography::regular, ColorRoles::muted());
            return column({ name, email });
        });
    rowLayout->addWidget(details, 1);
    rowLayout->addWidget(new TileArrowIndicator(true));
    TappableStyle style;
    style.radius = Radii(8);
    style.padding = QMargins(0, 8, 0, 8);
    auto* tappable = new SimpleTappable(style, std::move(openAccount), row);
    // Reads the subject at call time and holds it by reference, so the subject has to outlive the
    // tile. The two-argument form of arg() fills both places in one pass: a user name that itself
    // contains "%2" is left as it is.
    auto name = [&user] {
        const auto& value = user.value();
        return value ? QStringLiteral("Account: %1, %2").arg(value->name, value->email)
                     : QStringLiteral("Account: Loading user...");
    };
    // Set once directly, so the tile has its accessible name before any change is reported.
    tappable->setAccessibleName(name());
    // The subject can report a value when the tappable is already destroyed; the QPointer is null
    // by then and the callback does nothing.
    QPointer<SimpleTappable> guard(tappable);
    m_subscription = user.listen([guard, name](const std::optional<AuthUser>&) {
        if (guard)
            guard->setAccessibleName(name());
    });
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(tappable);
    // Focus given to the tile itself goes on to the part that reacts to keys.
    setFocusProxy(tappable);
}

// ---------------------------------------------------------------- account page

AccountPage::AccountPage(DataSubject<std::optional<AuthUser>>& user, DataSubject<AuthSessionValue>& session,
    std::function<void()> signOut, QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("AccountPage"));
    // Profile and session have a builder each, so one section can show its data while the other
    // still shows progress.
    auto* profile = new DataSubjectBuilder<std::optional<AuthUser>>(
        user, [](QWidget*, const std::optional<AuthUser>& value) -> QWidget* {
            if (!value)
                return progress(QStringLiteral("Profil wird geladen"));
            return column({ new SectionHeader(QStringLiteral("Details")), new Gap(4),
                new TileCard(QStringLiteral("Name"), value->name), new Gap(4),
                new TileCard(QStringLiteral("E-Mail"), value->email) });
        });
    profile->setObjectName(QStringLiteral("accountProfile"));
    auto* current = new DataSubjectBuilder<AuthSessionValue>(
        session, [](QWidget*, const AuthSessionValue& value) -> QWidget* {
            // Two levels can be empty: the outer value, and the session inside it. The outer test
            // has to come first because the second one dereferences it. Either way the progress
            // row stays.
            if (!value || !value->value())
                return progress(QStringLiteral("Session wird geladen"));
            const AuthSession& s = *value->value();
            auto* id = new TileCard(QStringLiteral("ID"), s.id);
            id->setObjectName(QStringLiteral("sessionIdCard"));
            auto* until = new TileCard(QStringLiteral("Gültig bis"), accountDateTimeText(s.expiresAt));
            until->setObjectName(QStringLiteral("sessionExpiryCard"));
            return column({ new SectionHeader(QStringLiteral("Aktuelle Session")), new Gap(4), id, new Gap(4), until });
        });
    current->setObjectName(QStringLiteral("accountSession"));
    auto* signOutButton
        = new Button(QStringLiteral("Abmelden"), ButtonType::outline, std::move(signOut), QStringLiteral("logout"));
    signOutButton->setObjectName(QStringLiteral("signOutButton"));
    signOutButton->setAccessibleName(signOutButton->label());

    auto* scroll = new ScrollBody;
    scroll->addSection(new SliverGap(32));
    scroll->addSection(new SliverChild(profile));
    scroll->addSection(new SliverGap(16));
    scroll->addSection(new SliverChild(current));
    scroll->addSection(new SliverGap(16));
    scroll->addSection(new SliverChild(signOutButton));
    scroll->addSection(new SliverGap(32));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(scroll);
}

// Static and with the function taken by value: the coroutine frame owns its copy, so a reload that
// is still running does not depend on a page or on the button that started it. When refreshData
// throws, the exception leaves at the await and the toast line is never reached. An empty function
// would throw here too.
QCoro::Task<void> AccountPage::refresh(std::function<QCoro::Task<void>()> refreshData)
{
    co_await refreshData();
    ToastBuilder::showAutoCloseToast(
        QStringLiteral("Account Daten aktualisiert"), std::nullopt, ToastType::info, std::chrono::seconds(1));
}

QWidget* AccountPage::refreshAction(QWidget* context, std::function<QCoro::Task<void>()> refreshData)
{
    const QString tooltip = cl(context).refresh();
    // The context is needed just for the localised tooltip and is not captured. The action keeps
    // refreshData and gives each press its own copy.
    auto* action = new PageHeaderSymbolAction(QStringLiteral("refresh"), tooltip, [refreshData] {
        // a failed reload shows no toast; the reporter gets it
        startDetached(refresh(refreshData), QStringLiteral("Refreshing the account"));
    });
    action->setObjectName(QStringLiteral("accountRefreshAction"));
    action->setAccessibleName(tooltip);
    return action;
}

// ---------------------------------------------------------------- documents

namespace {
// A full-window page covers the window's own header: it brings one (logo, minimise, close, drag strip).
void fillWithHeader(QWidget* page, QWidget* container)
{
    // The page must not have a layout yet, since Qt accepts one layout per widget. The stretch of
    // 1 below gives the container all height the header leaves.
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(new DesktopHeader({}, nullptr, nullptr));
    layout->addWidget(container, 1);
}
} // namespace

// The leading colon makes it a Qt resource path, compiled into the program. "assets/tos.md"
// becomes ":/talvo/assets/tos.md", so asset paths are passed without a slash in front.
QString MarkdownAssetPage::resourcePath(const QString& assetPath)
{
    return QStringLiteral(":/talvo/") + assetPath;
}

MarkdownAssetPage::MarkdownAssetPage(const QString& title, const QString& assetPath, QWidget* parent)
    : RoutedPage(parent)
    , m_path(assetPath)
    , m_title(title)
{
    setObjectName(QStringLiteral("MarkdownAssetPage"));
    // This widget stays in the container for the page's whole life; load() exchanges just the
    // contents of its layout. The stretches above and below keep the progress row in the vertical
    // middle. As the timer has the page as its context, a page destroyed before the next turn is
    // never loaded.
    m_content = new QWidget;
    auto* contentLayout = new QVBoxLayout(m_content);
    contentLayout->setContentsMargins(0, 0, 0, 0);
    contentLayout->addStretch();
    contentLayout->addWidget(progress(QStringLiteral("Dokument wird geladen")));
    contentLayout->addStretch();
    fillWithHeader(this, new PageContainer(title, m_content, {}, PageHeaderBackAction {}));
    // read on the next turn, so the page shows at once with its progress indicator
    QTimer::singleShot(0, this, &MarkdownAssetPage::load);
}

// Called by the timer and open to outside callers as well. The flag is set before reading, so
// whichever call comes first does the work and the other returns. It is also set when the file
// cannot be read: isLoaded() then means that the notice is shown.
void MarkdownAssetPage::load()
{
    if (m_loaded)
        return;
    m_loaded = true;
    QFile file(resourcePath(m_path));
    QWidget* document = nullptr;
    if (file.open(QIODevice::ReadOnly)) {
        auto* text = new MarkdownText(QString::fromUtf8(file.readAll()));
        text->setObjectName(QStringLiteral("documentText"));
        // a screen reader names the document by its title; the text itself is read as the content
        text->setAccessibleName(m_title);
        // Lets the user select text with the mouse and follow links by mouse or keyboard, without
        // editing.
        text->setTextInteractionFlags(Qt::TextBrowserInteraction);
        document = text;
    } else {
        // Nothing to show is still an answer: say which document is missing instead of an empty page.
        auto* alert = new Alert(QStringLiteral("Dokument nicht verfügbar"),
            QStringLiteral("„%1“ konnte nicht gelesen werden. Bitte installieren Sie Talvo neu.").arg(m_path),
            AlertStyle::destructive);
        alert->setObjectName(QStringLiteral("documentMissing"));
        alert->setAccessibleName(QStringLiteral("Dokument nicht verfügbar"));
        document = alert;
    }
    auto* scroll = new ScrollBody;
    scroll->addSection(new SliverGap(16));
    scroll->addSection(new SliverChild(document));
    scroll->addSection(new SliverGap(16));
    QLayout* layout = m_content->layout();
    // Empties the layout from the front until takeAt() returns null. The constructor left three
    // items: stretch, progress row, stretch; only the middle one has a widget. Deleting an item
    // does not delete its widget, hence the separate deleteLater(). Without this the document
    // would share the height with the old stretches.
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (item->widget())
            item->widget()->deleteLater();
        delete item;
    }
    layout->addWidget(scroll);
}

namespace {
// A QCoro task starts running at once, so title and path are read before the first suspension.
// They are references to temporaries of the functions below, which are gone when the coroutine
// resumes: code after the await must not use them.
QCoro::Task<void> openDocument(QWidget* context, const QString& title, const QString& path)
{
    co_await Routing::openPage(context, new MarkdownAssetPage(title, path));
}
} // namespace

// Not a coroutine itself: it passes on the task of openDocument(), as do the next three functions.
QCoro::Task<void> openAboutPage(QWidget* context)
{
    return openDocument(context, QStringLiteral("Über uns"), QStringLiteral("assets/about.md"));
}
QCoro::Task<void> openImprintPage(QWidget* context)
{
    return openDocument(context, QStringLiteral("Impressum"), QStringLiteral("assets/imprint.md"));
}
QCoro::Task<void> openPrivacyPolicyPage(QWidget* context)
{
    return openDocument(context, QStringLiteral("Datenschutzerklärung"), QStringLiteral("assets/privacy_policy.md"));
}
QCoro::Task<void> openToSPage(QWidget* context)
{
    return openDocument(context, QStringLiteral("Nutzungsbedingungen"), QStringLiteral("assets/tos.md"));
}
QCoro::Task<void> openLicensesPage(QWidget* context)
{
    co_await Routing::openPage(context, new LicensesPage);
}

// ---------------------------------------------------------------- licences

QString LicensesPage::defaultListPath()
{
    // Two layouts are tried in order: the list beside the executable, then an installed tree. With
    // the program in /usr/bin the second candidate is /usr/bin/../share/talvo, that is
    // /usr/share/talvo. Needs an existing application object for the directory.
    const QString dir = QCoreApplication::applicationDirPath();
    for (const QString& candidate :
        { dir + QStringLiteral("/talvo-licenses.json"), dir + QStringLiteral("/../share/talvo/talvo-licenses.json") }) {
        if (QFileInfo::exists(candidate))
            return candidate;
    }
    // Neither file exists. The first path is still returned, so that the page fails to open it and
    // can name the file in its notice.
    return dir + QStringLiteral("/talvo-licenses.json");
}

LicensesPage::LicensesPage(const QString& listPath, QWidget* parent)
    : RoutedPage(parent)
{
    setObjectName(QStringLiteral("LicensesPage"));
    // Local to the constructor: the packages live on inside the m_show closure, and the header
    // needs no type for them.
    struct Package {
        QString name, version, files, text;
    };
    std::vector<Package> packages;
    QString problem;
    QFile file(listPath);
    if (!file.open(QIODevice::ReadOnly)) {
        problem = QStringLiteral("Die Lizenzliste „%1“ fehlt.").arg(QFileInfo(listPath).fileName());
    } else {
        // Malformed JSON, a missing key and a wrong value type all throw exceptions derived from
        // std::exception, so one handler covers them. Entries read before the failure are kept: if
        // the third of five lacks "version", the page shows the notice and the first two packages.
        // Malformed JSON fails in parse(), before any entry.
        try {
            const auto json = nlohmann::json::parse(file.readAll().toStdString());
            for (const auto& entry : json.at("packages")) {
                QStringList files;
                for (const auto& f : entry.at("files"))
                    files << QString::fromStdString(f.get<std::string>());
                packages.push_back({ QString::fromStdString(entry.at("package").get<std::string>()),
                    QString::fromStdString(entry.at("version").get<std::string>()), files.join(QStringLiteral(", ")),
                    QString::fromStdString(entry.at("copyright").get<std::string>()) });
            }
        } catch (const std::exception& e) {
            problem = QStringLiteral("Die Lizenzliste ist beschädigt: %1").arg(QString::fromUtf8(e.what()));
        }
    }
    // Has to equal the size of the vector captured below, because showPackage() checks its index
    // against this count and the closure does not check again.
    m_count = static_cast<int>(packages.size());

    auto* stack = new QStackedWidget;
    m_stack = stack;
    auto* list = new ScrollBody;
    auto* intro = makeLabel(QStringLiteral("Talvo %1 enthält diese Bibliotheken. Ihre Lizenztexte stammen aus den "
                                           "Copyright-Dateien der Pakete, mit denen Talvo gebaut wurde.")
                                .arg(PackageInfo::current().version),
        13, Typography::regular, ColorRoles::muted());
    intro->setWordWrap(true);
    list->addSection(new SliverGap(16));
    list->addSection(new SliverChild(intro));
    list->addSection(new SliverGap(8));
    if (!problem.isEmpty()) {
        auto* alert = new Alert(QStringLiteral("Lizenzen nicht verfügbar"), problem, AlertStyle::destructive);
        alert->setObjectName(QStringLiteral("licensesMissing"));
        list->addSection(new SliverChild(alert));
    }
    QList<QWidget*> tiles;
    // The loop index is at once the tile's position, the package's position and the argument of
    // showPackage(). Rounded corners go to the outer ends: of three tiles, 0 is rounded at the top
    // and 2 at the bottom; a single tile gets both.
    for (int i = 0; i < m_count; ++i) {
        const Package& p = packages[static_cast<std::size_t>(i)];
        TileOptions options;
        options.title = p.name;
        options.subtitle = p.version;
        options.showArrow = true;
        options.roundedTop = i == 0;
        options.roundedBottom = i == m_count - 1;
        options.onTap = [this, i] { showPackage(i); };
        auto* tile = new Tile(options);
        tile->setAccessibleName(p.name + QStringLiteral(" ") + p.version);
        tiles << tile;
    }
    // An empty list adds no card, which would otherwise be an empty box under the intro or the
    // notice.
    if (!tiles.isEmpty())
        list->addSection(new SliverChild(new MaterialCard(tiles)));
    list->addSection(new SliverGap(16));
    // The order of the two addWidget() calls on the stack matters: the list becomes index 0, used
    // by showList(), and the detail view index 1, used by m_show.
    stack->addWidget(list);

    auto* detailTitle = makeLabel(QString(), 16, Typography::semiBold);
    auto* detailFiles = makeLabel(QString(), 12, Typography::regular, ColorRoles::muted());
    detailFiles->setWordWrap(true);
    auto* text = new QPlainTextEdit;
    text->setReadOnly(true);
    text->setObjectName(QStringLiteral("licenseText"));
    text->setAccessibleName(QStringLiteral("Lizenztext"));
    QFont mono(QStringLiteral("monospace"));
    // The hint makes Qt pick another fixed-width font where no family has the requested name.
    mono.setStyleHint(QFont::Monospace);
    mono.setPixelSize(11);
    text->setFont(mono);
    text->setFrameShape(QFrame::NoFrame);
    auto* back = new Button(
        QStringLiteral("Alle Lizenzen"), ButtonType::outline, [this] { showList(); }, QStringLiteral("arrow_back"));
    back->setAccessibleName(back->label());
    auto* detail = new QWidget;
    auto* detailLayout = new QVBoxLayout(detail);
    detailLayout->setContentsMargins(16, 12, 16, 12);
    detailLayout->setSpacing(6);
    auto* backRow = new QHBoxLayout;
    backRow->addWidget(back);
    backRow->addStretch();
    detailLayout->addLayout(backRow);
    detailLayout->addWidget(detailTitle);
    detailLayout->addWidget(detailFiles);
    detailLayout->addWidget(text, 1);
    stack->addWidget(detail);
    // The closure owns a copy of the packages, which outlive the constructor that way. The widgets
    // are captured as plain pointers; they belong to the page's widget tree, and the closure is a
    // member of the same page.
    m_show = [stack, detailTitle, detailFiles, text, back, packages](int index) {
        const Package& p = packages[static_cast<std::size_t>(index)];
        detailTitle->setText(p.name + QStringLiteral(" ") + p.version);
        detailFiles->setText(QStringLiteral("Gelinkt als: ") + p.files);
        text->setPlainText(p.text);
        stack->setCurrentIndex(1);
        // Comes after the switch, when the button is on the visible view. A keyboard user lands on
        // the way back rather than on a tile that is now hidden.
        back->setFocus(Qt::OtherFocusReason);
    };

    fillWithHeader(this, new PageContainer(QStringLiteral("Lizenzen"), stack, {}, PageHeaderBackAction {}));
}

// An index outside the list, such as any index when no package was read, is ignored.
void LicensesPage::showPackage(int index)
{
    if (index >= 0 && index < m_count)
        m_show(index);
}

void LicensesPage::showList()
{
    // The cast relies on the constructor having stored a QStackedWidget; the member has the base
    // type, so the header can do without that class. The detail view keeps its last text until the
    // next package is shown.
    static_cast<QStackedWidget*>(m_stack)->setCurrentIndex(0);
}

} // namespace talvo
