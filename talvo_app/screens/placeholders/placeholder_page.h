#pragma once

#include <QList>
#include <QString>
#include <QWidget>

#include <functional>
#include <utility>
#include <vector>

namespace talvo {

// The body of a page whose screen is not built yet: a short note and links to the next pages.
// Pages shown by a switcher that has no run storage (shell tests): titled, with links onwards.
QWidget* placeholderHomeScreen(QWidget* context);
QWidget* placeholderHistoryScreen(QWidget* context);
QWidget* placeholderRecordingDetailsScreen(QWidget* context);

QWidget* placeholderBody(std::vector<std::pair<QString, std::function<void()>>> links = {});

} // namespace talvo
