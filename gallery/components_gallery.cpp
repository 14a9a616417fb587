// The component library in the gallery: every control, frame, modal kind and toast, with sample data.
#include "pemra_utils/async.h"
#include "pemra_components/components_localizations.h"
#include "pemra_components/controls.h"
#include "gallery/gallery_registry.h"
#include "pemra_components/hover_popup.h"
#include "pemra_components/icons.h"
#include "pemra_components/layout_helpers.h"
#include "pemra_components/modal.h"
#include "pemra_components/page_container.h"
#include "pemra_components/styled_textfield.h"
#include "pemra_components/text_helpers.h"
#include "pemra_components/theme.h"
#include "pemra_components/tiles.h"
#include "pemra_components/toast.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QPainter>
#include <QTimeZone>
#include <QVBoxLayout>

using namespace talvo;
using talvo::gallery::Entry;
using talvo::gallery::Registration;

namespace {

// Adding a child to the layout makes the returned widget its parent, so the children are deleted
// with it and the same child can't be passed to two columns. The result has no parent itself until
// the caller puts it somewhere.
QWidget* column(const QList<QWidget*>& children, int spacing = 12, QMargins margins = QMargins(0, 0, 0, 0))
{
    auto* w = new QWidget;
    auto* l = new QVBoxLayout(w);
    l->setContentsMargins(margins);
    l->setSpacing(spacing);
    for (auto* c : children)
        l->addWidget(c);
    return w;
}

// Works like column() but from left to right, with a smaller default spacing and no margins of its
// own. The children change owner in the same way.
QWidget* row(const QList<QWidget*>& children, int spacing = 8)
{
    auto* w = new QWidget;
    auto* l = new QHBoxLayout(w);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(spacing);
    for (auto* c : children)
        l->addWidget(c);
    // The stretch at the end takes the spare width. Without it the buttons and chips would be
    // spread over the whole row instead of staying together at the left.
    l->addStretch();
    return w;
}

// Hands back the label it was given, so word wrap can be switched on in the middle of a nested
// initializer list, where no separate statement fits.
QLabel* wrapped(QLabel* label)
{
    label->setWordWrap(true);
    return label;
}

// Callers pass normal spelling and the upper case is made here. It follows Unicode, so "Zustände"
// becomes "ZUSTÄNDE".
QWidget* caption(const QString& text)
{
    auto* l = makeLabel(text.toUpper(), 11, Typography::semiBold, ColorRoles::muted());
    return l;
}

// A page body that scrolls: sections one below the other, at most 800 wide.
ScrollBody* scrollPage(const QList<QWidget*>& sections)
{
    auto* body = new ScrollBody;
    body->addSection(new SliverGap(16));
    // Each section is followed by its own gap of 20, the last one included, so the end of the page
    // keeps some room. Three sections therefore put seven entries into the body: the first gap of
    // 16, then three pairs of section and gap.
    for (auto* s : sections) {
        body->addSection(new SliverChild(s));
        body->addSection(new SliverGap(20));
    }
    return body;
}

// The back action has an empty handler: the header is given one to work with, but using it leads
// nowhere, because a gallery page has no page before it. The actions are taken by value and moved
// on into the container.
QWidget* page(const QString& title, const QList<QWidget*>& sections, QList<QWidget*> actions = {})
{
    return new PageContainer(title, scrollPage(sections), std::move(actions), PageHeaderBackAction { [](QWidget*) {} });
}

// A fixed moment instead of the current time, so the dates on the entries don't change from one
// run to the next. Giving it in UTC makes it the same instant whatever time zone the machine is
// set to.
QDateTime sampleDate()
{
    return QDateTime(QDate(2026, 3, 14), QTime(9, 41), QTimeZone::utc());
}

// Builds new tiles on each call, since a widget can have only one parent and the card is needed
// both on the tiles page and behind the modals. The four plain tiles differ in which of leading,
// subtitle, trailing and enabled they set, so one card shows these combinations together.
QWidget* settingsTiles()
{
    TileOptions account;
    account.leading = Tile::leadingIcon(QStringLiteral("person_outline"), Colors::blue);
    account.title = QStringLiteral("Account");
    account.subtitle = QStringLiteral("anna.schmidt@example.com");
    account.showArrow = true;
    account.roundedTop = true;
    // An empty lambda is still a handler: a std::function made from it tests as true, unlike one
    // that was never set. The tile therefore counts as having an action although a tap changes
    // nothing.
    account.onTap = [] {};

    TileOptions view;
    view.title = QStringLiteral("Ansicht");
    view.trailing = Tile::trailingText(QStringLiteral("Standard"));
    view.showArrow = true;
    view.onTap = [] {};

    TileOptions mic;
    mic.title = QStringLiteral("Mikrofon");
    mic.subtitle = QStringLiteral("Dein aktuell ausgewähltes Mikrofon");
    mic.trailing = new LimitedContainer(Tile::trailingText(QStringLiteral("USB Mic")));
    mic.showArrow = true;
    mic.onTap = [] {};

    // This tile is switched off through enabled and also gets no onTap. It keeps its arrow and
    // trailing icon, so the disabled look can be compared with the same parts on the tiles above.
    TileOptions disabled;
    disabled.title = QStringLiteral("Diktiergerät");
    disabled.subtitle = QStringLiteral("Kein unterstütztes Diktiergerät erkannt");
    disabled.trailing = new Icon(QStringLiteral("mic_off"), 20, Colors::greyMid);
    disabled.showArrow = true;
    disabled.enabled = false;

    // The options hold plain pointers to their leading and trailing widgets, so each set of
    // options may be used for one tile only. A second tile built from the same options would
    // compete for the same child widgets.
    return new MaterialCard({ new Tile(account), new Tile(view), new Tile(mic), new Tile(disabled),
        new SwitchTile(QStringLiteral("Immer im Vordergrund"),
            QStringLiteral("Talvo bleibt über anderen Fenstern sichtbar."), true, [](bool) {}),
        new SwitchTile(
            QStringLiteral("Durchscheinendes Fenster"), QStringLiteral("Der Hintergrund wird durchscheinend."), false,
            [](bool) {}, true) });
}

// Returns a widget meant for the trailing place of a tile. The row is filled before it goes to the
// card, and it needs no margins because the card is given a padding of 8 on each side.
QWidget* hotkeyChip()
{
    auto* inner = new QWidget;
    auto* l = new QHBoxLayout(inner);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(6);
    l->addWidget(makeLabel(QStringLiteral("Ctrl + Alt + Space"), 12, Typography::bold, ColorRoles::foreground()));
    l->addWidget(new Icon(QStringLiteral("edit"), 14));
    return new PemraGradientCard(inner, QMargins(8, 8, 8, 8));
}

// ----------------------------------------------------------------- entries

Registration buttons({
    .name = QStringLiteral("components_buttons"),
    .size = QSize(450, 600),
    .build = [](QWidget*) -> QWidget* {
        auto* focused = new Button(QStringLiteral("Fokussiert"), ButtonType::primary, [] {});
        // The object name is the link between the functions of an entry: build and afterShown
        // share no variables, so afterShown searches the finished widget tree for this name.
        // Renaming it here alone would leave the search without a result.
        focused->setObjectName(QStringLiteral("focusedButton"));
        // This button goes straight into the column and not through row(), so there is no stretch
        // beside it to hold it at its natural width.
        auto* full = new Button(
            QStringLiteral("Absenden"), ButtonType::primary, [] {}, QStringLiteral("arrow_forward"));
        // The two buttons labelled "Deaktiviert" are built without a handler, while the others
        // pass an empty lambda. That missing argument is the whole difference between them, so
        // adding a handler there would take away the state they are meant to show.
        return page(QStringLiteral("Buttons"),
            { column({ caption(QStringLiteral("Typen")),
                  row({ new Button(QStringLiteral("Primary"), ButtonType::primary, [] {}),
                      new Button(QStringLiteral("Secondary"), ButtonType::secondary, [] {}) }),
                  row({ new Button(QStringLiteral("Outline"), ButtonType::outline, [] {}),
                      new Button(QStringLiteral("Destructive"), ButtonType::destructive, [] {}) }) }),
                column({ caption(QStringLiteral("Mit Symbol")),
                    row({ new Button(
                              QStringLiteral("Kopieren"), ButtonType::secondary, [] {}, QStringLiteral("content_copy")),
                        new Button(
                            QStringLiteral("Löschen"), ButtonType::destructive, [] {}, QStringLiteral("delete")) }),
                    row({ new Button(
                        QStringLiteral("Herunterladen"), ButtonType::outline, [] {}, QStringLiteral("download")) }),
                    full }),
                column({ caption(QStringLiteral("Zustände")),
                    row({ new Button(QStringLiteral("Deaktiviert"), ButtonType::primary),
                        new Button(QStringLiteral("Deaktiviert"), ButtonType::outline) }),
                    row({ focused }) }) });
    },
    .afterShown
    = [](QWidget* content) { gallery::focusByKeyboard(content->findChild<QWidget*>(QStringLiteral("focusedButton"))); },
    .check = gallery::expectAll({ gallery::expectWidget<Button>(QStringLiteral("button")),
        gallery::expectWidget<Button>(
            QStringLiteral("keyboard-focused button"), [](Button* b) { return b->hasFocus(); }) }),
});

// Shows tiles in the three places they are used here: several in one card, one alone in a card,
// and one with a coloured icon circle. The tile columns use a spacing of 8 instead of the default
// 12.
Registration tiles({
    .name = QStringLiteral("components_tiles"),
    .size = QSize(450, 720),
    .build = [](QWidget*) -> QWidget* {
        TileOptions hotkey;
        hotkey.title = QStringLiteral("Hotkey");
        hotkey.subtitle = QStringLiteral("Der Hotkey für die Diktierfunktion");
        hotkey.trailing = hotkeyChip();
        hotkey.showArrow = true;
        // A tile alone in its card forms both the top and the bottom edge, so it rounds both. In
        // settingsTiles() the first tile rounds just its top, because others follow it in the same
        // card.
        hotkey.roundedTop = true;
        hotkey.roundedBottom = true;
        hotkey.onTap = [] {};
        // The lambda is called on the spot and returns filled-in options by value, which lets the
        // tile be built in a single expression without a named options variable left over in
        // build.
        auto* status = new Tile([] {
            TileOptions o;
            o.leading = new IconCircle(QStringLiteral("check"), 16, Colors::green, Qt::white, 18);
            o.title = QStringLiteral("Zum Training freigegeben");
            o.radius = 12;
            o.roundedTop = o.roundedBottom = true;
            return o;
        }());
        return page(QStringLiteral("Einstellungen"),
            { column({ new PaddedSectionHeader(QStringLiteral("App")), settingsTiles() }, 8),
                column({ new PaddedSectionHeader(QStringLiteral("Diktieren")), new MaterialCard({ new Tile(hotkey) }) },
                    8),
                column({ caption(QStringLiteral("Karten")),
                    new TileGradientCard(
                        makeLabel(QStringLiteral("Teile deine Aufnahmen, um die Erkennung zu verbessern."), 14,
                            Typography::regular, ColorRoles::foreground()),
                        [] {}),
                    new MaterialCard({ status }) }) });
    },
    .check = gallery::expectAll({ gallery::expectWidget<SwitchTile>(QStringLiteral("switch tile")),
        gallery::expectWidget<TileGradientCard>(QStringLiteral("gradient card")) }),
});

// Three alerts cover a title with text, the same in the destructive style, and a title alone. The
// check looks at the style and not merely for an alert, because the other two would satisfy a
// search by type even if the destructive one were gone.
Registration alerts({
    .name = QStringLiteral("components_alerts"),
    .size = QSize(450, 420),
    .build = [](QWidget*) -> QWidget* {
        return page(QStringLiteral("Hinweise"),
            { column({ new Alert(QStringLiteral("Fehler beim Einreichen der Aufnahme."),
                           QStringLiteral("Connection refused")),
                new Alert(QStringLiteral("Mikrofon nicht verfügbar"),
                    QStringLiteral("Bitte prüfe die Verbindung des Geräts."), AlertStyle::destructive),
                new Alert(QStringLiteral("Nur ein Titel")) }) });
    },
    .check = gallery::expectWidget<Alert>(
        QStringLiteral("destructive alert"), [](Alert* a) { return a->alertStyle() == AlertStyle::destructive; }),
});

// Four fields show a filled, an obscured, an empty and a multi-line state. The text lives in
// models apart from the fields, so the models are made first and handed to the fields by pointer,
// and they have to outlive the build function.
Registration textfields({
    .name = QStringLiteral("components_textfields"),
    .size = QSize(450, 640),
    .build = [](QWidget* context) -> QWidget* {
        auto* email = new TextEditingModel(QStringLiteral("anna.schmidt@example.com"), context);
        auto* password = new TextEditingModel(QStringLiteral("geheim123"), context);
        auto* empty = new TextEditingModel(QString(), context);
        auto* transcript = new TextEditingModel(
            QStringLiteral(
                "Sehr geehrte Damen und Herren, anbei erhalten Sie den Befund vom 14. März. Bitte melden Sie "
                "sich bei Rückfragen jederzeit. Mit freundlichen Grüßen"),
            context);
        StyledTextfieldOptions e;
        e.label = QStringLiteral("E-Mail");
        e.hint = QStringLiteral("name@example.com");
        e.keyboard = KeyboardKind::emailAddress;
        e.prefix = new Icon(QStringLiteral("email"), 18, Colors::greyMid);
        StyledTextfieldOptions p;
        p.label = QStringLiteral("Passwort");
        p.obscureText = true;
        p.suffix = new Icon(QStringLiteral("visibility"), 18, Colors::greyMid);
        StyledTextfieldOptions h;
        h.label = QStringLiteral("Name");
        h.hint = QStringLiteral("Vor- und Nachname");
        StyledTextfieldOptions m;
        m.label = QStringLiteral("Transkript");
        // Setting std::nullopt lifts the limit on the number of lines, so the long transcript can
        // wrap over as many lines as it needs instead of staying on one.
        m.maxLines = std::nullopt;
        // The field that gets the focus has the empty model, so the entry shows the focused look
        // together with a hint and no text. It is built ahead of the page because it needs an
        // object name.
        auto* focused = new StyledTextfield(empty, h);
        focused->setObjectName(QStringLiteral("focusedField"));
        return page(QStringLiteral("Textfelder"),
            { column({ new StyledTextfield(email, e), new StyledTextfield(password, p), focused,
                         new StyledTextfield(transcript, m) },
                14) });
    },
    .afterShown =
        [](QWidget* content) {
            // The focus goes to the editor inside the field, and the check asks that same editor,
            // since the outer field is not what receives the keys. The Tab reason makes it count
            // as focus from the keyboard. If the field isn't found, nothing is focused and the
            // check can't pass.
            if (auto* f = content->findChild<StyledTextfield*>(QStringLiteral("focusedField")))
                f->editor()->setFocus(Qt::TabFocusReason);
        },
    .check = gallery::expectWidget<StyledTextfield>(
        QStringLiteral("focused text field"), [](StyledTextfield* f) { return f->editor()->hasFocus(); }),
});

// Shows chips, a tooltip, text with links, Markdown and a version line on one page. The hovered
// chip and the open tooltip are states that normally need a pointer, so they are set in
// afterShown, once the widgets are on screen.
Registration chips({
    .name = QStringLiteral("components_chips_text"),
    .size = QSize(450, 600),
    .build = [](QWidget*) -> QWidget* {
        auto* hovered = new TappableChip(QStringLiteral("refresh"), QStringLiteral("Aktualisieren"), [] {});
        hovered->setObjectName(QStringLiteral("hoveredChip"));
        // The plain pieces carry the blanks next to the links themselves, as in " und die ", so
        // the link pieces hold just the linked words. Only those two have a handler; the plain
        // ones pass an empty one.
        auto* rich = new RichTextLabel({ { QStringLiteral("Mit der Anmeldung akzeptierst du die "), {} },
            { QStringLiteral("Nutzungsbedingungen"), [] {}, Colors::blue, true, false },
            { QStringLiteral(" und die "), {} },
            { QStringLiteral("Datenschutzerklärung"), [] {}, Colors::blue, true, false },
            { QStringLiteral("."), {} } });
        // The line breaks matter to the Markdown: the blank line before the first hyphen separates
        // the list from the paragraph, and the one after the list ends it. The compiler joins the
        // neighbouring literals without adding anything, so each has to bring its own blanks and
        // breaks.
        auto* markdown = new MarkdownText(
            QStringLiteral("### Über Talvo\nTalvo verwandelt **Sprache in Text** – direkt dort, wo du arbeitest.\n\n"
                           "- Hotkey halten, sprechen, loslassen\n- Der Text wird eingefügt\n\nMehr unter "
                           "[talvo.app](https://talvo.app)."));
        auto* tooltipTarget
            = new PageHeaderSymbolAction(QStringLiteral("download"), QStringLiteral("Herunterladen"), [] {});
        tooltipTarget->setObjectName(QStringLiteral("tooltipTarget"));
        auto* tooltipRow = new QWidget;
        auto* tl = new QHBoxLayout(tooltipRow);
        // The bottom margin of 36 keeps a free strip between this button and the next section
        // while its tooltip is open. The rows made by row() have no such margin, which is why this
        // one is put together by hand.
        tl->setContentsMargins(0, 0, 0, 36);
        tl->addWidget(tooltipTarget);
        tl->addStretch();
        return page(QStringLiteral("Chips und Texte"),
            { column({ caption(QStringLiteral("Chips")),
                  row({ new TappableChip(QStringLiteral("key"), QStringLiteral("Passwort"), [] {}), hovered,
                      new TappableChip(
                          QStringLiteral("check"), QStringLiteral("Gewählt"), [] {}, withAlpha(Colors::blue, 0.25),
                          Colors::blue) }) }),
                column({ caption(QStringLiteral("Tooltip")), tooltipRow }),
                column({ caption(QStringLiteral("Text mit Links")), rich }),
                column({ caption(QStringLiteral("Markdown")), markdown }),
                column({ caption(QStringLiteral("Version")),
                    new AppVersionText(PackageInfo { QStringLiteral("1.2.3"), QStringLiteral("45") }) }) });
    },
    .afterShown =
        [](QWidget* content) {
            // Both widgets are found by the names given in build. The tooltip is opened directly
            // and not by hovering over its button, so it doesn't depend on a delay or on the
            // pointer, which here stands for the chip.
            gallery::hover(content->findChild<QWidget*>(QStringLiteral("hoveredChip")));
            if (auto* t = content->findChild<Tappable*>(QStringLiteral("tooltipTarget")))
                t->tooltip()->show();
        },
    .check = gallery::expectAll({ gallery::expectWidget<TappableChip>(
                                      QStringLiteral("hovered chip"), [](TappableChip* c) { return c->isHovered(); }),
        gallery::expectWidget<QWidget>(QStringLiteral("tooltip"), {}, QStringLiteral("TooltipBubble")) }),
});

// Puts the resting, hovered, focused and pressed states next to each other, and a tappable without
// an action below them. Each state has its own widget, so none hides another and the check can ask
// for them one by one.
Registration tappables({
    .name = QStringLiteral("components_tappable_states"),
    .size = QSize(450, 420),
    .build = [](QWidget*) -> QWidget* {
        // The four tappables get the same style and differ only in name and text, so any
        // difference seen between them comes from the state that afterShown sets. The background
        // is a function of brightness, which lets the same style serve the light and the dark
        // theme.
        auto make = [](const QString& name, const QString& text) {
            TappableStyle s;
            s.radius = 12;
            s.padding = QMargins(16, 12, 16, 12);
            s.backgroundByBrightness
                = [](bool dark) { return dark ? QColor(0x1C, 0x1C, 0x1E) : QColor(0xF2, 0xF2, 0xF7); };
            auto* t = new SimpleTappable(
                s, [] {}, makeLabel(text, 14, Typography::medium, ColorRoles::foreground()));
            t->setObjectName(name);
            return t;
        };
        // Repeats the style from make() because this one needs an empty handler and a muted label,
        // which make() doesn't offer. With the same radius, padding and colours, the missing
        // action is what sets it apart.
        TappableStyle none;
        none.radius = 12;
        none.padding = QMargins(16, 12, 16, 12);
        none.backgroundByBrightness
            = [](bool dark) { return dark ? QColor(0x1C, 0x1C, 0x1E) : QColor(0xF2, 0xF2, 0xF7); };
        auto* inert = new SimpleTappable(
            none, {}, makeLabel(QStringLiteral("Ohne Aktion"), 14, Typography::medium, ColorRoles::muted()));
        return page(QStringLiteral("Tappable"),
            { column({ make(QStringLiteral("rest"), QStringLiteral("Ruhezustand")),
                make(QStringLiteral("hovered"), QStringLiteral("Zeiger darüber")),
                make(QStringLiteral("focused"), QStringLiteral("Tastaturfokus")),
                make(QStringLiteral("pressed"), QStringLiteral("Gedrückt (0,8)")), inert }) });
    },
    .afterShown =
        [](QWidget* content) {
            // pressDown() is called without a release after it, so the tappable is still held down
            // when the check asks isPressed(). The tappable left out here is the one named "rest",
            // which has to stay untouched to show the look without any state.
            gallery::hover(content->findChild<QWidget*>(QStringLiteral("hovered")));
            gallery::focusByKeyboard(content->findChild<QWidget*>(QStringLiteral("focused")));
            if (auto* t = content->findChild<Tappable*>(QStringLiteral("pressed")))
                t->pressDown();
        },
    .check = gallery::expectAll({ gallery::expectWidget<Tappable>(
                                      QStringLiteral("hovered tappable"), [](Tappable* t) { return t->isHovered(); }),
        gallery::expectWidget<Tappable>(QStringLiteral("focused tappable"), [](Tappable* t) { return t->isFocused(); }),
        gallery::expectWidget<Tappable>(
            QStringLiteral("pressed tappable"), [](Tappable* t) { return t->isPressed(); }) }),
});

// Returns a tile that brings its own pop-ups. Three builders are passed: the first makes the card
// for a given hover state, the second a badge with the date, the third a row of actions. They can
// run after this function has returned, so text and date are captured by value.
QWidget* historyTile(const QString& text, const QDateTime& created, QWidget* context)
{
    Q_UNUSED(context);
    return new HoverPopup2(
        [text](QWidget*, bool hovering) -> QWidget* {
            auto* card = new QWidget;
            auto* l = new QVBoxLayout(card);
            l->setContentsMargins(8, 8, 8, 8);
            TappableStyle s;
            s.radius = 8;
            s.padding = QMargins(8, 8, 8, 8);
            s.scaleOnPress = false;
            auto* label = makeLabel(text, 13, Typography::regular, ColorRoles::foreground());
            label->setWordWrap(true);
            l->addWidget(new SimpleTappable(
                s, [] {}, label));
            card->setProperty("hovering", hovering);
            // A class inside a function can't use Q_OBJECT, but this one adds no signals or slots
            // and just overrides a virtual method, so it doesn't need it. Code elsewhere can't
            // search for it by its own type for the same reason.
            class Card : public QWidget {
            public:
                bool hovering = false;
                using QWidget::QWidget;

            protected:
                void paintEvent(QPaintEvent*) override
                {
                    QPainter p(this);
                    p.setRenderHint(QPainter::Antialiasing);
                    // The theme is looked up on each paint and not stored, so the next repaint
                    // after a theme change already uses the new card colour.
                    const Theme& t = Theme::of(this);
                    p.setBrush(t.card);
                    // At rest the outline is transparent rather than left out. The pen is 1 wide
                    // in both cases, so the filled shape stays the same and the card doesn't seem
                    // to jump when the blue outline appears.
                    p.setPen(QPen(hovering ? Colors::blue : QColor(Qt::transparent), 1));
                    // A stroke lies half on each side of its path, so the rectangle is drawn in by
                    // 0.5. On a card 100 wide the path runs from 0.5 to 99.5 and the stroke covers
                    // 0 to 1 and 99 to 100, all of it inside the widget. Without this the outer
                    // half would be cut off.
                    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
                }
            };
            // The outline needs a widget that paints itself, which the plain inner one doesn't do.
            // The frame adds no margins, so both have the same size and the padding of 8 comes
            // from the inner layout alone.
            auto* framed = new Card;
            framed->hovering = hovering;
            auto* fl = new QVBoxLayout(framed);
            fl->setContentsMargins(0, 0, 0, 0);
            fl->addWidget(card);
            return framed;
        },
        [created](QWidget*, std::function<void()>) -> QWidget* {
            class Badge : public QWidget {
            public:
                QString text;
                explicit Badge(QString t)
                    : text(std::move(t))
                {
                    // The font has to be set before the size, because the width is measured with
                    // it. A text 90 wide gives a badge 106 wide, 8 on either side. The size is
                    // fixed afterwards, so a later change of text would not resize the badge.
                    setFont(Typography::font(10, Typography::medium));
                    setFixedSize(QFontMetrics(font()).horizontalAdvance(text) + 16, 20);
                }

            protected:
                void paintEvent(QPaintEvent*) override
                {
                    QPainter p(this);
                    p.setRenderHint(QPainter::Antialiasing);
                    p.setPen(Qt::NoPen);
                    p.setBrush(Colors::blue);
                    p.drawRoundedRect(QRectF(rect()), 8, 8);
                    // Text is drawn with the pen, which was switched off for the background so
                    // that it has no outline. Without a new pen here the badge would stay blank.
                    p.setPen(Qt::white);
                    p.drawText(rect(), Qt::AlignCenter, text);
                }
            };
            return new Badge(buildDateTimeText(created, QStringLiteral("dd.MM.yyyy HH:mm")));
        },
        [](QWidget*, std::function<void()> hide) -> QWidget* {
            // Each of the three actions does nothing but call hide, whatever its label says, so a
            // tap closes the pop-up. The function is captured by value, because the tap comes long
            // after the builder has returned and its parameter is gone.
            auto action = [hide](const QString& icon, const QString& label) {
                TappableStyle s;
                s.radius = 8;
                s.padding = QMargins(8, 4, 8, 4);
                s.backgroundByBrightness
                    = [](bool dark) { return dark ? QColor(0x61, 0x61, 0x61) : QColor(0xE0, 0xE0, 0xE0); };
                auto* inner = new QWidget;
                auto* l = new QHBoxLayout(inner);
                l->setContentsMargins(0, 0, 0, 0);
                l->setSpacing(4);
                l->addWidget(new Icon(icon, 12));
                l->addWidget(makeLabel(label, 12, Typography::medium));
                return new SimpleTappable(s, hide, inner);
            };
            auto* w = new QWidget;
            auto* l = new QHBoxLayout(w);
            l->setContentsMargins(0, 0, 0, 0);
            l->setSpacing(4);
            l->addWidget(action(QStringLiteral("send"), QStringLiteral("Training")));
            l->addWidget(action(QStringLiteral("content_copy"), QStringLiteral("Kopieren")));
            l->addWidget(action(QStringLiteral("delete"), QStringLiteral("Löschen")));
            return w;
        });
}

// Shows a history list with one tile in its hovered state, pop-ups included. The items are given
// oldest first, at 09:41, 09:51 and 10:06 UTC, from offsets of 600 and 1500 seconds.
Registration reverseList({
    .name = QStringLiteral("components_reverse_list_hover"),
    .size = QSize(450, 600),
    .build = [](QWidget*) -> QWidget* {
        struct Item {
            QString text;
            QDateTime created;
        };
        std::vector<Item> items {
            { QStringLiteral("Erste Aufnahme: Bitte den Termin am Dienstag bestätigen."), sampleDate() },
            { QStringLiteral("Zweite Aufnahme: Der Bericht ist fertig und liegt im Ordner."),
                sampleDate().addSecs(600) },
            { QStringLiteral("Neueste Aufnahme: Danke für die schnelle Rückmeldung, wir sprechen morgen."),
                sampleDate().addSecs(1500) },
        };
        // The list sits between two gaps of 16. Its name is set on the list itself and not on the
        // padding around it, since afterShown needs the object that knows the elements.
        auto* body = new ScrollBody(true);
        body->addSection(new SliverGap(16));
        auto* list = new SliverBodyListItems<Item>(
            items, [](QWidget* ctx, const Item& item) { return historyTile(item.text, item.created, ctx); }, 10, true);
        list->setObjectName(QStringLiteral("historyList"));
        body->addSection(new LimitedSliverPadded(list));
        body->addSection(new SliverGap(16));
        return new PageContainer(QStringLiteral("Historie"), body, {}, PageHeaderBackAction { [](QWidget*) {} });
    },
    .afterShown =
        [](QWidget* content) {
            // The list's full type contains Item, which exists only inside build and can't be
            // named here, so the search goes through the base class that isn't a template.
            auto* list = content->findChild<detail::SliverListBase*>(QStringLiteral("historyList"));
            // Of three elements, index 1 is the middle one from whichever end they are counted, so
            // the hovered tile has a neighbour on both sides where its pop-ups appear. The count
            // is tested first, since a shorter list has no element at that index.
            if (list && list->elementCount() > 1)
                gallery::hover(list->element(1));
        },
    .check = gallery::expectWidget<HoverPopup2>(QStringLiteral("history tile with its pop-ups"),
        [](HoverPopup2* h) { return h->popupsShown() && h->bottomPopup()->isVisible(); }),
});

// Shows the page frame itself: a title too long for the width of 450, two actions, and sections
// with different headers. It calls PageContainer directly because the body is made beforehand with
// scrollPage().
Registration pageFrame({
    .name = QStringLiteral("components_page_container"),
    .size = QSize(450, 600),
    .build = [](QWidget*) -> QWidget* {
        // The last section prints one date in three ways. The two patterns with a month name are
        // given a German and an English locale outright, so März and March appear whatever
        // language the system uses, and the one with digits alone needs no locale.
        auto* body = scrollPage({ column({ new SectionHeaderWithActions(QStringLiteral("Aufzeichnung"),
                                               { new PageHeaderSymbolAction(
                                                   QStringLiteral("download"), QStringLiteral("Speichern"), [] {}) }),
                                             new MaterialCard({ new Tile([] {
                                                 TileOptions o;
                                                 o.title = QStringLiteral("Meine Aufnahme");
                                                 o.subtitle = QStringLiteral("00:42 · FLAC · 16 kHz");
                                                 o.leading = Tile::leadingIcon(QStringLiteral("mic"), Colors::green);
                                                 o.roundedTop = o.roundedBottom = true;
                                                 return o;
                                             }()) }) },
                                      8),
            column({ new SectionHeader(QStringLiteral("Transkript")),
                wrapped(makeLabel(
                    QStringLiteral("Seiten bestehen aus einer Kopfzeile mit Zurück-Schaltfläche, Titel und Aktionen "
                                   "und einem Inhalt, der höchstens 800 Pixel breit ist."),
                    14, Typography::regular, ColorRoles::muted())) }),
            column({ new SectionHeader(QStringLiteral("Datum")),
                       makeLabel(buildDateTimeText(sampleDate(), QStringLiteral("dd.MM.yyyy HH:mm")), 14),
                       makeLabel(buildDateTimeText(
                                     sampleDate(), QStringLiteral("d. MMMM yyyy, HH:mm"), QLocale(QLocale::German)),
                           14),
                       makeLabel(buildDateTimeText(
                                     sampleDate(), QStringLiteral("d. MMMM yyyy, HH:mm"), QLocale(QLocale::English)),
                           14) },
                6) });
        return new PageContainer(QStringLiteral("Fürs Training freigeben – ein sehr langer Titel, der gekürzt wird"),
            body,
            { new PageHeaderSymbolAction(QStringLiteral("refresh"), QStringLiteral("Aktualisieren"), [] {}),
                new PageHeaderSymbolAction(QStringLiteral("settings"), QStringLiteral("Einstellungen"), [] {}) },
            PageHeaderBackAction { [](QWidget*) {} });
    },
    .check = gallery::expectWidget<PageContainer>(QStringLiteral("page container")),
});

// Paints the logo twice, as a square of 128 and as a round crop of 56. Both are centred on the
// height of 200: 36 + 64 and 72 + 28 each give 100. The entry has no check, as there is no state
// to ask for.
Registration logo({
    .name = QStringLiteral("components_logo"),
    .size = QSize(320, 200),
    .build = [](QWidget*) -> QWidget* {
        class LogoView : public QWidget {
        protected:
            void paintEvent(QPaintEvent*) override
            {
                QPainter p(this);
                p.setRenderHint(QPainter::Antialiasing);
                // The same image is scaled to two different sizes below, and without smooth
                // scaling its edges would look jagged at either one.
                p.setRenderHint(QPainter::SmoothPixmapTransform);
                const QImage img = TalvoAsset::logo().toAssetImage();
                p.drawImage(QRectF(24, 36, 128, 128), img);
                // the round crop used by the window header
                QPainterPath circle;
                circle.addEllipse(QRectF(184, 72, 56, 56));
                // The crop comes from clipping: the image is drawn as a square again, and the
                // circle lets through just what lies inside it. Circle and image use the same
                // rectangle, so the crop touches all four sides.
                p.setClipPath(circle);
                p.drawImage(QRectF(184, 72, 56, 56), img);
                // Clipping has to end before the text. The circle reaches from 184 to 240 and the
                // text starts at 248, so with the clip still set none of it would be visible.
                p.setClipping(false);
                p.setPen(Theme::of(this).foreground);
                p.setFont(Typography::font(14, Typography::bold));
                p.drawText(QRectF(248, 72, 80, 56), Qt::AlignVCenter, QStringLiteral("Talvo"));
            }
        };
        return new LogoView;
    },
});

// ----------------------------------------------------------------- modals

QWidget* modalBackdrop()
{
    // The page behind the modal and toast entries. Each call builds a new one, since the page
    // belongs to the window it is shown in and can't be shared between entries.
    return page(
        QStringLiteral("Talvo"), { column({ new PaddedSectionHeader(QStringLiteral("App")), settingsTiles() }, 8) });
}

// Opens one fixed message in the layout that the type asks for, so the dialog, bottom sheet and
// side sheet entries can be compared with the same content. The checks search for this title, so a
// change to it has to be made there as well.
void openInfo(QWidget* context, ModalType type)
{
    InfoModal info;
    info.title = QStringLiteral("Fehler bei der Aufnahme");
    info.type = type;
    info.body = [](QWidget*) {
        return new InfoModalBody(
            QStringLiteral("Die Aufnahme war zu kurz. Bitte versuche es erneut und sprich etwas länger."));
    };
    // The modal is started without waiting for its result. Waiting would last until someone closes
    // it, while the entry needs it open when the check runs.
    startDetached(InfoModal::open(context, info));
}

// This entry and the next pass the same modal type and differ in the window width. At 900 the type
// resolves to a dialog, at 450 to a bottom sheet, so the pair covers both sides of the switch.
Registration infoDialog({
    .name = QStringLiteral("modal_info_dialog"),
    .size = QSize(900, 600),
    .build = [](QWidget*) { return modalBackdrop(); },
    .afterShown = [](QWidget* c) { openInfo(c, ModalType::mobileBottomSheetAndDesktopDialog); },
    .check = gallery::expectModal(static_cast<int>(ModalLayoutKind::dialog), QStringLiteral("Fehler bei der Aufnahme")),
});

Registration infoSheet({
    .name = QStringLiteral("modal_info_bottom_sheet"),
    .size = QSize(450, 600),
    .build = [](QWidget*) { return modalBackdrop(); },
    .afterShown = [](QWidget* c) { openInfo(c, ModalType::mobileBottomSheetAndDesktopDialog); },
    .check
    = gallery::expectModal(static_cast<int>(ModalLayoutKind::bottomSheet), QStringLiteral("Fehler bei der Aufnahme")),
});

// The type asks for a dialog outright, so the layout stays a dialog even at a width of 450, where
// the adaptive type above turns into a bottom sheet. The label of the button isn't given here but
// comes from delete_(), which takes the widget as its context.
Registration confirm({
    .name = QStringLiteral("modal_confirm"),
    .size = QSize(450, 600),
    .localized = true,
    .build = [](QWidget*) { return modalBackdrop(); },
    .afterShown =
        [](QWidget* c) {
            startDetached(ConfirmModal { QStringLiteral("Möchtest du diese Aufnahme wirklich löschen?"),
                ConfirmAction::delete_(c), ModalType::dialog }
                              .open(c));
        },
    .check = gallery::expectAll({ gallery::expectModal(static_cast<int>(ModalLayoutKind::dialog)),
        gallery::expectWidget<Button>(QStringLiteral("confirm button"), {}, QStringLiteral("confirmButton")) }),
});

struct Choice {
    QString label;
    QString description;
    // Two choices count as equal when their labels match, even if their descriptions differ.
    // Labels therefore have to be unique within a list, or choiceTile() would mark more than one
    // item as the current one.
    bool operator==(const Choice& o) const { return label == o.label; }
};

// Returns the function that turns one item into a tile. All select entries use it, and it keeps
// nothing between calls: the look follows entirely from the arguments it gets.
SelectModal<Choice>::ItemBuilder choiceTile()
{
    return [](QWidget*, const Choice& item, std::optional<bool> selected,
               const std::optional<std::vector<Choice>>& initial, std::function<void()> onTap) -> QWidget* {
        // An item is current if it is among the initial choices. Without any initial choices the
        // first test ends the expression, so the empty optional is never read.
        const bool current = initial && std::find(initial->begin(), initial->end(), item) != initial->end();
        TileOptions o;
        o.title = item.label;
        o.subtitle = item.description;
        o.radius = 8;
        o.roundedTop = o.roundedBottom = true;
        // The current item can't be picked again, so its tile is disabled and gets the green
        // check, which wins over the selection mark. Otherwise a blue mark appears if selected
        // holds true. An absent value and false look the same: no icon at all.
        o.enabled = !current;
        o.onTap = onTap;
        if (current)
            o.trailing = new Icon(QStringLiteral("check_circle"), 22, Colors::green);
        else if (selected && *selected)
            o.trailing = new Icon(QStringLiteral("radio_button_checked"), 22, Colors::blue);
        return new Tile(o);
    };
}

// Each call returns a new list. Items from two calls still compare equal, because Choice goes by
// the label, so an item from one call can stand for the same item in another.
std::vector<Choice> pasteModes()
{
    return { { QStringLiteral("Über die Zwischenablage"), QStringLiteral("Fügt den Text mit Strg+V ein.") },
        { QStringLiteral("Tastatureingabe"), QStringLiteral("Tippt den Text Zeichen für Zeichen.") },
        { QStringLiteral("Nur Zwischenablage"), QStringLiteral("Legt den Text nur in die Zwischenablage.") } };
}

Registration selectList({
    .name = QStringLiteral("modal_select_list"),
    .size = QSize(900, 600),
    .localized = true,
    .build = [](QWidget*) { return modalBackdrop(); },
    .afterShown =
        [](QWidget* c) {
            auto modes = pasteModes();
            // The first mode is passed as the initial choice, so choiceTile() finds "Über die
            // Zwischenablage" in it and shows that tile disabled with the green check. The other
            // two stay enabled. The check counts three items, so adding a mode means changing it
            // too.
            startDetached(
                SelectModal<Choice>::items(choiceTile(), modes, modes[0], QStringLiteral("Einfügemodus auswählen"))
                    .open(c));
        },
    .check = gallery::expectAll(
        { gallery::expectModal(static_cast<int>(ModalLayoutKind::dialog), QStringLiteral("Einfügemodus auswählen")),
            gallery::expectWidget<detail::SelectSection>(
                QStringLiteral("list of three items"), [](detail::SelectSection* s) { return s->itemCount() == 3; }) }),
});

Registration selectLoading({
    .name = QStringLiteral("modal_select_stream_loading"),
    .size = QSize(900, 600),
    .localized = true,
    .build = [](QWidget*) { return modalBackdrop(); },
    .afterShown =
        [](QWidget* c) {
            // The subject is static because the modal stays open after this function returns and
            // goes on watching it. It starts without a value and none is added, so the list never
            // arrives and the progress indicator is still spinning when the check looks for it.
            static DataSubject<std::optional<std::vector<Choice>>> devices(std::nullopt);
            // Makes two extra rows for the modal. It receives the context at the time they are
            // built, because their labels come from the localized texts of that widget and not
            // from fixed strings.
            auto reset = [](QWidget* ctx) -> QList<QWidget*> {
                return { new ModalTappable(cl(ctx).reset(), QStringLiteral("restore"), [] {}),
                    new ModalTappable(cl(ctx).refresh(), QStringLiteral("refresh"), [] {}) };
            };
            startDetached(SelectModal<Choice>::stream(
                choiceTile(), SelectItemsStream<Choice>::fromSubject(devices), std::nullopt, reset)
                              .open(c));
        },
    .check = gallery::expectAll({ gallery::expectModal(static_cast<int>(ModalLayoutKind::dialog)),
        gallery::expectWidget<ProgressIndicator>(
            QStringLiteral("spinning progress indicator"), [](ProgressIndicator* p) { return p->isSpinning(); }) }),
});

Registration selectConfirm({
    .name = QStringLiteral("modal_select_confirm"),
    .size = QSize(900, 600),
    .localized = true,
    .build = [](QWidget*) { return modalBackdrop(); },
    .afterShown =
        [](QWidget* c) {
            // No initial choices are passed, unlike in the list entry above, so no tile is
            // disabled. The type of selection has to be set before open(), since it decides
            // whether the bar with the OK button belongs to the modal.
            auto modal = SelectModal<Choice>::items(choiceTile(), pasteModes());
            modal.selectType = SelectType::confirm;
            startDetached(modal.open(c));
            // The selection is reached through a pointer, so an item added after opening still
            // gets to the modal on screen. It is what gives the OK button its action, which the
            // check asks for. The item is "Tastatureingabe" from a second list, equal to the shown
            // one by its label.
            modal.selection->add(pasteModes()[1]);
        },
    .check = gallery::expectAll({ gallery::expectModal(static_cast<int>(ModalLayoutKind::dialog)),
        gallery::expectWidget<OkModalActionsBar>(
            QStringLiteral("enabled OK bar"), [](OkModalActionsBar* b) { return b->button()->hasAction(); }) }),
});

void openFloating(QWidget* c, ModalType type)
{
    ModalBody body;
    body.title = QStringLiteral("Neues Gerät");
    // The content is a list of functions and not of finished widgets, so the body is built when
    // the modal needs it. The lambda captures nothing and makes new widgets on each call.
    body.content.push_back([](QWidget*) -> QWidget* {
        auto* w = new QWidget;
        auto* l = new QVBoxLayout(w);
        l->setContentsMargins(16, 4, 16, 16);
        l->setSpacing(12);
        auto* t = makeLabel(QStringLiteral("Ein SpeechMike wurde verbunden und ist bereit zum Diktieren."), 14,
            Typography::regular, ColorRoles::muted());
        t->setWordWrap(true);
        l->addWidget(t);
        // Closing works from a widget inside the modal, so no handle to the modal has to be kept.
        // The button is a child of w, so w still exists whenever the handler runs.
        l->addWidget(new Button(QStringLiteral("Verstanden"), ButtonType::primary, [w] { Modal::close(w); }));
        return w;
    });
    // The modal takes a function that returns its type, which allows a choice by context. Here it
    // returns the same one each time, and captures it by value because the parameter is gone once
    // this function returns.
    startDetached(Modal::show(c, Modal { body, [type](QWidget*) { return type; } }));
}

// The adaptive type becomes the floating layout at the bottom right at this width of 900. A narrow
// window would get a bottom sheet instead, so the size is part of what the check relies on.
Registration floating({
    .name = QStringLiteral("modal_floating_bottom_right"),
    .size = QSize(900, 600),
    .build = [](QWidget*) { return modalBackdrop(); },
    .afterShown = [](QWidget* c) { openFloating(c, ModalType::mobileBottomSheetAndDesktopFloating); },
    .check
    = gallery::expectModal(static_cast<int>(ModalLayoutKind::floatingBottomRight), QStringLiteral("Neues Gerät")),
});

// Names the left-hand layout directly instead of an adaptive type. Content and title are the same
// as in the entry before, so the side is the one thing that differs.
Registration floatingLeft({
    .name = QStringLiteral("modal_floating_bottom_left"),
    .size = QSize(900, 600),
    .build = [](QWidget*) { return modalBackdrop(); },
    .afterShown = [](QWidget* c) { openFloating(c, ModalType::floatingBottomLeft); },
    .check = gallery::expectModal(static_cast<int>(ModalLayoutKind::floatingBottomLeft), QStringLiteral("Neues Gerät")),
});

Registration sideSheet({
    .name = QStringLiteral("modal_side_sheet"),
    .size = QSize(900, 600),
    .build = [](QWidget*) { return modalBackdrop(); },
    .afterShown = [](QWidget* c) { openInfo(c, ModalType::sideSheet); },
    .check
    = gallery::expectModal(static_cast<int>(ModalLayoutKind::sideSheet), QStringLiteral("Fehler bei der Aufnahme")),
});

// Opens the feedback form for the pop-up and the sheet alike. The builder is told which of the two
// it is building for and writes that into the label at the bottom, so the picture itself shows
// which way was taken.
void openAdaptive(QWidget* c)
{
    AdaptiveCupertinoModal modal;
    modal.builder = [](QWidget* context, bool isDesktop) -> QWidget* {
        Q_UNUSED(context);
        // The model is made without a parent because the field it should belong to needs the model
        // first. Once the field exists it becomes the parent, so the model is deleted along with
        // it and doesn't leak each time the modal is built.
        auto* tf = new TextEditingModel;
        StyledTextfieldOptions o;
        o.label = QStringLiteral("Deine Nachricht");
        o.hint = QStringLiteral("Was können wir besser machen?");
        // Together with a minimum of four lines this gives a field that starts four lines high and
        // has no upper limit for longer messages.
        o.maxLines = std::nullopt;
        o.minLines = 4;
        auto* field = new StyledTextfield(tf, o);
        tf->setParent(field);
        auto* body = new ScrollBody;
        body->addSection(new SliverGap(8));
        body->addSection(new SliverColumn({ field, new Gap(16),
            new Button(
                QStringLiteral("Absenden"), ButtonType::primary, [] {}, QStringLiteral("send")),
            new Gap(8),
            makeLabel(isDesktop ? QStringLiteral("Als Pop-up (Desktop)") : QStringLiteral("Als Sheet von unten"), 12,
                Typography::regular, ColorRoles::muted()) }));
        return new CupertinoModalPageContainer(QStringLiteral("Feedback"), body);
    };
    startDetached(AdaptiveCupertinoModal::show(c, modal));
}

// This entry and the next open the same modal and differ in window size: 1000 by 760 gives the
// pop-up, 450 by 600 the sheet that rises from below.
Registration adaptiveDesktop({
    .name = QStringLiteral("modal_adaptive_popup"),
    .size = QSize(1000, 760),
    .build = [](QWidget*) { return modalBackdrop(); },
    .afterShown = [](QWidget* c) { openAdaptive(c); },
    .check = gallery::expectModal(static_cast<int>(ModalLayoutKind::popup), QStringLiteral("Feedback")),
});

Registration adaptiveSheet({
    .name = QStringLiteral("modal_adaptive_sheet"),
    .size = QSize(450, 600),
    .build = [](QWidget*) { return modalBackdrop(); },
    .afterShown = [](QWidget* c) { openAdaptive(c); },
    .check = gallery::expectModal(static_cast<int>(ModalLayoutKind::riseSheet), QStringLiteral("Feedback")),
});

Registration toasts({
    .name = QStringLiteral("toasts"),
    .size = QSize(450, 600),
    .build = [](QWidget*) { return modalBackdrop(); },
    .afterShown =
        [](QWidget*) {
            // Four toasts are requested, one more than the three the check expects, so the entry
            // also covers what the host does at its limit. The first three get 30 seconds, long
            // enough that they don't close by themselves before the check counts them.
            ToastBuilder::showAutoCloseToast(QStringLiteral("Aufzeichnung in die Zwischenablage kopiert"), std::nullopt,
                ToastType::info, std::chrono::seconds(30));
            ToastBuilder::showAutoCloseToast(
                ToastRunner::kSuccessTitle, std::nullopt, ToastType::success, std::chrono::seconds(30));
            ToastBuilder::showAutoCloseToast(QStringLiteral("Mikrofon wird noch vorbereitet"),
                QStringLiteral("Bitte einen Moment warten."), ToastType::warning, std::chrono::seconds(30));
            ToastBuilder::showSimpleToast(QStringLiteral("Aufzeichnungsdatei nicht gefunden."),
                QStringLiteral("Die Datei wurde verschoben oder gelöscht."));
        },
    .check = gallery::expectWidget<ToastHost>(
        QStringLiteral("three toasts"), [](ToastHost* h) { return h->toasts().size() == ToastHost::kMaxToasts; }),
});

// What a clipboard paste says when the focused program never fetched the text, and when the previous
// clipboard could not be saved whole.
Registration pasteToasts({
    .name = QStringLiteral("toasts_paste_outcome"),
    .size = QSize(450, 400),
    .build = [](QWidget*) { return modalBackdrop(); },
    .afterShown =
        [](QWidget*) {
            // The German texts are created directly instead of being looked up from a widget, so
            // they don't depend on the language that is set. Two toasts stay below the limit of
            // the host, so the check can count both.
            const ComponentsLocalizationsDe texts;
            ToastBuilder::showSimpleToast(texts.pasteNotConfirmed(), texts.textIsOnClipboard());
            ToastBuilder::showSimpleToast(texts.textIsOnClipboard(), texts.previousClipboardNotRestored());
        },
    .check = gallery::expectWidget<ToastHost>(
        QStringLiteral("two toasts"), [](ToastHost* h) { return h->toasts().size() == 2; }),
});

} // namespace
