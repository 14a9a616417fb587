#pragma once

#include <QColor>
#include <QFont>
#include <QString>
#include <QWidget>

#include "pemra_components/theme.h"

#include <cstddef>
#include <cstdint>

class QPainter;

namespace talvo {

namespace detail {
struct IconCodepoint {
    const char* name;
    std::uint32_t codepoint;
};
extern const IconCodepoint kIconCodepoints[];
extern const std::size_t kIconCodepointCount;
} // namespace detail

// Material Design icons by their font names ("settings", "mic_off", …).
namespace Icons {
// 0 when the font has no icon of that name.
std::uint32_t codepoint(const QString& name);
QString glyph(const QString& name);
QFont font(int pixelSize);
void paint(QPainter& painter, const QRectF& rect, const QString& name, const QColor& color, int pixelSize);
} // namespace Icons

// A single icon glyph, decoration only (never in the accessibility tree's names). Without an explicit
// colour or colour role it uses the theme's text colour.
class Icon : public QWidget {
    Q_OBJECT
public:
    explicit Icon(const QString& name, int size = 24, QWidget* parent = nullptr);
    Icon(const QString& name, int size, const QColor& color, QWidget* parent = nullptr);
    // The colour follows the theme where the icon ends up (white on dark, black on light, …).
    Icon(const QString& name, int size, ColorRole role, QWidget* parent = nullptr);

    const QString& name() const { return m_name; }
    void setName(const QString& name);
    void setColor(const QColor& color);
    QSize sizeHint() const override { return QSize(m_size, m_size); }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString m_name;
    int m_size;
    QColor m_color;
    ColorRole m_role;
};

} // namespace talvo
