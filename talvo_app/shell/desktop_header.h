#pragma once

#include "pemra_components/tappable.h"

#include <QPoint>
#include <QPointer>
#include <QWidget>

#include <functional>

namespace talvo {

class DesktopWindowUtils;

// The window's own title bar: logo button, middle content, settings, minimise and close. A drag that
// starts anywhere on it (its buttons included) moves the window.
class DesktopHeader : public QWidget {
    Q_OBJECT
public:
    static constexpr int kHeight = 36;
    static constexpr int kMargin = 4;
    static constexpr int kButtonSize = 32;
    static constexpr int kIconSize = 16;

    struct Options {
        QWidget* middle = nullptr;
        std::function<void()> onSettings; // no settings button without it
        std::function<void()> onLogo; // no tooltip and no action without it
    };

    // The window operations come from DesktopWindowUtils::of(context) unless `window` is given.
    explicit DesktopHeader(
        Options options, QWidget* context = nullptr, DesktopWindowUtils* window = nullptr, QWidget* parent = nullptr);
    ~DesktopHeader() override;

    Tappable* logoButton() const { return m_logo; }
    Tappable* settingsButton() const { return m_settings; }
    Tappable* minimizeButton() const { return m_minimize; }
    Tappable* closeButton() const { return m_close; }

    // A 32 × 32 header button with a 16-point icon; its accessible name is its tooltip.
    static Tappable* makeButton(const QString& icon, const QString& tooltip, std::function<void()> onTap);

protected:
    void paintEvent(QPaintEvent*) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    DesktopWindowUtils& window() const;

    QPointer<QWidget> m_context;
    DesktopWindowUtils* m_window;
    Tappable* m_logo = nullptr;
    Tappable* m_settings = nullptr;
    Tappable* m_minimize = nullptr;
    Tappable* m_close = nullptr;
    bool m_pressed = false;
    bool m_dragging = false;
    QPoint m_pressPos;
};

} // namespace talvo
