#include "talvo_app/screens/settings/settings_tiles.h"

#include "pemra_components/accessibility.h"
#include "pemra_utils/async.h"
#include "talvo_app/hotkeys/change_hotkeys_modal.h"
#include "pemra_components/components_localizations.h"
#include "talvo_app/dictation/dictation_bloc.h"
#include "pemra_components/icons.h"
#include "pemra_components/layout_helpers.h"
#include "pemra_utils/log.h"
#include "talvo_app/hotkeys/logical_keys.h"
#include "pemra_components/modal.h"
#include "talvo_app/hid/supported_hid_devices.h"
#include "pemra_components/tiles.h"
#include "pemra_components/toast.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QVBoxLayout>

namespace talvo {

// ---------------------------------------------------------------- texts

namespace SettingsTexts {

const std::vector<SettingOption<HomePageType>>& homePageTypes()
{
    static const std::vector<SettingOption<HomePageType>> list {
        { HomePageType::expanded, QStringLiteral("Standard"), QStringLiteral("volle Oberfläche") },
        { HomePageType::small, QStringLiteral("Kompakt"), QStringLiteral("reduzierte Ansicht, platzsparend") },
    };
    return list;
}

const std::vector<SettingOption<AutoPasteType>>& autoPasteTypes()
{
    static const std::vector<SettingOption<AutoPasteType>> list {
        { AutoPasteType::cursorViaClipboard, QStringLiteral("Aktueller Cursor (mittels Zwischenablage)"),
            QStringLiteral("Fügt den Text an der aktuellen Cursorposition ein, indem er zuerst in die Zwischenablage "
                           "kopiert wird. (Standard)") },
        { AutoPasteType::clipboard, QStringLiteral("Zwischenablage"),
            QStringLiteral("Fügt den Text in die Zwischenablage ein.") },
        { AutoPasteType::none, QStringLiteral("Keines"), QStringLiteral("Kein automatisches Einfügen.") },
        { AutoPasteType::cursorLegacy, QStringLiteral("Aktueller Cursor (Legacy)"),
            QStringLiteral("Fügt den Text Buchstabe für Buchstabe an der aktuellen Cursorposition ein. "
                           "(Legacy-Methode)") },
    };
    return list;
}

const std::vector<SettingOption<LanguageMode>>& languageModes()
{
    static const std::vector<SettingOption<LanguageMode>> list {
        { LanguageMode::all, QStringLiteral("Alle Sprachen"),
            QStringLiteral("Alle Sprachen sind aktiviert. Dies kann zu schlechteren Transkriptionen, insbesondere bei "
                           "kurzen Aufnahmen, führen.") },
        { LanguageMode::german, QStringLiteral("Deutsch"),
            QStringLiteral("Nur Deutsch ist aktiviert. Dadurch werden bessere Transkriptionsergebnisse erzielt.") },
    };
    return list;
}

namespace {
template <typename T> QString labelIn(const std::vector<SettingOption<T>>& list, T value)
{
    for (const auto& option : list)
        if (option.value == value)
            return option.label;
    return {};
}
} // namespace

QString label(HomePageType value)
{
    return labelIn(homePageTypes(), value);
}
QString label(AutoPasteType value)
{
    return labelIn(autoPasteTypes(), value);
}
QString label(LanguageMode value)
{
    return labelIn(languageModes(), value);
}

} // namespace SettingsTexts

// ---------------------------------------------------------------- helpers

namespace {

const AppSettings& currentOf(AppSettingsBloc& settings)
{
    const auto& value = settings.current();
    return value ? *value : AppSettings::defaults();
}

// A trailing value text, at most 100 wide and centred; wrapped between words only. A word wider than
// that ("Zwischenablage" in bold) widens the value to itself rather than breaking inside.
QWidget* limitedValue(const QString& text)
{
    auto* label = Tile::trailingText(text);
    label->setObjectName(QStringLiteral("settingValue"));
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    label->setFont(Typography::font(15, Typography::bold));
    int widest = 0;
    for (const QString& word : text.split(QLatin1Char(' '), Qt::SkipEmptyParts))
        widest = std::max(widest, label->fontMetrics().horizontalAdvance(word) + 1);
    auto* container = new LimitedContainer(label);
    if (widest > LimitedContainer::kMaxWidth) {
        container->setMaximumWidth(widest);
        label->setMinimumWidth(widest);
    }
    return container;
}

TileOptions tileOptions(SettingsTileHost* host, const QString& title, const QString& subtitle = {})
{
    TileOptions o;
    o.title = title;
    o.subtitle = subtitle;
    o.roundedTop = host->roundedTop();
    o.roundedBottom = host->roundedBottom();
    return o;
}

// Title, subtitle and the shown value, read as one by a screen reader; `opens` marks a tile that opens a list.
void nameTile(QWidget* tile, const QString& title, const QString& subtitle, const QString& value)
{
    QStringList parts { title };
    if (!subtitle.isEmpty())
        parts << subtitle;
    if (!value.isEmpty())
        parts << value;
    tile->setAccessibleName(parts.join(QStringLiteral(", ")));
}

SwitchTile* settingSwitch(SettingsTileHost* host, const QString& title, const QString& subtitle, bool value,
    std::function<void(bool)> onChanged)
{
    auto* tile = new SwitchTile(title, subtitle, value, std::move(onChanged), host->roundedBottom());
    tile->setAccessibleName(title);
    tile->setAccessibleDescription(subtitle);
    Accessibility::setRole(tile, QAccessible::CheckBox);
    Accessibility::setChecked(tile, value);
    return tile;
}

// Opens a fixed selection list of settings values; the chosen one is written as its one field.
template <typename T>
QCoro::Task<void> chooseSetting(QWidget* context, AppSettingsBloc* settings, QString title,
    std::vector<SettingOption<T>> options, T current, std::function<AppSettingsChanges(T)> change)
{
    std::vector<T> values;
    for (const auto& o : options)
        values.push_back(o.value);
    auto modal = SelectModal<T>::items(
        [options](QWidget*, const T& item, std::optional<bool>, const std::optional<std::vector<T>>& initial,
            std::function<void()> onTap) -> QWidget* {
            const bool isCurrent = initial && std::find(initial->begin(), initial->end(), item) != initial->end();
            for (const auto& o : options)
                if (o.value == item)
                    return buildSelectItemTile(o.label, o.description, isCurrent, std::move(onTap));
            return nullptr;
        },
        values, current, title);
    auto opening = modal.open(context);
    const std::optional<T> chosen = co_await std::move(opening);
    if (chosen && *chosen != current)
        changeSetting(*settings, change(*chosen));
}

} // namespace

Tile* buildSelectItemTile(const QString& label, const QString& description, bool current, std::function<void()> onTap,
    const QString& currentIcon)
{
    TileOptions o;
    o.title = label;
    o.subtitle = description;
    o.onTap = std::move(onTap);
    o.enabled = !current;
    o.roundedTop = true;
    o.roundedBottom = true;
    if (current)
        o.trailing = new Icon(currentIcon, 22, Colors::green);
    auto* tile = new Tile(o);
    tile->setObjectName(QStringLiteral("selectItem"));
    tile->setAccessibleName(description.isEmpty() ? label : label + QStringLiteral(", ") + description);
    Accessibility::setRole(tile, QAccessible::ListItem);
    Accessibility::setSelected(tile, current);
    return tile;
}

void changeSetting(AppSettingsBloc& settings, AppSettingsChanges change)
{
    startDetached(settings.updateAppSettingsBuilder([change](const AppSettings& s) { return s.copyWith(change); }),
        QStringLiteral("Changing a setting"));
}

// ---------------------------------------------------------------- host

SettingsTileHost::SettingsTileHost(Builder builder, QWidget* parent)
    : QWidget(parent)
    , m_builder(std::move(builder))
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    rebuild();
}

