#pragma once

#include <QPixmap>
#include <QWidget>

namespace talvo {

// The product logo in a circle of the given radius.
class AppLogo : public QWidget {
    Q_OBJECT
public:
    static constexpr const char* kAssetPath = ":/packages/talvo_components/assets/logo/logo.png";

    explicit AppLogo(int radius, QWidget* parent = nullptr);
    int radius() const { return m_radius; }
    QSize sizeHint() const override { return QSize(2 * m_radius, 2 * m_radius); }

    // The logo image as packaged with the application (the window icon too).
    static QPixmap image();

protected:
    void paintEvent(QPaintEvent*) override;

private:
    int m_radius;
};

} // namespace talvo
