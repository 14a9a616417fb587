#pragma once

#include "pemra_utils/error.h"

#include <QCoro/QCoroTask>
#include <QPixmap>
#include <QPointer>
#include <QVariantAnimation>
#include <QWidget>

#include <chrono>
#include <functional>
#include <optional>
#include <type_traits>

namespace talvo {

enum class ToastType { success, info, warning, error };

QColor toastColor(ToastType type);
QString toastIconName(ToastType type);

// The handle both toast operations return; it carries nothing.
struct ToastReference { };

struct ToastSpec {
    QString title;
    std::optional<QString> subtitle;
    ToastType type = ToastType::info;
    std::optional<std::chrono::milliseconds> autoCloseDuration; // absent: stays until closed
};

// One notice: glassy card in the toast's colour, close button, progress line while it auto-closes,
// swiped away sideways.
class Toast : public QWidget {
    Q_OBJECT
public:
    explicit Toast(ToastSpec spec, QWidget* parent = nullptr);

    const ToastSpec& spec() const { return m_spec; }
    bool isClosing() const { return m_closing; }
    // Time left as a fraction (1 → 0) of an auto-closing toast.
    double remaining() const { return m_remaining; }
    bool isCountdownPaused() const { return m_progress.state() == QAbstractAnimation::Paused; }
    QWidget* closeButton() const { return m_close; }
    void dismiss(int direction = 0);
    int preferredHeight(int width) const;

Q_SIGNALS:
    void dismissed();

protected:
    void paintEvent(QPaintEvent*) override;
    void showEvent(QShowEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    void moveEvent(QMoveEvent*) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;
    void keyPressEvent(QKeyEvent*) override;

private:
    void layoutParts();
    // An auto-closing toast waits while the pointer or the keyboard focus is on it.
    void updateCountdown();
    void refreshBackdrop();
    QRect progressArea() const;
    ToastSpec m_spec;
    QPixmap m_backdrop;
    QWidget* m_close;
    double m_remaining = 1.0;
    double m_swipe = 0;
    double m_opacity = 1.0;
    bool m_closing = false;
    bool m_dragging = false;
    bool m_hovered = false;
    double m_dragStartX = 0;
    QVariantAnimation m_progress;
    QVariantAnimation m_exit;
};

// The toast layer around the whole application: toasts stack in the bottom-right corner, outside
// every page, so they stay while pages change.
class ToastHost : public QWidget {
    Q_OBJECT
public:
    static constexpr int kRight = 16;
    static constexpr int kBottom = 24;
    static constexpr int kSpacing = 8;
    static constexpr int kMaxWidth = 360;
    // at most this many toasts stand at once; the oldest persistent one (else the oldest) makes room
    static constexpr int kMaxToasts = 3;

    // A widget with this property set to true is never covered: the stack stands above it.
    static constexpr const char* kKeepClearProperty = "talvoKeepClearOfToasts";
    // The window's own header: toasts stay below it.
    static constexpr int kTopClear = 44;

    explicit ToastHost(QWidget* child, QWidget* parent = nullptr);
    ~ToastHost() override;

    // The host toasts go to (the most recent one alive).
    static ToastHost* current();

    Toast* showToast(ToastSpec spec);
    QList<Toast*> toasts() const;
    QWidget* child() const { return m_child; }

protected:
    void resizeEvent(QResizeEvent*) override;

    // The height this host added to its window to show toasts beside a window too small for them.
    int addedHeight() const { return m_addedHeight; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void relayout();
    void makeRoom(Toast* newest);
    // The top of the highest widget to keep clear that the toast column (x from `left`) meets, and its bottom.
    std::optional<std::pair<int, int>> keepClearSpan(int left) const;
    void fitWindow(int stackHeight, int left);
    QPointer<QWidget> m_child;
    QList<QPointer<Toast>> m_toasts;
    int m_addedHeight = 0;
    QSize m_grownSize;
    bool m_relaying = false;
};

class ComponentsLocalizations;
// The component texts of the frame that toasts go to; German while there is none.
const ComponentsLocalizations& toastTexts();

namespace ToastBuilder {
ToastReference showAutoCloseToast(const QString& title, const std::optional<QString>& subtitle = std::nullopt,
    ToastType type = ToastType::info, std::chrono::milliseconds autoCloseDuration = std::chrono::seconds(3));
// An error toast that stays until the user closes it.
ToastReference showSimpleToast(const QString& title, const std::optional<QString>& subtitle = std::nullopt);
} // namespace ToastBuilder

// Runs a settings change and reports it with a toast; a failure becomes the error toast and no value.
namespace ToastRunner {
inline const QString kSuccessTitle = QStringLiteral("Einstellungen erfolgreich aktualisiert");
inline const QString kErrorTitle = QStringLiteral("Fehler beim Aktualisieren der Einstellungen");

template <typename T>
requires(!std::is_void_v<T>) QCoro::Task<std::optional<T>> runFunctionWithToast(
    std::function<QCoro::Task<T>()> action, std::chrono::milliseconds autoCloseDuration)
{
    std::optional<T> result;
    QString failure;
    bool failed = false;
    try {
        auto running = action();
        result.emplace(co_await std::move(running));
    } catch (...) {
        failed = true;
        failure = errorText(std::current_exception());
    }
    if (failed) {
        ToastBuilder::showAutoCloseToast(kErrorTitle, failure, ToastType::error, autoCloseDuration);
        co_return std::nullopt;
    }
    ToastBuilder::showAutoCloseToast(kSuccessTitle, std::nullopt, ToastType::success, autoCloseDuration);
    co_return result;
}

// For operations without a value: true on success.
QCoro::Task<bool> runFunctionWithToast(
    std::function<QCoro::Task<void>()> action, std::chrono::milliseconds autoCloseDuration);

template <typename T>
QCoro::Task<std::optional<T>> runFutureWithToast(QCoro::Task<T> operation, std::chrono::milliseconds autoCloseDuration)
{
    auto shared = std::make_shared<QCoro::Task<T>>(std::move(operation));
    std::function<QCoro::Task<T>()> action = [shared]() -> QCoro::Task<T> { co_return co_await std::move(*shared); };
    auto task = runFunctionWithToast<T>(std::move(action), autoCloseDuration);
    co_return co_await std::move(task);
}

QCoro::Task<bool> runFutureWithToast(QCoro::Task<void> operation, std::chrono::milliseconds autoCloseDuration);
} // namespace ToastRunner

} // namespace talvo
