/*
 * Supplies one shared window object whose operations all do nothing, so pages can be built for
 * pictures without a real window being resized, minimized or closed.
 */
#include "gallery/still_window.h"

namespace talvo::gallery {

namespace {
struct StillWindow : DesktopWindowUtils {
    void initialize() override { }
    void resize(QSize) override { }
    void minimize() override { }
    void close() override { }
    void enableWindowDrag() override { }
    void setWindowFloating(bool) override { }
    void setBrightness(Brightness) override { }
};
} // namespace

DesktopWindowUtils& stillWindow()
{
    static StillWindow window;
    return window;
}

} // namespace talvo::gallery
