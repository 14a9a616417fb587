#pragma once

#include <QWidget>

#include <functional>

namespace talvo {

class TalvoBackendBloc;
struct RunStorage;

// One factory per page the page switchers show, each defined in its screen's own file; the frames
// (app_frames.cpp) hand them to the switchers. `context` sits inside the providers of the frame
// (components are found from it).

// Signed-in pages (inside an AuthenticatedDesktopContainer). Home and history list the recordings of
// this run's `storage`.
QWidget* buildHomeScreen(QWidget* context, RunStorage& storage);
QWidget* buildHistoryScreen(QWidget* context, RunStorage& storage);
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
