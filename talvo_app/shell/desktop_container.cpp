/*
 * Assembles a window page from a title bar and a page container stacked in one column. The
 * signed-out and signed-in variants differ in the header they pass down and in where its buttons
 * lead. Constructors that take only a context look up the blocs and delegate to those that take
 * them directly, so the wiring exists once per variant. The navigation callbacks hold plain
 * pointers, so the blocs must outlive the page.
 */
#include "talvo_app/shell/desktop_container.h"

#include "talvo_server/user_bloc.h"

#include <QVBoxLayout>

namespace talvo {

namespace {
// Null content is replaced by an empty widget, so a page without content still has a body.
PageContainer* makePage(
    const QString& title, QWidget* content, QList<QWidget*> actions, std::optional<PageHeaderBackAction> back)
{
    return new PageContainer(title, content ? content : new QWidget, std::move(actions), std::move(back));
}
} // namespace

DesktopContainer::DesktopContainer(DesktopHeader* header, PageContainer* page, QWidget* parent)
    : QWidget(parent)
    , m_header(header)
    , m_page(page)
{
    setObjectName(QStringLiteral("DesktopContainer"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(m_header);
    // The stretch factor gives the page the height that the header leaves free.
    column->addWidget(m_page, 1);
}

DesktopContainer::DesktopContainer(Options options, QWidget* context, QWidget* parent)
    : DesktopContainer(
        new DesktopHeader({ .middle = nullptr, .onSettings = options.onSettings, .onLogo = options.onLogo }, context),
        makePage(options.title, options.content, {}, std::move(options.backAction)), parent)
{
}

LoginDesktopContainer::LoginDesktopContainer(QWidget* context, const QString& title,
    std::optional<PageHeaderBackAction> backAction, QWidget* content, QWidget* parent)
    : LoginDesktopContainer(LoginNavigationBloc::of(context), title, std::move(backAction), content, context, parent)
{
}

LoginDesktopContainer::LoginDesktopContainer(LoginNavigationBloc& navigation, const QString& title,
    std::optional<PageHeaderBackAction> backAction, QWidget* content, QWidget* context, QWidget* parent)
    : DesktopContainer(Options {
                           .title = title,
                           .backAction = std::move(backAction),
                           .onSettings = [nav = &navigation] { nav->changeState(LoginState::settings); },
                           .onLogo = [nav = &navigation] { nav->changeState(LoginState::overview); },
                           .content = content,
                       },
        context, parent)
{
    // Replaces the name "DesktopContainer" that the base constructor has already set.
    setObjectName(QStringLiteral("LoginDesktopContainer"));
}

AuthenticatedDesktopContainer::AuthenticatedDesktopContainer(QWidget* context, Options options, QWidget* parent)
    : AuthenticatedDesktopContainer(
        NavigationBloc::of(context), UserBloc::of(context).user, std::move(options), context, parent)
{
}

// Each option member is read or moved in just one argument, apart from the back action's own test,
// so the order in which the arguments are evaluated does not matter. Without a back action the
// page gets one that calls goBack() and ignores the widget passed to it.
AuthenticatedDesktopContainer::AuthenticatedDesktopContainer(
    NavigationBloc& navigation, HeaderToggles::UserSubject& user, Options options, QWidget* context, QWidget* parent)
    : DesktopContainer(new AuthenticatedDesktopHeader(navigation, user, options.navigationState, context),
        makePage(options.title, options.content, std::move(options.actions),
            options.backAction ? std::move(options.backAction)
                               : std::optional<PageHeaderBackAction>(
                                   PageHeaderBackAction { [nav = &navigation](QWidget*) { nav->goBack(); } })),
        parent)
{
    setObjectName(QStringLiteral("AuthenticatedDesktopContainer"));
}

AuthenticatedDesktopHeader* AuthenticatedDesktopContainer::authenticatedHeader() const
{
    // The cast holds because both constructors of this class end in the one that creates an
    // AuthenticatedDesktopHeader, and the base offers no way to swap the header. A new constructor
    // has to keep to that.
    return static_cast<AuthenticatedDesktopHeader*>(header());
}

} // namespace talvo
