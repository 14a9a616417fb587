#include "talvo_app/desktop_window_utils.h"

#include "talvo_native_tools/desktop/desktop_platform.h"
#include "pemra_utils/log.h"

#include <QApplication>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPointer>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include <algorithm>

namespace talvo {

namespace {
constexpr const char* kUtilsProperty = "talvoDesktopWindowUtils";

QPointer<QWidget>& mainWindow()
{
    static QPointer<QWidget> window;
    return window;
}

// Notes the main window's first activation: until then the start-up steps act on it.
class FirstActivation : public QObject {
public:
    using QObject::QObject;
    bool activated = false;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::WindowActivate && watched == parent())
            activated = true;
        return false;
    }
};

// The active window of this application. Until the main window has been active once it stands in:
// the window manager maps and focuses it some time after it is shown (without one, never), and the
// start-up steps, the first size among them, must reach it all the same.
QWidget* findWindow(const char* operation)
{
    if (auto* active = QApplication::activeWindow())
        return active;
    if (QWidget* main = mainWindow()) {
        auto* first = main->findChild<FirstActivation*>(QString(), Qt::FindDirectChildrenOnly);
        if (!first || !first->activated)
            return main;
    }
    logLine(QStringLiteral("No active window found."));
    logLine(DesktopWindowUtils::noWindowLine(operation));
    return nullptr;
}

// Window flags change in place on a window that exists already: re-creating it would unmap it.
void setFlag(QWidget* w, Qt::WindowType flag, bool on)
{
    if (QWindow* handle = w->windowHandle(); handle && w->isVisible()) {
        Qt::WindowFlags flags = w->windowFlags();
        flags.setFlag(flag, on);
        w->overrideWindowFlags(flags);
        handle->setFlags(flags);
        return;
    }
    w->setWindowFlag(flag, on);
}

// Moves the window with the pointer when the window manager offers no system move.
class ManualDrag : public QObject {
public:
    ManualDrag(QWidget* window, QPoint pointer)
        : QObject(window)
        , m_window(window)
        , m_offset(pointer - window->frameGeometry().topLeft())
    {
        qApp->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::MouseMove) {
            const auto* move = static_cast<QMouseEvent*>(event);
            if (m_window)
                m_window->move(move->globalPosition().toPoint() - m_offset);
            return false;
        }
        if (event->type() == QEvent::MouseButtonRelease || !m_window)
            deleteLater();
        return false;
    }

private:
    QPointer<QWidget> m_window;
    QPoint m_offset;
};

} // namespace

QString DesktopWindowUtils::noWindowLine(const char* operation)
{
    return QStringLiteral("No active window found to %1.").arg(QLatin1String(operation));
}

DesktopWindowUtils& DesktopWindowUtils::of(const QWidget* context)
{
    for (const QWidget* w = context; w; w = w->parentWidget()) {
        const QVariant v = w->property(kUtilsProperty);
        if (v.isValid())
            return *static_cast<DesktopWindowUtils*>(v.value<void*>());
    }
    return platformDefault();
}

void DesktopWindowUtils::setFor(QWidget* root, DesktopWindowUtils* utils)
{
    root->setProperty(kUtilsProperty, utils ? QVariant::fromValue(static_cast<void*>(utils)) : QVariant());
}

DesktopWindowUtils& DesktopWindowUtils::platformDefault()
{
    static QtDesktopWindowUtils utils;
    return utils;
}

void QtDesktopWindowUtils::setMainWindow(QWidget* window)
{
    mainWindow() = window;
    if (window && !window->findChild<FirstActivation*>(QString(), Qt::FindDirectChildrenOnly))
        window->installEventFilter(new FirstActivation(window));
}

bool QtDesktopWindowUtils::canShowThrough()
{
    return native_tools::DesktopPlatform::current().canShowThrough();
}

void QtDesktopWindowUtils::initialize()
{
    if (auto* w = findWindow("initialize"))
        setFlag(w, Qt::FramelessWindowHint, true);
}

void QtDesktopWindowUtils::resize(QSize logicalSize)
{
    // Qt widget sizes are logical already; the platform applies the screen's scale.
    auto* w = findWindow("resize");
    if (!w)
        return;
    QScreen* screen = w->screen();
    if (!screen) {
        w->resize(logicalSize);
        return;
    }
    // A large scale can make the screen smaller than the page: keep the window on the screen it opens
    // on, so the record button at its bottom stays in reach.
    const QRect area = screen->availableGeometry();
    const QMargins frame = w->isVisible()
        ? QMargins(w->geometry().left() - w->frameGeometry().left(), w->geometry().top() - w->frameGeometry().top(),
            w->frameGeometry().right() - w->geometry().right(), w->frameGeometry().bottom() - w->geometry().bottom())
        : QMargins();
    const QSize room = area.size().shrunkBy(frame);
    w->resize(logicalSize.boundedTo(room));
    if (!w->isVisible())
        return;
    QRect outer = w->frameGeometry();
    outer.setSize(w->size().grownBy(frame));
    const QPoint inside(std::clamp(outer.left(), area.left(), std::max(area.left(), area.right() - outer.width() + 1)),
        std::clamp(outer.top(), area.top(), std::max(area.top(), area.bottom() - outer.height() + 1)));
    if (inside != outer.topLeft())
        w->move(inside);
}

void QtDesktopWindowUtils::minimize()
{
    if (auto* w = findWindow("minimize"))
        w->showMinimized();
}

void QtDesktopWindowUtils::close()
{
    if (auto* w = findWindow("close"))
        w->close();
}

void QtDesktopWindowUtils::enableWindowDrag()
{
    auto* w = findWindow("drag");
    if (!w)
        return;
    if (QWindow* handle = w->windowHandle(); handle && handle->startSystemMove())
        return;
    new ManualDrag(w, QCursor::pos());
}

void QtDesktopWindowUtils::setWindowFloating(bool floating)
{
    auto* w = findWindow("set floating state");
    if (!w)
        return;
    logLine(QStringLiteral("Set Floating: ") + (floating ? QStringLiteral("true") : QStringLiteral("false")));
    setFlag(w, Qt::WindowStaysOnTopHint, floating);
}

void QtDesktopWindowUtils::setBrightness(Brightness brightness)
{
    auto* w = findWindow("set brightness");
    if (!w)
        return;
    w->setProperty("talvoBrightness", brightness == Brightness::dark ? "dark" : "light");
    if (w->windowHandle())
        native_tools::DesktopPlatform::current().setFrameShade(w->winId(), brightness == Brightness::dark);
}

} // namespace talvo