void SettingsTileHost::setEnds(bool roundedTop, bool roundedBottom)
{
    if (roundedTop == m_roundedTop && roundedBottom == m_roundedBottom)
        return;
    m_roundedTop = roundedTop;
    m_roundedBottom = roundedBottom;
    rebuild();
}

void SettingsTileHost::rebuild()
{
    ++m_builds;
    QWidget* focused = QApplication::focusWidget();
    const bool hadFocus = m_content && focused && (focused == m_content || m_content->isAncestorOf(focused));
    QPointer<QWidget> old = m_content;
    QWidget* next = m_builder(this);
    m_content = next;
    if (next) {
        layout()->addWidget(next);
        setFocusProxy(next->focusPolicy() != Qt::NoFocus ? next : nullptr);
        // shown now (not on the next turn), so it can take the focus before the old content goes
        if (isVisible())
            next->show();
        if (hadFocus) {
            // the same control of the new content, else its first focusable one
            QWidget* target = nullptr;
            if (!focused->objectName().isEmpty())
                target = next->findChild<QWidget*>(focused->objectName());
            if (!target && next->focusPolicy() != Qt::NoFocus)
                target = next;
            if (target)
                target->setFocus(Qt::TabFocusReason);
        }
    }
    if (old) {
        old->hide();
        old->deleteLater();
    }
}

