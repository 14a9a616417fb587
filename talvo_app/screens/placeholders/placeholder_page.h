#pragma once

#include <QList>
#include <QString>
#include <QWidget>

#include <functional>
#include <utility>
#include <vector>

namespace talvo {

// The body of a page whose screen is not built yet: a short note and links to the next pages.
QWidget* placeholderBody(std::vector<std::pair<QString, std::function<void()>>> links = {});

} // namespace talvo
