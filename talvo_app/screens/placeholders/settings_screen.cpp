#include "desktop_container.h"
#include "page_factories.h"
#include "placeholder_page.h"

namespace talvo {

QWidget* buildSettingsScreen(QWidget* context, SettingsScreenOptions options)
{
    auto back = std::optional<PageHeaderBackAction>(PageHeaderBackAction { [back = options.back](QWidget*) {
        if (back)
            back();
    } });
    if (options.signedIn)
        return new AuthenticatedDesktopContainer(context,
            { .title = QStringLiteral("Einstellungen"),
                .navigationState = NavigationState::settings,
                .backAction = back,
                .content = placeholderBody() });
    return new LoginDesktopContainer(context, QStringLiteral("Einstellungen"), back, placeholderBody());
}

} // namespace talvo