// ---------------------------------------------------------------- App

namespace {

// One of the adjoining theme buttons: a check state a screen reader reads, blue when selected.
QWidget* themeButton(const QString& icon, const QString& text, const QString& name, bool selected, Radii radius,
    std::function<void()> onTap)
{
    TappableStyle style;
    style.radius = radius;
    style.width = 48;
    style.height = 32;
    style.scaleOnPress = false;
    style.tooltip = name;
    if (selected)
        style.background = Colors::blue;
    else
        style.backgroundByBrightness
            = [](bool dark) { return dark ? QColor(0x27, 0x27, 0x2A) : QColor(0xE4, 0xE4, 0xE7); };
    QWidget* content = nullptr;
    if (!icon.isEmpty()) {
        content = selected ? new Icon(icon, 18, QColor(Qt::white)) : new Icon(icon, 18, ColorRoles::foreground());
    } else {
        auto* label
            = makeLabel(text, 12, Typography::bold, selected ? ColorRoles::fixed(Qt::white) : ColorRoles::foreground());
        label->setAlignment(Qt::AlignCenter);
        content = label;
    }
    auto* holder = new QWidget;
    auto* l = new QHBoxLayout(holder);
    l->setContentsMargins(0, 0, 0, 0);
    l->addWidget(content, 0, Qt::AlignCenter);
    auto* button = new SimpleTappable(style, std::move(onTap), holder);
    button->setObjectName(QStringLiteral("themeButton_") + name);
    button->setAccessibleName(name);
    Accessibility::setRole(button, QAccessible::Button);
    Accessibility::setChecked(button, selected);
    return button;
}

} // namespace

ThemeModeToggleTile::ThemeModeToggleTile(AppSettingsBloc& settings, QWidget* parent)
    : SettingsTileHost(
        [bloc = &settings](SettingsTileHost* host) -> QWidget* {
            const AppThemeMode mode = currentOf(*bloc).themeMode;
            auto set = [bloc](AppThemeMode m) { return [bloc, m] { changeSetting(*bloc, { .themeMode = m }); }; };
            auto* row = new QWidget;
            row->setObjectName(QStringLiteral("themeModeButtons"));
            auto* l = new QHBoxLayout(row);
            l->setContentsMargins(0, 0, 0, 0);
            l->setSpacing(0);
            l->addWidget(themeButton(QStringLiteral("light_mode"), {}, QStringLiteral("Hell"),
                mode == AppThemeMode::light, Radii(12, 0, 0, 12), set(AppThemeMode::light)));
            l->addWidget(themeButton(QStringLiteral("dark_mode"), {}, QStringLiteral("Dunkel"),
                mode == AppThemeMode::dark, Radii(0), set(AppThemeMode::dark)));
            auto* system = themeButton({}, QStringLiteral("System"), QStringLiteral("System"),
                mode == AppThemeMode::system, Radii(0, 12, 12, 0), set(AppThemeMode::system));
            system->setFixedWidth(64);
            l->addWidget(system);
            TileOptions o = tileOptions(host, QStringLiteral("Erscheinungsbild"));
            o.trailing = row;
            auto* tile = new Tile(o);
            tile->setFocusPolicy(Qt::NoFocus); // the buttons take the focus
            tile->setAccessibleName(QStringLiteral("Erscheinungsbild"));
            return tile;
        },
        parent)
{
    setObjectName(QStringLiteral("ThemeModeToggleTile"));
    follow(settings.appSettings());
}

