#pragma once

#include "pemra_components/tests/component_fixture.h"
#include "pemra_components/app.h"
#include "pemra_components/modal.h"
#include "testing/test_support.h"
#include "pemra_components/toast.h"

#include <QSize>
#include <QStringList>
#include <QVBoxLayout>
#include <QWidget>

namespace talvo::testing {

// The window a screen lives in during a test: the application frame (theme, texts, modal host)
// inside a toast host, shown and active. Going, it closes open pages first so that what waits on
// them ends.
struct ScreenWindow {
    QWidget* holder = new QWidget;
    App* app;
    ToastHost* host;

    explicit ScreenWindow(
        QWidget* content, QSize size = QSize(450, 600), const QLocale& locale = QLocale(QStringLiteral("de")))
    {
        auto* l = new QVBoxLayout(holder);
        l->setContentsMargins(0, 0, 0, 0);
        l->addWidget(content);
        app = new App(Brightness::light, QString(), locale, holder);
        host = new ToastHost(app);
        host->resize(size);
        showActive(host);
        drainEvents();
    }
    ~ScreenWindow()
    {
        for (auto* page : app->overlay()->pages())
            page->closePage();
        drainEvents();
        delete host;
        drainEvents();
    }
    ScreenWindow(const ScreenWindow&) = delete;
    ScreenWindow& operator=(const ScreenWindow&) = delete;

    QStringList toastTitles() const
    {
        QStringList titles;
        for (auto* t : host->toasts())
            titles << t->spec().title;
        return titles;
    }
};

} // namespace talvo::testing
