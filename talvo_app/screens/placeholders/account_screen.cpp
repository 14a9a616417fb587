#include "desktop_container.h"
#include "page_factories.h"
#include "placeholder_page.h"

namespace talvo {

QWidget* buildAccountScreen(QWidget* context)
{
    return new AuthenticatedDesktopContainer(context,
        { .title = QStringLiteral("Account"),
            .navigationState = NavigationState::account,
            .content = placeholderBody() });
}

} // namespace talvo