HomePageTypeToggleTile::HomePageTypeToggleTile(AppSettingsBloc& settings, QWidget* parent)
    : SettingsTileHost(
        [bloc = &settings](SettingsTileHost* host) -> QWidget* {
            const HomePageType current = currentOf(*bloc).homePageType;
            const QString value = SettingsTexts::label(current);
            TileOptions o = tileOptions(host, QStringLiteral("Ansicht"));
            o.trailing = Tile::trailingText(value);
            o.showArrow = true;
            o.onTap = [host, bloc, current] {
                startDetached(chooseSetting<HomePageType>(host, bloc, SettingsTexts::kHomePageTypeListTitle,
                                  SettingsTexts::homePageTypes(), current,
                                  [](HomePageType v) { return AppSettingsChanges { .homePageType = v }; }),
                    QStringLiteral("Choosing the view"));
            };
            auto* tile = new Tile(o);
            nameTile(tile, o.title, {}, value);
            return tile;
        },
        parent)
{
    setObjectName(QStringLiteral("HomePageTypeToggleTile"));
    follow(settings.appSettings());
}

FloatingWindowToggleTile::FloatingWindowToggleTile(AppSettingsBloc& settings, QWidget* parent)
    : SettingsTileHost(
        [bloc = &settings](SettingsTileHost* host) -> QWidget* {
            return settingSwitch(host, QStringLiteral("Immer im Vordergrund"),
                QStringLiteral("Talvo bleibt über anderen Fenstern sichtbar."), currentOf(*bloc).floating,
                [bloc](bool v) { changeSetting(*bloc, { .floating = v }); });
        },
        parent)
{
    setObjectName(QStringLiteral("FloatingWindowToggleTile"));
    follow(settings.appSettings());
}

KeepHistoryToggleTile::KeepHistoryToggleTile(AppSettingsBloc& settings, QWidget* parent)
    : SettingsTileHost(
        [bloc = &settings](SettingsTileHost* host) -> QWidget* {
            return settingSwitch(host, QStringLiteral("Verlauf behalten"),
                QStringLiteral("Aufnahmen und ihr Audio bleiben nach einem Neustart erhalten. Aus: Jeder Start beginnt "
                               "mit leerem Verlauf; nicht transkribierte Aufnahmen bleiben immer."),
                currentOf(*bloc).keepHistory, [bloc](bool v) { changeSetting(*bloc, { .keepHistory = v }); });
        },
        parent)
{
    setObjectName(QStringLiteral("KeepHistoryToggleTile"));
    follow(settings.appSettings());
}

TranslucentWindowToggleTile::TranslucentWindowToggleTile(AppSettingsBloc& settings, QWidget* parent)
    : SettingsTileHost(
        [bloc = &settings](SettingsTileHost* host) -> QWidget* {
            return settingSwitch(host, QStringLiteral("Durchscheinendes Fenster"),
                QStringLiteral("Der Hintergrund wird durchscheinend."), currentOf(*bloc).translucent,
                [bloc](bool v) { changeSetting(*bloc, { .translucent = v }); });
        },
        parent)
{
    setObjectName(QStringLiteral("TranslucentWindowToggleTile"));
    follow(settings.appSettings());
}

// ---------------------------------------------------------------- Diktieren

HotkeySettingsTile::HotkeySettingsTile(AppSettingsBloc& settings, ChangeHotkeysAction changeHotkeys, QWidget* parent)
    : SettingsTileHost(
        [bloc = &settings, changeHotkeys](SettingsTileHost* host) -> QWidget* {
            const std::vector<LogicalKey> keys = currentOf(*bloc).hotkeys;
            const QString text = parseHotkey(keys);
            TileOptions o
                = tileOptions(host, QStringLiteral("Hotkey"), QStringLiteral("Der Hotkey für die Diktierfunktion"));
            o.trailing = new HotkeyChip(text);
            o.showArrow = true;
            o.onTap = [host, bloc, keys, changeHotkeys] {
                auto run = [](QWidget* context, AppSettingsBloc* settings, std::vector<LogicalKey> current,
                               ChangeHotkeysAction change) -> QCoro::Task<void> {
                    std::optional<std::vector<LogicalKey>> result;
                    if (change) {
                        auto opening = change(context, current);
                        result = co_await std::move(opening);
                    } else {
                        auto opening = ChangeHotkeysModal(current).open(context);
                        result = co_await std::move(opening);
                    }
                    if (result)
                        changeSetting(*settings, { .hotkeys = *result });
                };
                startDetached(run(host, bloc, keys, changeHotkeys), QStringLiteral("Changing the hotkey"));
            };
            auto* tile = new Tile(o);
            nameTile(tile, o.title, o.subtitle, text);
            return tile;
        },
        parent)
{
    setObjectName(QStringLiteral("HotkeySettingsTile"));
    follow(settings.appSettings());
}

