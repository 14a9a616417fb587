#pragma once

#include <QPointer>
#include <QTimer>
#include <QWidget>

namespace talvo {

class TooltipBubble;

// Where a tooltip sits: the point of the target and the point of the tooltip that meet (4 px apart).
struct TooltipAnchors {
    Qt::Alignment target = Qt::AlignBottom | Qt::AlignHCenter;
    Qt::Alignment follower = Qt::AlignTop | Qt::AlignHCenter;
};

// Shows a tooltip for a widget: after the pointer rested 250 ms, closed at once when it leaves;
// on a long press, closed 1.5 s after it. Flipped to the other side when there is no room.
class TooltipController : public QObject {
    Q_OBJECT
public:
    static constexpr int kRestMs = 250;
    static constexpr int kLongPressMs = 500;
    static constexpr int kLongPressShowMs = 1500;

    TooltipController(QWidget* target, const QString& text, TooltipAnchors anchors = {});
    ~TooltipController() override;

    void setText(const QString& text);
    const QString& text() const { return m_text; }
    bool isShown() const;
    QWidget* bubble() const;
    void show();
    void hide();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<QWidget> m_target;
    QString m_text;
    TooltipAnchors m_anchors;
    QTimer m_restTimer;
    QTimer m_longPressTimer;
    QTimer m_hideTimer;
    bool m_longPressed = false;
    QPointer<TooltipBubble> m_bubble;
};

// Without text just the child; with text the child with a tooltip.
class OptionalTooltip : public QWidget {
    Q_OBJECT
public:
    OptionalTooltip(const QString& text, QWidget* child, TooltipAnchors anchors = {}, QWidget* parent = nullptr);
    TooltipController* controller() const { return m_controller; }
    QWidget* child() const { return m_child; }

private:
    QWidget* m_child;
    TooltipController* m_controller = nullptr;
};

} // namespace talvo
