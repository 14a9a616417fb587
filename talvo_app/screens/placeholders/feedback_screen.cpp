#include "desktop_container.h"
#include "page_factories.h"
#include "placeholder_page.h"

namespace talvo {

QWidget* buildFeedbackScreen(QWidget* context, TalvoBackendBloc&, std::function<void()>)
{
    return new AuthenticatedDesktopContainer(context,
        { .title = QStringLiteral("Feedback"),
            .navigationState = NavigationState::feedback,
            .content = placeholderBody() });
}

} // namespace talvo
