/*
 * Turns icon names into characters of the Material Icons font and draws them as text, either
 * straight onto a painter or through a small widget. A name becomes a code point, then a
 * one-character string drawn in the icon font, so an unknown name leaves the area blank. The
 * widget chooses its colour at paint time, so it follows the theme it finds then.
 */
#include "pemra_components/icons.h"

#include "pemra_components/theme.h"

#include <QHash>
#include <QPainter>

namespace talvo {

namespace Icons {

std::uint32_t codepoint(const QString& name)
{
    // Filled on the first call and kept from then on; later calls just look the name up.
    static const QHash<QString, std::uint32_t> table = [] {
        QHash<QString, std::uint32_t> t;
        t.reserve(static_cast<qsizetype>(detail::kIconCodepointCount));
        for (std::size_t i = 0; i < detail::kIconCodepointCount; ++i)
            t.insert(QString::fromLatin1(detail::kIconCodepoints[i].name), detail::kIconCodepoints[i].codepoint);
        return t;
    }();
    return table.value(name, 0);
}

QString glyph(const QString& name)
{
    const std::uint32_t cp = codepoint(name);
    if (!cp)
        return {};
    const char32_t c = static_cast<char32_t>(cp);
    return QString::fromUcs4(&c, 1);
}

QFont font(int pixelSize)
{
    Typography::ensureFontsLoaded();
    QFont f(QStringLiteral("Material Icons"));
    f.setPixelSize(pixelSize);
    f.setHintingPreference(QFont::PreferNoHinting);
    f.setStyleStrategy(QFont::PreferAntialias);
    return f;
}

void paint(QPainter& painter, const QRectF& rect, const QString& name, const QColor& color, int pixelSize)
{
    painter.save();
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setFont(font(pixelSize));
    painter.setPen(color);
    painter.drawText(rect, Qt::AlignCenter, glyph(name));
    painter.restore();
}

} // namespace Icons

Icon::Icon(const QString& name, int size, QWidget* parent)
    : QWidget(parent)
    , m_name(name)
    , m_size(size)
{
    setFixedSize(size, size);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

Icon::Icon(const QString& name, int size, const QColor& color, QWidget* parent)
    : Icon(name, size, parent)
{
    m_color = color;
}

Icon::Icon(const QString& name, int size, ColorRole role, QWidget* parent)
    : Icon(name, size, parent)
{
    m_role = std::move(role);
}

void Icon::setName(const QString& name)
{
    m_name = name;
    update();
}

void Icon::setColor(const QColor& color)
{
    m_color = color;
    // A role wins over a colour in paintEvent, so it has to be dropped for the new colour to show.
    m_role = nullptr;
    update();
}

void Icon::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    // A default-constructed QColor is not valid, which is how an icon without a colour falls back
    // to the foreground.
    const QColor color = m_role ? m_role(Theme::of(this)) : m_color.isValid() ? m_color : Theme::of(this).foreground;
    Icons::paint(p, rect(), m_name, color, m_size);
}

} // namespace talvo
