#pragma once

#include "pemra_components/theme.h"

#include <QSize>
#include <QString>

class QWidget;

namespace talvo {

// The application's only access to its window. Every operation first finds the active window; without
// one it logs "No active window found." and its own line, and leaves the window alone. Operations finish
// at once and are not awaited. Sizes are logical units; the backend converts them to pixels.
class DesktopWindowUtils {
public:
    virtual ~DesktopWindowUtils() = default;
    virtual void initialize() = 0;
    virtual void resize(QSize logicalSize) = 0;
    virtual void minimize() = 0;
    virtual void close() = 0;
    // Starts moving the window with the pointer that is down right now.
    virtual void enableWindowDrag() = 0;
    virtual void setWindowFloating(bool floating) = 0;
    virtual void setBrightness(Brightness brightness) = 0;

    // The window utilities given to `context` or one of its ancestors (setFor), else the platform's own.
    static DesktopWindowUtils& of(const QWidget* context);
    static void setFor(QWidget* root, DesktopWindowUtils* utils);
    static DesktopWindowUtils& platformDefault();

    // The lines an operation without a window logs, after "No active window found.".
    static QString noWindowLine(const char* operation);
};

// The Qt window API on the application's window; what Qt does not offer (the frame's shade, whether a
// see-through background shows the desktop) comes from the system's desktop platform.
class QtDesktopWindowUtils : public DesktopWindowUtils {
public:
    void initialize() override;
    void resize(QSize logicalSize) override;
    void minimize() override;
    void close() override;
    void enableWindowDrag() override;
    void setWindowFloating(bool floating) override;
    void setBrightness(Brightness brightness) override;

    // Marks the application's window: before it is first shown it counts as active, so the start-up
    // steps reach it before the window manager has mapped and focused it.
    static void setMainWindow(QWidget* window);
    // Whether a compositing manager runs, so a see-through window background shows the desktop.
    static bool canShowThrough();
};

} // namespace talvo