std::optional<QString> SupportedDevicesTile::connectedDeviceName(const QMap<QString, bool>& keys)
{
    for (const auto& device : SupportedHidDevices::all())
        if (keys.value(hidDeviceKey(device.vendorId, device.productId), false))
            return device.name;
    return std::nullopt;
}

SupportedDevicesTile::SupportedDevicesTile(const ConnectedDeviceKeys* connectedDeviceKeys, QWidget* parent)
    : SettingsTileHost(
        [connectedDeviceKeys](SettingsTileHost* host) -> QWidget* {
            const auto name
                = connectedDeviceKeys ? connectedDeviceName(connectedDeviceKeys->value()) : std::optional<QString>();
            TileOptions o = tileOptions(host, QStringLiteral("Diktiergerät"),
                name ? SupportedDevicesTile::kConnected : SupportedDevicesTile::kNotConnected);
            if (name) {
                auto* row = new QWidget;
                auto* l = new QHBoxLayout(row);
                l->setContentsMargins(0, 0, 0, 0);
                l->setSpacing(6);
                l->addWidget(new Icon(QStringLiteral("check_circle"), 16, Colors::green));
                auto* label = makeLabel(*name, 12, Typography::bold, ColorRoles::foreground());
                label->setObjectName(QStringLiteral("deviceName"));
                l->addWidget(label);
                auto* chip = new PemraGradientCard(row, QMargins(8, 4, 8, 4));
                chip->setObjectName(QStringLiteral("deviceChip"));
                chip->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
                o.trailing = chip;
            } else {
                auto* icon = new Icon(QStringLiteral("mic_off"), 22, ColorRoles::muted());
                icon->setObjectName(QStringLiteral("noDeviceIcon"));
                o.trailing = icon;
            }
            auto* tile = new Tile(o);
            // no action: read, but not a stop for the Tab key
            nameTile(tile, o.title, o.subtitle, name.value_or(QString()));
            return tile;
        },
        parent)
{
    setObjectName(QStringLiteral("SupportedDevicesTile"));
    // listening leaves the device map as it is
    if (connectedDeviceKeys)
        follow(const_cast<ConnectedDeviceKeys&>(*connectedDeviceKeys));
}

QString InputDeviceToggleTile::currentLabel(
    const QList<AudioInputDevice>& devices, const std::optional<QString>& selectedId)
{
    if (selectedId)
        for (const auto& device : devices)
            if (device.id == *selectedId)
                return device.label;
    return SettingsTexts::kDefaultMicrophone;
}

InputDeviceToggleTile::InputDeviceToggleTile(AppSettingsBloc& settings, DictationBloc& dictation, QWidget* parent)
    : SettingsTileHost(
        [bloc = &settings, dictation = &dictation](SettingsTileHost* host) -> QWidget* {
            const QString value
                = currentLabel(dictation->inputDevices().value(), dictation->selectedInputDeviceId().value());
            TileOptions o
                = tileOptions(host, QStringLiteral("Mikrofon"), QStringLiteral("Dein aktuell ausgewähltes Mikrofon"));
            o.trailing = limitedValue(value);
            o.showArrow = true;
            o.onTap = [host, bloc, dictation] {
                startDetached(
                    openSelectInputDeviceModal(host, *bloc, *dictation), QStringLiteral("Choosing the microphone"));
            };
            auto* tile = new Tile(o);
            nameTile(tile, o.title, o.subtitle, value);
            return tile;
        },
        parent)
{
    setObjectName(QStringLiteral("InputDeviceToggleTile"));
    follow(dictation.inputDevices());
    follow(dictation.selectedInputDeviceId());
}

