#pragma once

#include "pemra_utils/data_subject.h"

#include <QWidget>

#include <optional>
#include <vector>

namespace talvo {

// The level meter on the record button: a green-to-red gradient with a dark block covering it
// from the top down to the latest level. Always drawn 48 × 48.
class TalvoAudioVuMeter : public QWidget {
public:
    using Levels = std::optional<std::vector<double>>;

    static constexpr int kSide = 48;
    static constexpr QRgb kCoverColor = 0xFF373737;

    TalvoAudioVuMeter(
        DataSubject<Levels>& dataSubject, int width = kSide, int height = kSide, QWidget* parent = nullptr);

    double level() const { return m_level; }

    QSize sizeHint() const override { return { kSide, kSide }; }
    // What the caller asked for; the meter itself is always kSide × kSide.
    QSize requestedSize() const { return { m_width, m_height }; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void onLevels(const Levels& levels);

    int m_width;
    int m_height;
    double m_level = 0.0;
    Subscription m_subscription;
};

} // namespace talvo
