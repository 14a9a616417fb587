/*
 * Builds the signed-in title bar by handing a HeaderToggles and navigation callbacks to the
 * general DesktopHeader. Clicks go straight to the NavigationBloc, while the shown name follows
 * the user subject through a subscription. The callbacks keep a bare pointer to the
 * NavigationBloc, which therefore has to outlive the header.
 */
#include "talvo_app/shell/authenticated_desktop_header.h"

#include "pemra_components/controls.h"
#include "pemra_components/icons.h"
#include "pemra_components/theme.h"
#include "talvo_server/user_bloc.h"

#include <QHBoxLayout>
#include <QPainter>

namespace talvo {

namespace {
// The colour is looked up at each paint, so a repaint after a theme change is enough to update the
// icon.
class AccountIcon : public QWidget {
public:
    AccountIcon()
    {
        setFixedSize(DesktopHeader::kIconSize + 2, DesktopHeader::kIconSize + 2);
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        Icons::paint(p, rect(), QStringLiteral("account_circle"),
            Theme::of(this).isDark() ? QColor(Qt::white) : QColor(Qt::black), DesktopHeader::kIconSize + 2);
    }
};

constexpr int kMaxNameWidth = 140;
} // namespace

HeaderToggles::HeaderToggles(NavigationBloc& navigation, UserSubject& user, std::optional<NavigationState> page)
{
    setObjectName(QStringLiteral("headerToggles"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(2);
    row->addStretch(1);

    NavigationBloc* nav = &navigation;
    // `page` is fixed at construction: on the feedback page a click goes back, elsewhere it opens
    // feedback. The account button below asks the bloc for its current page at the time of the
    // click instead.
    m_feedback = DesktopHeader::makeButton(QStringLiteral("feedback"), QStringLiteral("Feedback"), [nav, page] {
        if (page == NavigationState::feedback)
            nav->goBack();
        else
            nav->changeState(NavigationState::feedback);
    });
    m_feedback->setObjectName(QStringLiteral("headerFeedbackButton"));
    row->addWidget(m_feedback);

    auto* content = new QWidget;
    auto* contentRow = new QHBoxLayout(content);
    contentRow->setContentsMargins(6, 0, 8, 0);
    contentRow->setSpacing(6);
    contentRow->addWidget(new AccountIcon);
    m_name = makeLabel(QString(), 13, Typography::medium, ColorRoles::contrast());
    // Lets clicks on the name reach the account button around it.
    m_name->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_name->setObjectName(QStringLiteral("headerUserName"));
    m_name->setMaximumWidth(kMaxNameWidth);
    contentRow->addWidget(m_name, 1);
    TappableStyle style;
    style.height = DesktopHeader::kButtonSize;
    style.radius = 8;
    style.tooltip = QStringLiteral("Account");
    m_account = new SimpleTappable(
        style,
        [nav] {
            if (nav->current() == NavigationState::account)
                nav->goBack();
            else
                nav->changeState(NavigationState::account);
        },
        content);
    m_account->setObjectName(QStringLiteral("headerAccountButton"));
    m_account->setAccessibleName(QStringLiteral("Account"));
    row->addWidget(m_account);

    // Shows the present value before listening for later ones. Both need m_name and m_account, so
    // they come after the buttons are built.
    showName(user.value());
    m_userSubscription = user.listen([this](const std::optional<AuthUser>& u) { showName(u); });
}

void HeaderToggles::showName(const std::optional<AuthUser>& user)
{
    // A user with an empty name is shown like no user at all. The full name is kept for userName()
    // and the accessible description, since the label may cut it.
    m_userName = user && !user->name.isEmpty() ? user->name : QStringLiteral("???");
    m_account->setAccessibleDescription(m_userName);
    // a narrow window (the compact bar) gives the name less room than its own width: it ends in "…"
    m_name->setElided(m_userName);
}

AuthenticatedDesktopHeader::AuthenticatedDesktopHeader(
    QWidget* context, std::optional<NavigationState> page, QWidget* parent)
    : AuthenticatedDesktopHeader(
        NavigationBloc::of(context), UserBloc::of(context).user, page, context, nullptr, parent)
{
}

// The toggles are created inside the base class's options, before any member exists, so m_toggles
// is found again among the children once the base is built. This relies on DesktopHeader placing
// `middle` in its widget tree; feedbackButton() and accountButton() use the pointer unchecked.
AuthenticatedDesktopHeader::AuthenticatedDesktopHeader(NavigationBloc& navigation, HeaderToggles::UserSubject& user,
    std::optional<NavigationState> page, QWidget* context, DesktopWindowUtils* window, QWidget* parent)
    : DesktopHeader(Options {
                        .middle = new HeaderToggles(navigation, user, page),
                        .onSettings = [nav = &navigation] { nav->changeState(NavigationState::settings); },
                        .onLogo = [nav = &navigation] { nav->changeState(NavigationState::home); },
                    },
        context, window, parent)
    , m_toggles(findChild<HeaderToggles*>())
{
}

} // namespace talvo
