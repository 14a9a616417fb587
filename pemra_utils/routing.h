#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <QVariant>
#include <QWidget>

#include <functional>
#include <optional>

namespace talvo {

// A page pushed on the root navigator; it ends itself with close(result).
class RoutedPage : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;
    void closePage(std::optional<QVariant> result = std::nullopt);

Q_SIGNALS:
    void pageClosed(const QVariant& result, bool hasResult);
};

// The application's root navigator: a stack of full-window pages over the application's root.
class RootNavigator {
public:
    virtual ~RootNavigator() = default;
    virtual void push(RoutedPage* page) = 0;
    virtual void pop(RoutedPage* page) = 0;
};

class Routing {
public:
    // Installs the root navigator (the window shell does this once).
    static void setRootNavigator(RootNavigator* navigator);
    static RootNavigator* rootNavigator();

    // Completes when the page is closed, with the value it was closed with.
    static QCoro::Task<std::optional<QVariant>> openPage(QWidget* context, RoutedPage* page);

    // Asks the system to open the address; completes with whether it accepted.
    static QCoro::Task<bool> launchUrl(const QString& text);

    // Tests replace the system launcher.
    static void setUrlLauncher(std::function<bool(const QUrl&)> launcher);
};

} // namespace talvo
