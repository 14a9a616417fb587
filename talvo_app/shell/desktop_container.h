#pragma once

#include "talvo_app/shell/authenticated_desktop_header.h"
#include "talvo_app/shell/desktop_header.h"
#include "talvo_app/navigation/login_navigation_bloc.h"
#include "talvo_app/navigation/navigation_bloc.h"
#include "pemra_components/page_container.h"

#include <QWidget>

#include <functional>
#include <optional>

namespace talvo {

// A page of the window: the title bar above and the component library's page container below.
class DesktopContainer : public QWidget {
    Q_OBJECT
public:
    struct Options {
        QString title;
        std::optional<PageHeaderBackAction> backAction;
        std::function<void()> onSettings;
        std::function<void()> onLogo;
        QWidget* content = nullptr;
    };
    explicit DesktopContainer(Options options, QWidget* context = nullptr, QWidget* parent = nullptr);

    DesktopHeader* header() const { return m_header; }
    PageContainer* page() const { return m_page; }

protected:
    DesktopContainer(DesktopHeader* header, PageContainer* page, QWidget* parent);

private:
    DesktopHeader* m_header;
    PageContainer* m_page;
};

// A page of the signed-out application: settings and logo switch the sign-in pages.
class LoginDesktopContainer : public DesktopContainer {
    Q_OBJECT
public:
    // Finds LoginNavigationBloc above `context`.
    LoginDesktopContainer(QWidget* context, const QString& title, std::optional<PageHeaderBackAction> backAction,
        QWidget* content, QWidget* parent = nullptr);
    LoginDesktopContainer(LoginNavigationBloc& navigation, const QString& title,
        std::optional<PageHeaderBackAction> backAction, QWidget* content, QWidget* context = nullptr,
        QWidget* parent = nullptr);
};

// A page of the signed-in application; without a back action the back button goes back in the history.
class AuthenticatedDesktopContainer : public DesktopContainer {
    Q_OBJECT
public:
    struct Options {
        QString title;
        QList<QWidget*> actions;
        std::optional<NavigationState> navigationState; // the page this container shows
        std::optional<PageHeaderBackAction> backAction;
        QWidget* content = nullptr;
    };
    // Finds NavigationBloc and UserBloc above `context`.
    AuthenticatedDesktopContainer(QWidget* context, Options options, QWidget* parent = nullptr);
    AuthenticatedDesktopContainer(NavigationBloc& navigation, HeaderToggles::UserSubject& user, Options options,
        QWidget* context = nullptr, QWidget* parent = nullptr);

    AuthenticatedDesktopHeader* authenticatedHeader() const;
};

} // namespace talvo
