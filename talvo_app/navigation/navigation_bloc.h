#pragma once

#include "talvo_db/app_settings.h"
#include "pemra_utils/bloc.h"
#include "pemra_utils/data_subject.h"

#include <QSize>
#include <QString>

#include <optional>
#include <vector>

namespace talvo {

class AppSettingsBloc;
class DesktopWindowUtils;

// The pages of the signed-in application; none carries data.
enum class NavigationState { home, history, recordingDetails, settings, account, feedback };

QString toString(NavigationState state);

// The window size of a page: the small home page is a compact bar, everything else a tall window.
QSize windowSizeFor(NavigationState state, HomePageType homePageType);

// Which page the signed-in application shows, the way back, and the window size that goes with it.
class NavigationBloc : public ProvidedBloc<NavigationBloc> {
public:
    // `settings` may be null (no settings: the expanded home page).
    NavigationBloc(AppSettingsBloc* settings, DesktopWindowUtils& window);
    ~NavigationBloc() override;

    DataSubject<NavigationState>& navigationState() { return m_navigationState; }
    NavigationState current() const { return m_navigationState.value(); }
    HomePageType homePageType() const { return m_homePageType; }
    const std::vector<NavigationState>& history() const { return m_history; }

    void changeState(NavigationState state, bool addToHistory = true);
    void goBack();

private:
    void applyWindowSize();

    DesktopWindowUtils& m_window;
    HomePageType m_homePageType = HomePageType::expanded;
    DataSubject<NavigationState> m_navigationState { NavigationState::home };
    std::vector<NavigationState> m_history;
    Subscription m_settingsSubscription;
};

} // namespace talvo
