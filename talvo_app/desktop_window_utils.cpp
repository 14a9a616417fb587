#include "desktop_window_utils.h"

#include <QApplication>
#include <QWidget>

#include <cstdio>

namespace talvo {

namespace {
QWidget* mainWindow()
{
    if (auto* active = QApplication::activeWindow())
        return active;
    for (auto* w : QApplication::topLevelWidgets()) {
        if (w->isWindow() && w->property("talvoMainWindow").toBool())
            return w;
    }
    return nullptr;
}

void noWindow(const char* what)
{
    std::printf("%s: no active window\n", what);
    std::fflush(stdout);
}
} // namespace

void QtDesktopWindowUtils::initialize()
{
    auto* w = mainWindow();
    if (!w)
        return noWindow("initialize");
    w->setWindowFlag(Qt::FramelessWindowHint, true);
}

void QtDesktopWindowUtils::setWindowFloating(bool floating)
{
    auto* w = mainWindow();
    if (!w)
        return noWindow("setWindowFloating");
    const bool visible = w->isVisible();
    w->setWindowFlag(Qt::WindowStaysOnTopHint, floating);
    if (visible)
        w->show(); // changing window flags hides the window
}

void QtDesktopWindowUtils::setBrightness(Brightness brightness)
{
    auto* w = mainWindow();
    if (!w)
        return noWindow("setBrightness");
    w->setProperty("talvoBrightness", brightness == Brightness::dark ? "dark" : "light");
}

void QtDesktopWindowUtils::resize(QSize logicalSize)
{
    auto* w = mainWindow();
    if (!w)
        return noWindow("resize");
    w->resize(logicalSize);
}

} // namespace talvo
