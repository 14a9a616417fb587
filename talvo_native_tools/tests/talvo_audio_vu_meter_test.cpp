#include "talvo_native_tools/talvo_audio_vu_meter.h"

#include "testing/test_support.h"

#include <QImage>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

namespace talvo {
namespace {

using Levels = TalvoAudioVuMeter::Levels;

QImage render(TalvoAudioVuMeter& meter)
{
    return meter.grab().toImage().convertToFormat(QImage::Format_ARGB32);
}

bool isCover(QRgb pixel)
{
    return pixel == TalvoAudioVuMeter::kCoverColor;
}

TEST(TalvoAudioVuMeterTest, CoversTheGradientFromTheTopDownToTheLevel)
{
    DataSubject<Levels> levels { std::nullopt };
    TalvoAudioVuMeter meter(levels, 48, 48);
    EXPECT_EQ(meter.size(), QSize(48, 48));

    levels.add(std::vector<double> { 0.9, 0.25 });
    ASSERT_TRUE(testing::waitUntil([&] { return meter.level() == 0.25; }));
    const QImage image = render(meter);
    ASSERT_EQ(image.size(), QSize(48, 48));

    // Level 0.25: the top 36 rows are covered, the bottom 12 show the gradient.
    EXPECT_TRUE(isCover(image.pixel(24, 0)));
    EXPECT_TRUE(isCover(image.pixel(24, 35)));
    EXPECT_FALSE(isCover(image.pixel(24, 37)));
    const QColor bottom = image.pixelColor(24, 47);
    EXPECT_GT(bottom.green(), 200);
    EXPECT_LT(bottom.red(), 60);

    levels.add(std::vector<double> { 1.0 });
    ASSERT_TRUE(testing::waitUntil([&] { return meter.level() == 1.0; }));
    const QImage full = render(meter);
    const QColor top = full.pixelColor(24, 0);
    EXPECT_GT(top.red(), 200);
    EXPECT_LT(top.green(), 60);
}

TEST(TalvoAudioVuMeterTest, EmptyOrAbsentListsKeepTheShownLevel)
{
    DataSubject<Levels> levels { std::vector<double> { 0.5 } };
    TalvoAudioVuMeter meter(levels);
    ASSERT_TRUE(testing::waitUntil([&] { return meter.level() == 0.5; }));

    levels.add(std::vector<double> {});
    levels.add(std::nullopt);
    testing::drainEvents();
    EXPECT_EQ(meter.level(), 0.5);
    EXPECT_TRUE(isCover(render(meter).pixel(24, 23)));
    EXPECT_FALSE(isCover(render(meter).pixel(24, 25)));
}

TEST(TalvoAudioVuMeterTest, StopsListeningWhenRemoved)
{
    DataSubject<Levels> levels { std::nullopt };
    // The meter lives in storage the test owns: after its removal the bytes are set to a pattern, and a
    // delivery that still reached it would change them (or crash on them).
    alignas(TalvoAudioVuMeter) static unsigned char storage[sizeof(TalvoAudioVuMeter)];
    auto* meter = new (storage) TalvoAudioVuMeter(levels);
    testing::drainEvents();
    levels.add(std::vector<double> { 0.3 });
    meter->~TalvoAudioVuMeter(); // removed before the queued delivery runs
    std::memset(storage, 0xA5, sizeof storage);
    testing::drainEvents();
    levels.add(std::vector<double> { 0.4 });
    testing::drainEvents();
    EXPECT_TRUE(std::all_of(std::begin(storage), std::end(storage), [](unsigned char b) { return b == 0xA5; }))
        << "a removed meter still received levels";
}

} // namespace
} // namespace talvo
