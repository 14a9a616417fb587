#pragma once

#include "pemra_utils/data_subject.h"
#include "talvo_app/shell/desktop_header.h"
#include "talvo_app/navigation/navigation_bloc.h"
#include "talvo_server/talvo_backend_models.h"

#include <QLabel>

#include <optional>

namespace talvo {

class ThemedLabel;

// The feedback and account toggles on the right of the signed-in title bar.
class HeaderToggles : public QWidget {
    Q_OBJECT
public:
    using UserSubject = DataSubject<std::optional<AuthUser>>;

    HeaderToggles(NavigationBloc& navigation, UserSubject& user, std::optional<NavigationState> page);

    Tappable* feedbackButton() const { return m_feedback; }
    Tappable* accountButton() const { return m_account; }
    // The name as shown before eliding.
    const QString& userName() const { return m_userName; }

private:
    void showName(const std::optional<AuthUser>& user);
    Tappable* m_feedback;
    Tappable* m_account;
    ThemedLabel* m_name;
    QString m_userName;
    Subscription m_userSubscription;
};

// The signed-in title bar: settings opens the settings page, the logo goes home, and on the right
// the feedback and account toggles; the account button shows the user's name, "???" while none is known.
class AuthenticatedDesktopHeader : public DesktopHeader {
    Q_OBJECT
public:
    // Finds NavigationBloc and UserBloc above `context`.
    AuthenticatedDesktopHeader(QWidget* context, std::optional<NavigationState> page, QWidget* parent = nullptr);
    AuthenticatedDesktopHeader(NavigationBloc& navigation, HeaderToggles::UserSubject& user,
        std::optional<NavigationState> page, QWidget* context = nullptr, DesktopWindowUtils* window = nullptr,
        QWidget* parent = nullptr);

    HeaderToggles* toggles() const { return m_toggles; }
    Tappable* feedbackButton() const { return m_toggles->feedbackButton(); }
    Tappable* accountButton() const { return m_toggles->accountButton(); }

private:
    HeaderToggles* m_toggles;
};

} // namespace talvo
