#pragma once

#include "theme.h"

#include <QSize>
#include <QString>

namespace talvo {


// The application's only access to its window. Calls that find no window only log a line.
class DesktopWindowUtils {
public:
    virtual ~DesktopWindowUtils() = default;
    virtual void initialize() = 0;
    virtual void setWindowFloating(bool floating) = 0;
    virtual void setBrightness(Brightness brightness) = 0;
    virtual void resize(QSize logicalSize) = 0;
};

// Qt window API on the application's main window.
class QtDesktopWindowUtils : public DesktopWindowUtils {
public:
    void initialize() override;
    void setWindowFloating(bool floating) override;
    void setBrightness(Brightness brightness) override;
    void resize(QSize logicalSize) override;
};

} // namespace talvo
