// The window shell in the gallery: both title bars and every page frame.
#include "talvo_app/shell/authenticated_desktop_header.h"
#include "pemra_components/controls.h"
#include "talvo_app/shell/desktop_container.h"
#include "talvo_app/desktop_window_utils.h"
#include "gallery/gallery_registry.h"
#include "gallery/still_window.h"
#include "pemra_components/layout_helpers.h"
#include "pemra_components/page_container.h"
#include "pemra_components/tiles.h"

#include <QVBoxLayout>

using namespace talvo;
using talvo::gallery::stillWindow;
using talvo::gallery::Registration;

namespace {

// Shared by the signed-in headers and frames below. It is separate from the function of the same
// name in the settings gallery, because both sit in unnamed namespaces.
NavigationBloc& navigation()
{
    static NavigationBloc bloc(nullptr, stillWindow());
    return bloc;
}

// Made on first use and kept until exit, since the login frame takes it by reference.
LoginNavigationBloc& loginNavigation()
{
    static LoginNavigationBloc bloc;
    return bloc;
}

// Returns one of two lasting subjects rather than changing a single one, so a picture without a
// user cannot alter the header of a picture with one. For false the subject exists but holds no
// user.
HeaderToggles::UserSubject& user(bool known)
{
    static HeaderToggles::UserSubject named { AuthUser { .id = QStringLiteral("u1"),
        .email = QStringLiteral("ada@talvo.app"),
        .name = QStringLiteral("Ada Lovelace") } };
    static HeaderToggles::UserSubject unknown { std::nullopt };
    return known ? named : unknown;
}

// Headers are shown on top of a strip of page, as in the window.
QWidget* onTop(QWidget* header)
{
    auto* w = new QWidget;
    auto* l = new QVBoxLayout(w);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(0);
    l->addWidget(header);
    // The stretch takes up the remaining height. Without it the layout could stretch the header
    // over the whole widget; the zero margins and spacing keep it flush with the edges.
    l->addStretch();
    return w;
}

// A small sample page for the frame. It is returned without a parent, so the caller has to place
// it in a container. The switch starts on, and its callback does nothing.
QWidget* settingsBody()
{
    auto* body = new QWidget;
    auto* l = new QVBoxLayout(body);
    l->setContentsMargins(16, 16, 16, 16);
    l->setSpacing(8);
    l->addWidget(new SectionHeader(QStringLiteral("Allgemein")));
    l->addWidget(new SwitchTile(QStringLiteral("Immer im Vordergrund"),
        QStringLiteral("Das Fenster bleibt über allen anderen"), true, [](bool) {}));
    l->addStretch();
    return body;
}

// Constructing this object registers the picture; the widgets are made only when build runs. The
// header receives the still window directly as an argument, whereas the container pictures below
// set it for their context.
Registration desktopHeader({
    .name = QStringLiteral("desktop_header"),
    .size = QSize(450, 44),
    .build = [](QWidget*) -> QWidget* {
        return onTop(
            new DesktopHeader({ .middle = nullptr, .onSettings = [] {}, .onLogo = [] {} }, nullptr, &stillWindow()));
    },
});

Registration desktopHeaderFocused({
    .name = QStringLiteral("desktop_header_focused"),
    .size = QSize(450, 44),
    .build = [](QWidget*) -> QWidget* {
        return onTop(
            new DesktopHeader({ .middle = nullptr, .onSettings = [] {}, .onLogo = [] {} }, nullptr, &stillWindow()));
    },
    .afterShown =
        [](QWidget* content) {
            // Focus is given after the header is shown, because a hidden widget cannot hold it.
            // The button is found by object name, so renaming it in the header means changing it
            // here too.
            gallery::focusByKeyboard(content->findChild<QWidget*>(QStringLiteral("headerMinimizeButton")));
        },
});

Registration authenticatedHeader({
    .name = QStringLiteral("authenticated_desktop_header"),
    .size = QSize(450, 44),
    .build = [](QWidget*) -> QWidget* {
        return onTop(
            new AuthenticatedDesktopHeader(navigation(), user(true), NavigationState::home, nullptr, &stillWindow()));
    },
});

// Covers the header while the user is still unknown. The pointer is placed over the account button
// after showing, so the picture also has that button's hover state.
Registration authenticatedHeaderUnknownUser({
    .name = QStringLiteral("authenticated_desktop_header_no_name"),
    .size = QSize(450, 44),
    .build = [](QWidget*) -> QWidget* {
        return onTop(
            new AuthenticatedDesktopHeader(navigation(), user(false), NavigationState::home, nullptr, &stillWindow()));
    },
    .afterShown
    = [](QWidget* content) { gallery::hover(content->findChild<QWidget*>(QStringLiteral("headerAccountButton"))); },
});

Registration desktopContainer({
    .name = QStringLiteral("desktop_container"),
    .build = [](QWidget* context) -> QWidget* {
        // The container is given no window of its own, so the still one has to be set for the
        // context before the container is built.
        DesktopWindowUtils::setFor(context, &stillWindow());
        return new DesktopContainer({ .title = QStringLiteral("Einstellungen"),
            .backAction = PageHeaderBackAction { [](QWidget*) {} },
            .onSettings = [] {},
            .onLogo = [] {},
            .content = settingsBody() });
    },
});

Registration loginContainer({
    .name = QStringLiteral("login_desktop_container"),
    .build = [](QWidget* context) -> QWidget* {
        DesktopWindowUtils::setFor(context, &stillWindow());
        auto* body = new QWidget;
        auto* l = new QVBoxLayout(body);
        l->setContentsMargins(24, 24, 24, 24);
        l->setSpacing(12);
        // This stretch and the one after the buttons share the spare height equally, which centres
        // the two buttons vertically.
        l->addStretch();
        l->addWidget(new Button(
            QStringLiteral("Mit E-Mail anmelden"), ButtonType::primary, [] {}, QStringLiteral("mail")));
        l->addWidget(new Button(QStringLiteral("Registrieren"), ButtonType::outline, [] {}));
        l->addStretch();
        return new LoginDesktopContainer(loginNavigation(), QStringLiteral("Anmelden"), std::nullopt, body);
    },
});

Registration authenticatedContainer({
    .name = QStringLiteral("authenticated_desktop_container"),
    .build = [](QWidget* context) -> QWidget* {
        DesktopWindowUtils::setFor(context, &stillWindow());
        // Shows the frame with a known user and one symbol action in the page header. The content
        // is an empty widget, so the picture depends on the frame alone.
        return new AuthenticatedDesktopContainer(navigation(), user(true),
            { .title = QStringLiteral("Verlauf"),
                .actions = { new PageHeaderSymbolAction(
                    QStringLiteral("delete_outline"), QStringLiteral("Alle löschen"), [] {}) },
                .navigationState = NavigationState::history,
                .content = new QWidget });
    },
});

// The counterpart with no user and no header actions, in the feedback navigation state.
Registration feedbackContainer({
    .name = QStringLiteral("authenticated_desktop_container_feedback"),
    .build = [](QWidget* context) -> QWidget* {
        DesktopWindowUtils::setFor(context, &stillWindow());
        return new AuthenticatedDesktopContainer(navigation(), user(false),
            { .title = QStringLiteral("Feedback"),
                .navigationState = NavigationState::feedback,
                .content = new QWidget });
    },
});

} // namespace
