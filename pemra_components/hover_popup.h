#pragma once

#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <functional>

namespace talvo {

// A control with two pop-ups (above and below it) that show while the pointer is over the control or
// over a pop-up; leaving both hides them 10 ms later.
class HoverPopup2 : public QWidget {
    Q_OBJECT
public:
    static constexpr int kHideDelayMs = 10;

    using ChildBuilder = std::function<QWidget*(QWidget* context, bool hovering)>;
    using PopupBuilder = std::function<QWidget*(QWidget* context, std::function<void()> hide)>;

    HoverPopup2(ChildBuilder child, PopupBuilder top, PopupBuilder bottom, QWidget* parent = nullptr);
    ~HoverPopup2() override;

    bool isHovering() const { return m_hoveringChild || m_hoveringPopup; }
    bool popupsShown() const { return m_top || m_bottom; }
    QWidget* topPopup() const { return m_top; }
    QWidget* bottomPopup() const { return m_bottom; }
    QWidget* child() const { return m_child; }

    void showPopups();
    void hidePopups();

protected:
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;
    void hideEvent(QHideEvent*) override;
    void showEvent(QShowEvent*) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void update(bool hoveringChild, bool hoveringPopup);
    void scheduleHide();
    void removePopups();
    void rebuildChild();

    ChildBuilder m_childBuilder;
    PopupBuilder m_topBuilder;
    PopupBuilder m_bottomBuilder;
    QPointer<QWidget> m_child;
    QPointer<QWidget> m_top;
    QPointer<QWidget> m_bottom;
    bool m_hoveringChild = false;
    bool m_hoveringPopup = false;
    bool m_shownHovering = false;
    QTimer m_hideTimer;
};

} // namespace talvo
