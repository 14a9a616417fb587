#include "desktop_container.h"
#include "page_factories.h"
#include "placeholder_page.h"

namespace talvo {

QWidget* placeholderHistoryScreen(QWidget* context)
{
    return new AuthenticatedDesktopContainer(context,
        { .title = QStringLiteral("Verlauf"),
            .navigationState = NavigationState::history,
            .content = placeholderBody() });
}

} // namespace talvo
