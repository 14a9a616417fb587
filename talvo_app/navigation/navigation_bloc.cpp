/*
 * Tracks the signed-in page and its back history, and keeps the window size in step with both the
 * page and the home page type. Page changes and settings changes both end in applyWindowSize(),
 * which computes the size from the stored values, so these have to be updated before it is called.
 */
#include "talvo_app/navigation/navigation_bloc.h"

#include "talvo_db/app_settings_bloc.h"
#include "talvo_app/desktop_window_utils.h"

namespace talvo {

namespace {
HomePageType homePageTypeOf(const std::optional<AppSettings>& settings)
{
    return settings ? settings->homePageType : HomePageType::expanded;
}
} // namespace

QString toString(NavigationState state)
{
    switch (state) {
    case NavigationState::home:
        return QStringLiteral("HomeNavigationState");
    case NavigationState::history:
        return QStringLiteral("HistoryNavigationState");
    case NavigationState::recordingDetails:
        return QStringLiteral("RecordingDetailsNavigationState");
    case NavigationState::settings:
        return QStringLiteral("SettingsNavigationState");
    case NavigationState::account:
        return QStringLiteral("AccountNavigationState");
    case NavigationState::feedback:
        return QStringLiteral("FeedbackNavigationState");
    }
    return {};
}

QSize windowSizeFor(NavigationState state, HomePageType homePageType)
{
    if (state == NavigationState::home && homePageType == HomePageType::small)
        return QSize(320, 120);
    return QSize(450, 600);
}

NavigationBloc::NavigationBloc(AppSettingsBloc* settings, DesktopWindowUtils& window)
    : m_window(window)
{
    // The type is read before subscribing, so a first delivery that repeats the current settings
    // changes nothing.
    if (settings) {
        m_homePageType = homePageTypeOf(settings->current());
        m_settingsSubscription = settings->appSettings().listen([this](const std::optional<AppSettings>& value) {
            const HomePageType type = homePageTypeOf(value);
            // Other settings changes stop here and leave a window that the user has resized as it
            // is.
            if (type == m_homePageType)
                return;
            m_homePageType = type;
            applyWindowSize();
        });
    }
    applyWindowSize();
}

// The settings component outlives every signed-in core, so the subscription ends with this one.
NavigationBloc::~NavigationBloc() = default;

void NavigationBloc::changeState(NavigationState state, bool addToHistory)
{
    m_navigationState.add(state);
    applyWindowSize();
    if (addToHistory)
        m_history.push_back(state);
}

// The last entry is the page being left. With history [history, recordingDetails], the first call
// pops to [history] and shows history; the second empties the list and shows home. The pages are
// shown with addToHistory false because the target is already the last entry, or is home as the
// fallback.
void NavigationBloc::goBack()
{
    if (!m_history.empty())
        m_history.pop_back();
    if (!m_history.empty())
        changeState(m_history.back(), false);
    else
        changeState(NavigationState::home, false);
}

void NavigationBloc::applyWindowSize()
{
    m_window.resize(windowSizeFor(m_navigationState.value(), m_homePageType));
}

} // namespace talvo
