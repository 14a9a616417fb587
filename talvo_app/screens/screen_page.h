#pragma once

#include <QList>
#include <QString>
#include <QWidget>

#include <functional>

namespace talvo {

// A signed-in page as the window shell frames it: title, header actions, body and back action.
struct ScreenPage {
    QString title;
    QList<QWidget*> actions;
    QWidget* content = nullptr;
    // Absent: the shell's own back action (navigation goes back).
    std::function<void()> backAction;
};

} // namespace talvo