QCoro::Task<void> openSelectInputDeviceModal(QWidget* context, AppSettingsBloc& settings, DictationBloc& dictation)
{
    AppSettingsBloc* bloc = &settings;
    DictationBloc* devices = &dictation;
    // The list waits for the reload asked for here, so it never shows a list older than this opening.
    auto reloaded = std::make_shared<bool>(false);
    auto reload = [](DictationBloc* d, std::shared_ptr<bool> done) -> QCoro::Task<void> {
        try {
            co_await d->reloadInputDevices();
        } catch (...) {
            logLine(QStringLiteral("Error loading input devices: ") + errorText(std::current_exception()));
            ToastBuilder::showAutoCloseToast(QStringLiteral("Mikrofone konnten nicht geladen werden"),
                errorText(std::current_exception()), ToastType::error);
            if (!*done) {
                *done = true;
                d->inputDevices().add(d->inputDevices().value()); // show what is known
            }
            co_return;
        }
        *done = true;
    };
    startDetached(reload(devices, reloaded), QStringLiteral("reload input devices"));

    const std::optional<QString> currentId = currentOf(settings).inputDeviceId;
    SelectItemsStream<AudioInputDevice> stream { [devices, reloaded](
                                                     std::function<void(const std::vector<AudioInputDevice>&)> onList) {
        return devices->inputDevices().listen([reloaded, onList](const QList<AudioInputDevice>& list) {
            if (*reloaded)
                onList(std::vector<AudioInputDevice>(list.begin(), list.end()));
        });
    } };
    // the listed device itself, so the list reads it as the selected item
    std::optional<AudioInputDevice> initial;
    if (currentId)
        for (const auto& device : dictation.inputDevices().value())
            if (device.id == *currentId)
                initial = device;
    auto modal = SelectModal<AudioInputDevice>::stream(
        [currentId](QWidget*, const AudioInputDevice& item, std::optional<bool>,
            const std::optional<std::vector<AudioInputDevice>>&, std::function<void()> onTap) -> QWidget* {
            const bool isCurrent = currentId && item.id == *currentId;
            auto* tile
                = buildSelectItemTile(item.label, {}, isCurrent, std::move(onTap), QStringLiteral("check_circle"));
            tile->setToolTip(item.id);
            return tile;
        },
        stream, initial,
        [bloc, devices](QWidget* ctx) -> QList<QWidget*> {
            const auto& texts = cl(ctx);
            auto* reset = new ModalTappable(texts.reset(), QStringLiteral("restore"), [bloc, ctx] {
                changeSetting(*bloc, { .inputDeviceId = SelectedValue<QString>(std::nullopt) });
                Modal::close(ctx);
            });
            reset->setObjectName(QStringLiteral("resetInputDevice"));
            reset->setAccessibleName(texts.reset());
            auto* refresh = new ModalTappable(texts.refresh(), QStringLiteral("refresh"),
                [devices] { startDetached(devices->reloadInputDevices(), QStringLiteral("reload input devices")); });
            refresh->setObjectName(QStringLiteral("refreshInputDevices"));
            refresh->setAccessibleName(texts.refresh());
            return { reset, refresh };
        });
    auto opening = modal.open(context);
    const auto chosen = co_await std::move(opening);
    if (chosen && chosen->id != currentId)
        changeSetting(*bloc, { .inputDeviceId = SelectedValue<QString>(chosen->id) });
}

AutoPasteTypeToggleTile::AutoPasteTypeToggleTile(AppSettingsBloc& settings, QWidget* parent)
    : SettingsTileHost(
        [bloc = &settings](SettingsTileHost* host) -> QWidget* {
            const AutoPasteType current = currentOf(*bloc).autoPasteType;
            const QString value = SettingsTexts::label(current);
            TileOptions o = tileOptions(host, QStringLiteral("Automatisches Einfügen"));
            o.trailing = limitedValue(value);
            o.showArrow = true;
            o.onTap = [host, bloc, current] {
                startDetached(chooseSetting<AutoPasteType>(host, bloc, SettingsTexts::kAutoPasteTypeListTitle,
                                  SettingsTexts::autoPasteTypes(), current,
                                  [](AutoPasteType v) { return AppSettingsChanges { .autoPasteType = v }; }),
                    QStringLiteral("Choosing the paste method"));
            };
            auto* tile = new Tile(o);
            nameTile(tile, o.title, {}, value);
            return tile;
        },
        parent)
{
    setObjectName(QStringLiteral("AutoPasteTypeToggleTile"));
    follow(settings.appSettings());
}

