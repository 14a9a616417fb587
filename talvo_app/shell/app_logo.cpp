/*
 * Paints the packaged logo, scaled to the widget and clipped to a circle, and shares the loaded
 * image through QPixmapCache.
 */
#include "talvo_app/shell/app_logo.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmapCache>

namespace talvo {

AppLogo::AppLogo(int radius, QWidget* parent)
    : QWidget(parent)
    , m_radius(radius)
{
    setFixedSize(2 * radius, 2 * radius);
    // Clicks pass through to the widget underneath.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

QPixmap AppLogo::image()
{
    QPixmap logo;
    // The cache may drop the entry at any time, so a miss here can also happen after the first
    // load.
    if (!QPixmapCache::find(QStringLiteral("talvo-logo"), &logo)) {
        logo.load(QString::fromLatin1(kAssetPath));
        QPixmapCache::insert(QStringLiteral("talvo-logo"), logo);
    }
    return logo;
}

void AppLogo::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    QPainterPath circle;
    circle.addEllipse(QRectF(rect()));
    p.setClipPath(circle);
    p.drawPixmap(rect(), image());
}

} // namespace talvo
