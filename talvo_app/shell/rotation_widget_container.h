#pragma once

#include <QColor>
#include <QVariantAnimation>
#include <QWidget>

namespace talvo {

// Turns its icon continuously, one full turn every 2 seconds, while it is shown.
class RotationWidgetContainer : public QWidget {
    Q_OBJECT
public:
    static constexpr int kTurnMs = 2000;

    // Without a colour the icon takes the theme's text colour.
    explicit RotationWidgetContainer(const QString& icon, int size = 16, QColor color = {}, QWidget* parent = nullptr);

    bool isTurning() const { return m_turn.state() == QAbstractAnimation::Running; }
    double angle() const { return m_angle; }
    QSize sizeHint() const override { return QSize(m_size, m_size); }

protected:
    void paintEvent(QPaintEvent*) override;
    void showEvent(QShowEvent*) override;
    void hideEvent(QHideEvent*) override;

private:
    QString m_icon;
    int m_size;
    QColor m_color;
    double m_angle = 0;
    QVariantAnimation m_turn;
};

} // namespace talvo