LanguageModeToggleTile::LanguageModeToggleTile(AppSettingsBloc& settings, QWidget* parent)
    : SettingsTileHost(
        [bloc = &settings](SettingsTileHost* host) -> QWidget* {
            const LanguageMode current = currentOf(*bloc).languageMode;
            const QString value = SettingsTexts::label(current);
            TileOptions o = tileOptions(host, QStringLiteral("Sprachmodus"));
            o.trailing = Tile::trailingText(value);
            o.showArrow = true;
            o.onTap = [host, bloc, current] {
                startDetached(chooseSetting<LanguageMode>(host, bloc, SettingsTexts::kLanguageModeListTitle,
                                  SettingsTexts::languageModes(), current,
                                  [](LanguageMode v) { return AppSettingsChanges { .languageMode = v }; }),
                    QStringLiteral("Choosing the language mode"));
            };
            auto* tile = new Tile(o);
            nameTile(tile, o.title, {}, value);
            return tile;
        },
        parent)
{
    setObjectName(QStringLiteral("LanguageModeToggleTile"));
    follow(settings.appSettings());
}

// ---------------------------------------------------------------- Datenschutz

QCoro::Task<void> UseRecordingsInTrainingTile::change(TrainingConsentActions actions, bool value)
{
    auto both = [](TrainingConsentActions a, bool v) -> QCoro::Task<void> {
        // an unsuccessful status is an answer: the reload shows what the service holds
        auto sending = a.update(UserV1UpdateUserSettingsPostRequestBody { v });
        co_await std::move(sending);
        auto reloading = a.refresh();
        co_await std::move(reloading);
    };
    auto running = ToastRunner::runFutureWithToast(both(std::move(actions), value), std::chrono::seconds(1));
    co_await std::move(running);
}

UseRecordingsInTrainingTile::UseRecordingsInTrainingTile(
    DataSubject<std::optional<UserSettings>>& userSettings, TrainingConsentActions actions, QWidget* parent)
    : SettingsTileHost(
        [subject = &userSettings, actions](SettingsTileHost* host) -> QWidget* {
            const auto& value = subject->value();
            if (!value) {
                auto* indicator = new ProgressIndicator;
                indicator->setAccessibleName(QStringLiteral("Einstellungen werden geladen"));
                auto* row = new QWidget;
                auto* l = new QHBoxLayout(row);
                l->setContentsMargins(0, 12, 0, 12);
                l->addStretch();
                l->addWidget(indicator);
                l->addStretch();
                return row;
            }
            return settingSwitch(host, UseRecordingsInTrainingTile::kTitle,
                QStringLiteral("Anonyme Sprachaufnahmen werden zur Optimierung verwendet. Kann jederzeit deaktiviert "
                               "werden."),
                value->useRecordingsForTraining, [actions](bool v) {
                    startDetached(change(actions, v), QStringLiteral("Changing the training consent"));
                });
        },
        parent)
{
    setObjectName(QStringLiteral("UseRecordingsInTrainingTile"));
    follow(userSettings);
}

// ---------------------------------------------------------------- Weiteres, Updates, advanced

SettingsLinkTile::SettingsLinkTile(
    const QString& objectName, const QString& title, std::function<void()> onTap, QWidget* parent)
    : SettingsTileHost(
        [title, onTap](SettingsTileHost* host) -> QWidget* {
            TileOptions o = tileOptions(host, title);
            o.onTap = onTap;
            auto* tile = new Tile(o);
            tile->setAccessibleName(title);
            Accessibility::setRole(tile, QAccessible::Link);
            return tile;
        },
        parent)
{
    setObjectName(objectName);
}

TranscriptPostProcessingToggleTile::TranscriptPostProcessingToggleTile(AppSettingsBloc& settings, QWidget* parent)
    : SettingsTileHost(
        [bloc = &settings](SettingsTileHost* host) -> QWidget* {
            const bool value = currentOf(*bloc).enablePostProcessing;
            return settingSwitch(host, QStringLiteral("Transkript Post-Processing"),
                QStringLiteral("Automatisches Prozessieren von Ausdrücken wie \"neue Zeile\" oder \"Punkt\" in das "
                               "entsprechende Zeichen."),
                value, [bloc, value](bool) { changeSetting(*bloc, { .enablePostProcessing = !value }); });
        },
        parent)
{
    setObjectName(QStringLiteral("TranscriptPostProcessingToggleTile"));
    setEnds(true, true);
    follow(settings.appSettings());
}

} // namespace talvo
