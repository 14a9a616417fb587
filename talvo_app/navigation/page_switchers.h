#pragma once

#include "talvo_app/navigation/login_navigation_bloc.h"
#include "talvo_app/navigation/navigation_bloc.h"

#include <QPointer>
#include <QWidget>

#include <functional>

namespace talvo {

class DictationBloc;
class AppSettingsBloc;

// Shows the page for the current navigation state and a new page for every state delivered after.
// The first page is built when the switcher is first shown: by then it sits below the frame's
// providers, where the pages find their components.
class PageSwitcher : public QWidget {
    Q_OBJECT
public:
    QWidget* page() const { return m_page; }
    int buildCount() const { return m_builds; }
    // Builds the current page now if it has not been built yet.
    void ensureBuilt();

protected:
    PageSwitcher(std::function<QWidget*(QWidget* context)> buildCurrent, QWidget* parent);
    void showEvent(QShowEvent*) override;
    // A delivered state; the first delivery repeats the state the first page was built for.
    void stateDelivered();

private:
    void rebuild();
    static void focusFirstControl(QWidget* page);
    std::function<QWidget*(QWidget*)> m_buildCurrent;
    QPointer<QWidget> m_page;
    bool m_built = false;
    bool m_replaySkipped = false;
    int m_builds = 0;
};

// Builds one page; `context` sits inside the providers of the frame.
using PageFactory = std::function<QWidget*(QWidget* context)>;

// The signed-in pages, one factory per NavigationState, as the frame wires them.
struct SignedInPages {
    PageFactory home;
    PageFactory history;
    PageFactory recordingDetails;
    PageFactory settings;
    PageFactory account;
    PageFactory feedback;
};

// The pages of the signed-in application, one per NavigationState.
class AuthenticatedPageSwitcher : public PageSwitcher {
    Q_OBJECT
public:
    AuthenticatedPageSwitcher(NavigationBloc& navigation, SignedInPages pages, QWidget* parent = nullptr);
    static QWidget* buildPage(QWidget* context, NavigationState state, const SignedInPages& pages);

private:
    Subscription m_subscription;
};

// The pages of the signed-out application, one per LoginState.
class LoginPageSwitcher : public PageSwitcher {
    Q_OBJECT
public:
    explicit LoginPageSwitcher(LoginNavigationBloc& navigation, QWidget* parent = nullptr);
    static QWidget* buildPage(QWidget* context, LoginState state, LoginNavigationBloc& navigation);

private:
    Subscription m_subscription;
};

// The one place where the signed-in pages get the in-window hotkey handling around them; it follows
// the settings itself, so the pages are not rebuilt for a settings change.
QWidget* withHotkeyFocus(AppSettingsBloc* settings, DictationBloc& dictation, QWidget* pages);

} // namespace talvo
