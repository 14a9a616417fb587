#pragma once

#include "pemra_components/app.h"
#include "pemra_components/overlay_host.h"
#include "testing/test_support.h"
#include "pemra_components/toast.h"

#include <QVBoxLayout>
#include <QWidget>

#include <memory>

namespace talvo::testing {

// Shows a top-level window and gives it the keyboard: Xvfb has no window manager to do that.
inline void showActive(QWidget* window)
{
    window->show();
    window->activateWindow();
    waitUntil([window] { return window->isActiveWindow(); }, std::chrono::seconds(2));
}

// A shown window: toast host around an application frame whose home is an empty column.
struct Frame {
    std::unique_ptr<ToastHost> window;
    App* app = nullptr;
    QWidget* home = nullptr;

    explicit Frame(QSize size = QSize(450, 600), const QLocale& locale = QLocale(QLocale::German),
        Brightness brightness = Brightness::light)
    {
        home = new QWidget;
        auto* l = new QVBoxLayout(home);
        l->setContentsMargins(0, 0, 0, 0);
        app = new App(brightness, QString(), locale, home);
        window = std::make_unique<ToastHost>(app);
        window->resize(size);
        showActive(window.get());
        drainEvents();
    }
    ~Frame()
    {
        // let closed pages finish so no waiting operation outlives the window
        for (auto* page : app->overlay()->pages())
            page->closePage();
        drainEvents();
    }
    void add(QWidget* w)
    {
        home->layout()->addWidget(w);
        w->show();
        drainEvents();
    }
    RoutedPage* top() const { return app->overlay()->topPage(); }
};

} // namespace talvo::testing
