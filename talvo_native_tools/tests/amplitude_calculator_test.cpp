/*
 * Checks how AmplitudeCalculator turns dB readings into levels from 0 to 1, smooths them against
 * its own history and limits that history to 200 values. The cases run from a table, each on a
 * fresh calculator, since earlier readings affect later results.
 */
#include "talvo_native_tools/amplitude_calculator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace talvo {
namespace {

struct Case {
    const char* name;
    std::vector<double> readings;
    std::vector<double> expected;
};

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(AmplitudeCalculatorTest, SmoothsReadingsAsSpecifiedInTheTable)
{
    // The expected values fit weights of 0.6 for the new level and 0.3 and 0.1 for the two stored
    // before it. In the sixth case the last value is 0.6 * 1 + 0.3 * 0.7 + 0.1 * 0 = 0.81; raw
    // neighbours would give 0.9.
    const std::vector<Case> cases {
        { "positive clamps to 0 dB", { 3.0 }, { 1.0 } },
        { "floor", { -60.0 }, { 0.0 } },
        { "below floor", { -90.0 }, { 0.0 } },
        { "steady -30", { -30.0, -30.0, -30.0 }, { 0.5, 0.5, 0.5 } },
        { "smoothed against stored values", { 0.0, -60.0, 0.0 }, { 1.0, 0.0, 0.7 } },
        { "smoothing uses already smoothed neighbours", { 0.0, -60.0, 0.0, 0.0 }, { 1.0, 0.0, 0.7, 0.81 } },
        { "not a number passes through", { kNaN }, { kNaN } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AmplitudeCalculator calculator;
        for (std::size_t i = 0; i < c.readings.size(); ++i) {
            const double got = calculator.addValue(c.readings[i]);
            // NaN compares unequal to itself, so it needs a check of its own.
            if (std::isnan(c.expected[i]))
                EXPECT_TRUE(std::isnan(got)) << "reading " << i;
            else
                EXPECT_NEAR(got, c.expected[i], 1e-9) << "reading " << i;
        }
    }
}

TEST(AmplitudeCalculatorTest, KeepsAtMostTwoHundredValuesDroppingTheOldest)
{
    AmplitudeCalculator calculator;
    calculator.addValue(0.0); // 1.0, the only value of 1 ever stored
    const double second = calculator.addValue(-90.0);
    // With the two above this makes 201 values, one over the limit, so just the first is dropped.
    for (int i = 0; i < 199; ++i)
        calculator.addValue(-90.0);
    ASSERT_EQ(calculator.history().size(), 200u);
    EXPECT_EQ(calculator.history().front(), second);
    EXPECT_EQ(std::count(calculator.history().begin(), calculator.history().end(), 1.0), 0);
}

} // namespace
} // namespace talvo
