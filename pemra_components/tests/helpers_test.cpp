/*
 * Checks the small helpers and simpler widgets: list order, scrolling, dates and versions, links,
 * translations, tiles, text fields, page headers and the focus mark. Plain functions and values
 * are called directly, while whatever depends on a theme, a language or a layout gets a shown
 * Frame. Two tests change process-wide settings, the default locale and the URL launcher, and must
 * reset them before they end, or later tests in the same process would see the change.
 */
#include "pemra_components/tests/component_fixture.h"
#include "pemra_components/components_localizations.h"
#include "pemra_utils/error.h"
#include "pemra_components/icons.h"
#include "pemra_components/layout_helpers.h"
#include "pemra_components/optional_tooltip.h"
#include "pemra_components/page_container.h"
#include "pemra_components/paint_utils.h"
#include "pemra_components/styled_textfield.h"
#include "pemra_components/text_helpers.h"
#include "pemra_components/tiles.h"

#include <QLabel>
#include <QScrollBar>
#include <QTimeZone>
#include <gtest/gtest.h>

using namespace talvo;
using namespace talvo::testing;

TEST(SliverBodyListItems, ReverseBuildsTheLastItemFirst)
{
    auto build = [](QWidget*, const QString& item) { return new QLabel(item); };
    const std::vector<QString> items { QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c") };
    // Runs both directions over the same items, so only the order may differ.
    for (bool reverse : { true, false }) {
        SliverBodyListItems<QString> list(items, build, 10, reverse);
        ASSERT_EQ(list.elementCount(), 3);
        QStringList shown;
        for (int i = 0; i < 3; ++i)
            shown << static_cast<QLabel*>(list.element(i))->text();
        EXPECT_EQ(shown, reverse ? QStringList({ "c", "b", "a" }) : QStringList({ "a", "b", "c" }));
    }
    // Reversed, position 0 of 3 maps to the last index, 3 - 1 - 0 = 2. An empty list still gives
    // 0, not a negative index.
    EXPECT_EQ(listItemIndex(0, 3, true), 2);
    EXPECT_EQ(listItemIndex(0, 0, false), 0);
}

TEST(ScrollBody, ReversedViewStartsAtItsEnd)
{
    Frame frame(QSize(450, 300));
    auto* body = new ScrollBody(true);
    // Forty rows cannot fit in a window 300 high, so there is something to scroll.
    std::vector<int> items(40);
    for (int i = 0; i < 40; ++i)
        items[static_cast<std::size_t>(i)] = i;
    body->addSection(new LimitedSliverPadded(new SliverBodyListItems<int>(
        items, [](QWidget*, int i) { return new QLabel(QString::number(i)); }, 4, true)));
    frame.add(body);
    // The scroll range exists only once the layout has run. Before that both value and maximum are
    // 0, and the next check would pass without proving anything.
    EXPECT_TRUE(waitUntil([&] { return body->verticalScrollBar()->maximum() > 0; }));
    EXPECT_EQ(body->verticalScrollBar()->value(), body->verticalScrollBar()->maximum());
    // content is held to 800 wide with 16 at each side
    auto* limited = body->findChild<LimitedContainerPadded*>();
    // In a width of 1200 the content is capped at 800 and centred, so it starts at (1200 - 800) /
    // 2 = 200. At 400 only the side margins count, leaving 368. The expected height is taken from
    // the result itself, so this line checks position and width alone.
    EXPECT_EQ(limited->childRect(QSize(1200, 100)), QRect(200, 0, 800, limited->childRect(QSize(1200, 100)).height()));
    EXPECT_EQ(limited->childRect(QSize(400, 100)).width(), 400 - 32);
}

TEST(TextHelpers, VersionText)
{
    EXPECT_EQ(
        appVersionText({ QStringLiteral("1.2.3"), QStringLiteral("45") }), QStringLiteral("Version: 1.2.3 (45)\n"));
    // Both macros come from the build settings, so this ties the reported version to the one the
    // build was given.
    EXPECT_EQ(PackageInfo::current().version, QStringLiteral(TALVO_VERSION));
    EXPECT_EQ(PackageInfo::current().buildNumber, QStringLiteral(TALVO_BUILD_NUMBER));
    AppVersionText text(PackageInfo { QStringLiteral("1.2.3"), QStringLiteral("45") });
    EXPECT_EQ(text.text(), QStringLiteral("Version: 1.2.3 (45)\n"));
    EXPECT_TRUE(text.alignment() & Qt::AlignLeft);
}

TEST(TextHelpers, DatesInGermanAndEnglish)
{
    // A fixed UTC time keeps the expected texts the same in whatever time zone the test machine is
    // set to.
    const QDateTime date(QDate(2026, 3, 14), QTime(9, 41), QTimeZone::utc());
    EXPECT_EQ(buildDateTimeText(date, QStringLiteral("dd.MM.yyyy HH:mm"), QLocale(QLocale::German)),
        QStringLiteral("14.03.2026 09:41"));
    EXPECT_EQ(buildDateTimeText(date, QStringLiteral("d. MMMM yyyy"), QLocale(QLocale::German)),
        QStringLiteral("14. März 2026"));
    EXPECT_EQ(buildDateTimeText(date, QStringLiteral("d MMMM yyyy"), QLocale(QLocale::English)),
        QStringLiteral("14 March 2026"));
    // Nine months after March is December, which shows the month name follows the date.
    EXPECT_EQ(buildDateTimeText(date.addMonths(9), QStringLiteral("MMMM"), QLocale(QLocale::German)),
        QStringLiteral("Dezember"));
    // without a locale: the process default, which the application sets from its language
    const QLocale before;
    QLocale::setDefault(QLocale(QLocale::English));
    EXPECT_EQ(buildDateTimeText(date, QStringLiteral("MMMM")), QStringLiteral("March"));
    QLocale::setDefault(QLocale(QLocale::German));
    EXPECT_EQ(buildDateTimeText(date, QStringLiteral("MMMM")), QStringLiteral("März"));
    // Restores the default for later tests. The checks above are EXPECTs, which carry on after a
    // failure, so this line is still reached.
    QLocale::setDefault(before);
}

TEST(TextHelpers, MarkdownLinksOpenInTheBrowser)
{
    QStringList opened;
    // The launcher holds a reference to the local list `opened`, so it has to be cleared before
    // the test returns. Returning true reports the link as opened.
    Routing::setUrlLauncher([&](const QUrl& url) {
        opened << url.toString();
        return true;
    });
    MarkdownText text(QStringLiteral("Siehe [Talvo](https://talvo.app)."));
    text.openLink(QStringLiteral("https://talvo.app"));
    // An empty link must not reach the launcher, so the list holds just one entry at the end.
    text.openLink(QString());
    drainEvents();
    Routing::setUrlLauncher({});
    EXPECT_EQ(opened, QStringList { QStringLiteral("https://talvo.app") });
    EXPECT_TRUE(text.text().contains(QStringLiteral("talvo.app")));
}

TEST(Localizations, SupportedLanguagesAndTheAccessor)
{
    ComponentsLocalizationsDelegate delegate;
    // Only the language counts, so Austrian German is accepted although the texts are loaded for
    // German in general.
    EXPECT_TRUE(delegate.isSupported(QLocale(QLocale::German, QLocale::Austria)));
    EXPECT_TRUE(delegate.isSupported(QLocale(QLocale::English, QLocale::UnitedStates)));
    EXPECT_FALSE(delegate.isSupported(QLocale(QLocale::French)));
    EXPECT_FALSE(delegate.shouldReload());
    try {
        ComponentsLocalizationsDelegate::loadTexts(QLocale(QLocale::French, QLocale::France));
        // Reached only if loading did not throw. The error text must name the rejected locale, so
        // a log shows which one was asked for.
        FAIL() << "French loaded";
    } catch (const Error& e) {
        EXPECT_TRUE(e.text().contains(QStringLiteral("fr_FR")));
    }
    EXPECT_EQ(
        ComponentsLocalizationsDelegate::loadTexts(QLocale(QLocale::English))->select(), QStringLiteral("Select"));
    EXPECT_EQ(ComponentsLocalizationsDelegate::loadTexts(QLocale(QLocale::German))->done(), QStringLiteral("Fertig"));

    // This widget is not inside an App. The lookup with of() answers null there, while cl()
    // throws, so cl() can return a reference.
    QWidget outside;
    EXPECT_EQ(ComponentsLocalizations::of(&outside), nullptr);
    EXPECT_THROW(cl(&outside), Error);
    Frame frame(QSize(300, 200), QLocale(QLocale::French));
    // an unsupported interface language falls back to the first supported one
    EXPECT_EQ(cl(frame.home).cancel(), QStringLiteral("Abbrechen"));
}

TEST(Components, ThemeBrightnessTooltipTileAndTextfield)
{
    Frame dark(QSize(450, 400), QLocale(QLocale::English), Brightness::dark);
    EXPECT_EQ(onBrightness(dark.home, 1, 2), 1);
    // Both frames are alive at once and the dark one is asked again below, which shows that the
    // theme is found from the widget and is not one global setting.
    Frame light;
    EXPECT_EQ(onBrightness(light.home, 1, 2), 2);
    EXPECT_EQ(Theme::of(dark.home).background, QColor(0x09, 0x09, 0x0B));
    EXPECT_EQ(Theme::of(light.home).destructive, QColor(0xEF, 0x44, 0x44));

    auto* child = new QLabel(QStringLiteral("x"));
    OptionalTooltip plain(QString(), child);
    // With an empty text the wrapper makes no controller and adds no margins, so it does not
    // affect the child's layout.
    EXPECT_EQ(plain.controller(), nullptr);
    EXPECT_EQ(plain.layout()->contentsMargins(), QMargins());
    OptionalTooltip withText(QStringLiteral("Hilfe"), new QLabel(QStringLiteral("y")));
    ASSERT_NE(withText.controller(), nullptr);
    EXPECT_EQ(TooltipController::kRestMs, 250);
    EXPECT_EQ(TooltipController::kLongPressShowMs, 1500);

    // a disabled tile does nothing on click and dims its arrow
    int taps = 0;
    TileOptions o;
    o.title = QStringLiteral("Aus");
    o.showArrow = true;
    o.enabled = false;
    o.onTap = [&] { ++taps; };
    auto* tile = new Tile(o);
    light.add(tile);
    // Called directly with no mouse event, so the tile itself has to hold the action back.
    tile->tap();
    EXPECT_EQ(taps, 0);
    EXPECT_FALSE(tile->arrow()->isTileEnabled());
    // a switch tile asks for the opposite value
    std::optional<bool> asked;
    auto* sw = new SwitchTile(QStringLiteral("Immer im Vordergrund"), {}, true, [&](bool v) { asked = v; });
    light.add(sw);
    sw->tap();
    // The switch starts on, so a tap asks for false. An empty optional is not equal to false, so
    // this also fails if the callback did not run.
    EXPECT_EQ(asked, false);
    // The inner switch lets mouse events through, so a click on it lands on the tile, which
    // handles it.
    EXPECT_TRUE(sw->switchControl()->testAttribute(Qt::WA_TransparentForMouseEvents));

    // hidden characters read as "•"; the model follows the field both ways
    TextEditingModel model(QStringLiteral("abc"));
    StyledTextfieldOptions po;
    po.obscureText = true;
    auto* field = new StyledTextfield(&model, po);
    light.add(field);
    EXPECT_EQ(field->displayText(), QStringLiteral("•••"));
    model.setText(QStringLiteral("abcd"));
    // The line edit holds the real text. Only the display text is masked, with one bullet for each
    // character.
    EXPECT_EQ(field->lineEdit()->text(), QStringLiteral("abcd"));
    EXPECT_FALSE(field->lineEdit()->isClearButtonEnabled());

    // without a line limit the field grows with its text
    TextEditingModel longText;
    StyledTextfieldOptions mo;
    mo.maxLines = std::nullopt;
    auto* grow = new StyledTextfield(&longText, mo);
    light.add(grow);
    const int before = grow->textEdit()->height();
    longText.setText(QStringLiteral("Zeile\nZeile\nZeile\nZeile\nZeile"));
    drainEvents();
    // The starting height is that of an empty field. Five lines need roughly five times the text
    // height, and asking for more than three leaves room for margins that do not grow.
    EXPECT_GT(grow->textEdit()->height(), before * 3);

    // icon names map to the font's glyphs
    for (const char* name : { "settings", "minimize", "close", "mic", "mic_off", "history", "send", "content_copy",
             "delete", "check", "cancel", "download", "restore", "refresh", "autorenew", "bug_report", "chat_bubble",
             "lightbulb", "person_outline", "key", "visibility", "visibility_off", "lock_reset", "logout",
             "arrow_forward", "add", "email", "keyboard", "edit", "light_mode", "dark_mode", "feedback" })
        EXPECT_NE(Icons::codepoint(QString::fromLatin1(name)), 0u) << name;
    // Zero stands for an unknown name, which is what gives the check in the loop above its
    // meaning.
    EXPECT_EQ(Icons::codepoint(QStringLiteral("no_such_icon")), 0u);
    EXPECT_FALSE(TalvoAsset::logo().toAssetImage().isNull());
}

TEST(PageContainer, BackActionsAndThePushedPageBackButton)
{
    Frame frame;
    int backs = 0;
    auto* page = new PageContainer(
        QStringLiteral("Einstellungen"), new QWidget, {}, PageHeaderBackAction { [&](QWidget*) { ++backs; } });
    frame.add(page);
    ASSERT_NE(page->header()->backButton(), nullptr);
    static_cast<Tappable*>(page->header()->backButton())->tap();
    EXPECT_EQ(backs, 1);

    auto* plain = new PageContainer(QStringLiteral("Start"), new QWidget);
    frame.add(plain);
    // With no back action of its own and no pushed page around it, the header has no back button.
    EXPECT_EQ(plain->header()->backButton(), nullptr);

    // a page pushed over the window gets a back button that closes it
    auto* pushed = new RoutedPage;
    auto* l = new QVBoxLayout(pushed);
    auto* inner = new PageContainer(QStringLiteral("Erweiterte Einstellungen"), new QWidget);
    l->addWidget(inner);
    auto task = Routing::openPage(frame.home, pushed);
    // The page is not given a back action, so the button appears only after it has been pushed,
    // which may take a few turns of the event loop.
    ASSERT_TRUE(waitUntil([&] { return inner->header()->backButton() != nullptr; }));
    static_cast<Tappable*>(inner->header()->backButton())->tap();
    // Going back closes the page without a value, so the caller gets an empty optional.
    EXPECT_FALSE(runTask(std::move(task)).has_value());
}

TEST(FocusMark, AWidgetWithChildrenGetsExactlyOneRingOnKeyboardFocus)
{
    QWidget window;
    auto* before = new QWidget(&window); // takes the focus when the window activates
    before->setFocusPolicy(Qt::StrongFocus);
    auto* list = new QWidget(&window);
    list->setFocusPolicy(Qt::StrongFocus);
    new QLabel(QStringLiteral("eine Zeile"), list); // a child of its own, as every list has
    addFocusMark(list);
    // Called a second time on purpose: the helper must find the existing mark and not stack
    // another ring on it.
    addFocusMark(list);
    const auto marks = list->findChildren<QWidget*>(QStringLiteral("focusMark"), Qt::FindDirectChildrenOnly);
    ASSERT_EQ(marks.size(), 1);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(waitUntil([&] { return window.isActiveWindow(); }));
    // Moves the focus elsewhere first. Setting it on a widget that already has it sends no focus
    // event, and the mark would have nothing to react to.
    before->setFocus(Qt::MouseFocusReason);
    list->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(waitUntil([&] { return list->hasFocus(); }));
    EXPECT_TRUE(waitUntil([&] { return marks.front()->isVisible(); }));
    // The mark has to cover the whole list, not just the area of its child.
    EXPECT_EQ(marks.front()->geometry(), list->rect());
}
