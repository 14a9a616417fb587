#pragma once

#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <functional>

namespace talvo {

// A control with two pop-ups (above and below it) that show while the pointer is over the control or
// over a pop-up; leaving both hides them 10 ms later. The keyboard gets the same: focus inside the
// control shows the pop-ups, Tab continues from the control into their actions, Escape hides them.
class HoverPopup2 : public QWidget {
    Q_OBJECT
public:
    static constexpr int kHideDelayMs = 10;

    using ChildBuilder = std::function<QWidget*(QWidget* context, bool hovering)>;
    using PopupBuilder = std::function<QWidget*(QWidget* context, std::function<void()> hide)>;

    HoverPopup2(ChildBuilder child, PopupBuilder top, PopupBuilder bottom, QWidget* parent = nullptr);
    ~HoverPopup2() override;

    bool isHovering() const { return m_hoveringChild || m_hoveringPopup; }
    bool hasFocusInside() const { return m_focusInside; }
    // The property that ties a pop-up (parented to the window) to the control it belongs to.
    static constexpr const char* kAnchorProperty = "talvoPopupAnchor";
    bool popupsShown() const { return m_top || m_bottom; }
    QWidget* topPopup() const { return m_top; }
    QWidget* bottomPopup() const { return m_bottom; }
    QWidget* child() const { return m_child; }

    void showPopups();
    void hidePopups();
    // The control's Tab stops followed by those of its shown pop-ups, in keyboard order.
    QList<QWidget*> keyboardStops() const;
    // Tab and Shift+Tab from inside a pop-up: decided where the control itself decides them.
    bool moveFocus(bool next) { return focusNextPrevChild(next); }

protected:
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;
    void hideEvent(QHideEvent*) override;
    void showEvent(QShowEvent*) override;
    void moveEvent(QMoveEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void update(bool hoveringChild, bool hoveringPopup);
    void scheduleHide();
    void removePopups();
    void rebuildChild();
    void followFocus(QWidget* now);
    void chainPopupsAfterChild();
    // Puts the pop-ups at the control's current place; one whose edge of the control is out of sight hides.
    void placePopups();
    bool ownsPopupWidget(const QWidget* widget) const;

    ChildBuilder m_childBuilder;
    PopupBuilder m_topBuilder;
    PopupBuilder m_bottomBuilder;
    QPointer<QWidget> m_child;
    QPointer<QWidget> m_top;
    QPointer<QWidget> m_bottom;
    bool m_hoveringChild = false;
    bool m_hoveringPopup = false;
    bool m_shownHovering = false;
    bool m_focusInside = false;
    QTimer m_hideTimer;
    QMetaObject::Connection m_focusConnection;
};

} // namespace talvo
