#pragma once

#include "pemra_utils/routing.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QVariant>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

namespace talvo {

// A page that animates its own arrival and departure (modals, sheets, pop-ups).
class OverlayRoute : public RoutedPage {
    Q_OBJECT
public:
    using RoutedPage::RoutedPage;
    virtual void enter() = 0;
    // Plays the leaving transition, then calls done (which deletes the page).
    virtual void leave(std::function<void()> done) = 0;
};

namespace detail {
// How a pushed page ended: settled once, by its close or by its destruction. It lives in the waiting
// coroutine, so the wake-up never depends on the page (or its host) still being there.
class PageOutcome : public QObject {
    Q_OBJECT
public:
    explicit PageOutcome(RoutedPage* page);
    bool isSettled() const { return m_settled; }
    const std::optional<QVariant>& result() const { return m_result; }

Q_SIGNALS:
    void settled();

private:
    void settle(std::optional<QVariant> result);
    bool m_settled = false;
    std::optional<QVariant> m_result;
};
} // namespace detail

// The root navigator of one application frame: the frame's content at the bottom and a stack of
// full-window pages above it, so pages and modals cover the whole window. Keyboard focus stays inside
// the top page (Tab cycles through its controls); destroying the host dismisses every open page.
class OverlayHost : public QWidget, public RootNavigator {
    Q_OBJECT
public:
    // A widget with this property set to true (a window header) does not take the focus when a page opens.
    static constexpr const char* kNotFirstFocusProperty = "talvoNotFirstFocus";

    explicit OverlayHost(QWidget* base, QWidget* parent = nullptr);
    ~OverlayHost() override;

    void push(RoutedPage* page) override;
    void pop(RoutedPage* page) override;

    QWidget* base() const { return m_base; }
    std::vector<RoutedPage*> pages() const;
    RoutedPage* topPage() const;

    // The host above `context`, else the installed root navigator when it is one of ours.
    static OverlayHost* of(const QWidget* context);

    // Pushes the page on the host above `context` and completes with the value it was closed with.
    static QCoro::Task<std::optional<QVariant>> open(const QWidget* context, RoutedPage* page);

    // Closes the innermost page that holds `context`.
    static bool closeRoute(const QWidget* context, std::optional<QVariant> result = std::nullopt);

    // The controls of `page` that Tab reaches, in focus order.
    static QList<QWidget*> focusableControls(const QWidget* page);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool focusNextPrevChild(bool next) override;

private:
    void keepFocusInTopPage(QWidget* now);
    void restoreFocus(const std::vector<QPointer<QWidget>>& before);
    void growFor(OverlayRoute* route);
    void shrinkBack();
    bool m_destroying = false;
    QPointer<QWidget> m_base;
    std::vector<QPointer<RoutedPage>> m_pages;
    std::vector<std::vector<QPointer<QWidget>>> m_focusBefore;
    QPointer<OverlayRoute> m_grownFor;
    int m_addedHeight = 0;
    QSize m_grownSize;
};

} // namespace talvo
