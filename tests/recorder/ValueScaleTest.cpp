#include "recorder/ValueScale.h"

#include <gtest/gtest.h>

namespace {

using Recorder::RoundValueScale;
using Recorder::ValueScale;

// Rows named by the values the axis must show, with about five ticks.
TEST(ValueScale, RunsOnRoundStepsAroundTheValues)
{
    // clang-format off
    const struct {
        const char* name;
        double low, high;
        ValueScale scale;
    } cases[] = {
        {"room temperatures",          22.5,   26.5,   {22, 27, 6}},
        {"a degree apart",             23.0,   24.0,   {23, 24, 6}},
        {"around zero",                -2.5,   3.0,    {-4, 4, 5}},
        {"far below zero",             -48.0,  -41.0,  {-48, -40, 5}},
        {"a wide range",               17.85,  85.65,  {0, 100, 6}},
        {"a limit far above",          20.0,   455.0,  {0, 500, 6}},
        {"an empty chart",             -0.5,   50.5,   {-20, 60, 5}},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ValueScale scale = RoundValueScale(c.low, c.high, 5);
        EXPECT_NEAR(scale.low, c.scale.low, 1e-9);
        EXPECT_NEAR(scale.high, c.scale.high, 1e-9);
        EXPECT_EQ(scale.ticks, c.scale.ticks);
        EXPECT_LE(scale.low, c.low);
        EXPECT_GE(scale.high, c.high);
    }
}

// The same values give the same scale, so an axis set from it need not be set again.
TEST(ValueScale, ValuesWithinTheSameStepsGiveTheSameScale)
{
    EXPECT_EQ(RoundValueScale(22.5, 26.5, 5), RoundValueScale(22.1, 26.9, 5));
    EXPECT_NE(RoundValueScale(22.5, 26.5, 5), RoundValueScale(22.5, 27.1, 5));
}

TEST(ValueScale, NoRangeGivesAStepAboveTheValue)
{
    EXPECT_EQ(RoundValueScale(25, 25, 5), (ValueScale{25, 26, 2}));
    EXPECT_EQ(RoundValueScale(25, 24, 5), (ValueScale{25, 26, 2}));
}

} // namespace
