/*
 * Stands in for the real window in tests and changes nothing on screen: each override only appends
 * a readable line to one shared list, so a test can compare the whole sequence of calls.
 */
#pragma once

#include "talvo_app/desktop_window_utils.h"

#include <QList>
#include <QSize>
#include <QString>

namespace talvo::testing {

// Records what the application asked of its window, in order.
struct FakeDesktopWindowUtils : DesktopWindowUtils {
    QList<QSize> resizes;
    QStringList calls;
    void initialize() override { calls << QStringLiteral("initialize"); }
    void resize(QSize s) override
    {
        // Kept twice: as a size to compare, and as text such as "resize 450x600" to show its place
        // among the other calls.
        resizes << s;
        calls << QStringLiteral("resize %1x%2").arg(s.width()).arg(s.height());
    }
    void minimize() override { calls << QStringLiteral("minimize"); }
    void close() override { calls << QStringLiteral("close"); }
    void enableWindowDrag() override { calls << QStringLiteral("drag"); }
    void setWindowFloating(bool f) override { calls << QStringLiteral("floating %1").arg(f); }
    void setBrightness(Brightness b) override
    {
        calls << (b == Brightness::dark ? QStringLiteral("brightness dark") : QStringLiteral("brightness light"));
    }
};

} // namespace talvo::testing
