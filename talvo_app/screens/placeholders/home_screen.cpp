#include "desktop_container.h"
#include "page_factories.h"
#include "placeholder_page.h"

namespace talvo {

QWidget* placeholderHomeScreen(QWidget* context)
{
    NavigationBloc* nav = &NavigationBloc::of(context);
    return new AuthenticatedDesktopContainer(context,
        { .title = QStringLiteral("Talvo"),
            .navigationState = NavigationState::home,
            .content = placeholderBody(
                { { QStringLiteral("Verlauf"), [nav] { nav->changeState(NavigationState::history); } } }) });
}

} // namespace talvo
