#include "desktop_container.h"
#include "page_factories.h"
#include "placeholder_page.h"

namespace talvo {

QWidget* placeholderRecordingDetailsScreen(QWidget* context)
{
    return new AuthenticatedDesktopContainer(context,
        { .title = QStringLiteral("Aufnahme"),
            .navigationState = NavigationState::recordingDetails,
            .content = placeholderBody() });
}

} // namespace talvo
