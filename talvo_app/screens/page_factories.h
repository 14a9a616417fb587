#pragma once

#include <QWidget>

#include <functional>

namespace talvo {

class TalvoBackendBloc;

// One factory per page the page switchers show. Each is defined in its screen's own file; until a
// screen exists, its file under placeholders/ shows a titled empty page in the right container.
// `context` sits inside the providers of the frame (components are found from it).

// Signed-in pages (inside an AuthenticatedDesktopContainer).
QWidget* buildHomeScreen(QWidget* context);
QWidget* buildHistoryScreen(QWidget* context);
QWidget* buildRecordingDetailsScreen(QWidget* context);
QWidget* buildAccountScreen(QWidget* context);
// `onSent` runs after the feedback was sent.
QWidget* buildFeedbackScreen(QWidget* context, TalvoBackendBloc& backend, std::function<void()> onSent);

// The settings screen in both forms: signed in it adds the "Account" and "Datenschutz" sections.
struct SettingsScreenOptions {
    bool signedIn = false;
    std::function<void()> back;
};
QWidget* buildSettingsScreen(QWidget* context, SettingsScreenOptions options);

// Signed-out pages (inside a LoginDesktopContainer).
QWidget* buildSignInOverviewScreen(QWidget* context);
QWidget* buildSignInEmailScreen(QWidget* context);
QWidget* buildSignUpEmailScreen(QWidget* context);

} // namespace talvo
