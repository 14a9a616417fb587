#include "talvo_native_tools/talvo_audio_vu_meter.h"

#include <QLinearGradient>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace talvo {

TalvoAudioVuMeter::TalvoAudioVuMeter(DataSubject<Levels>& dataSubject, int width, int height, QWidget* parent)
    : QWidget(parent)
    , m_width(width)
    , m_height(height)
{
    setFixedSize(kSide, kSide);
    setAttribute(Qt::WA_OpaquePaintEvent);
    // The subscription member cancels itself when the meter is destroyed.
    m_subscription = dataSubject.listen([this](const Levels& levels) { onLevels(levels); });
}

void TalvoAudioVuMeter::onLevels(const Levels& levels)
{
    if (!levels || levels->empty())
        return;
    m_level = levels->back();
    update();
}

void TalvoAudioVuMeter::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QRectF square(0, 0, kSide, kSide);

    QLinearGradient gradient(square.bottomLeft(), square.topLeft());
    gradient.setColorAt(0.0, QColor(Qt::green));
    gradient.setColorAt(1.0, QColor(Qt::red));
    painter.fillRect(square, gradient);

    // A level that is not a number shows as silence; out-of-range values are clamped.
    const double level = std::isnan(m_level) ? 0.0 : std::clamp(m_level, 0.0, 1.0);
    const double coverHeight = (1.0 - level) * kSide;
    painter.fillRect(QRectF(0, 0, kSide, coverHeight), QColor::fromRgba(kCoverColor));
}

} // namespace talvo
