#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "app/report.h"
#include "test_support.h"

namespace firbench {
namespace {

std::string reportFor(std::int64_t ticks, std::int64_t operations, double elapsed) {
    char buffer[reportCapacity];
    const std::size_t length = formatReport(buffer, ticks, operations, elapsed);
    return std::string(buffer, length);
}

TEST(Report, ElapsedSecondsMultiplyTheMillisecondsByOneThousandth) {
    // 9 * 0.001 is not the double nearest 0.009, which 9 / 1000 would give.
    EXPECT_EQ(bitsOf(elapsedSeconds(1000, 1009)), bitsOf(0.009000000000000001));
    EXPECT_NE(bitsOf(elapsedSeconds(1000, 1009)), bitsOf(0.009));
    EXPECT_EQ(elapsedSeconds(5000, 3000), -2.0);
    EXPECT_EQ(bitsOf(elapsedSeconds(7, 7)), bitsOf(0.0));
    // Both readings go to double before the difference is taken.
    EXPECT_EQ(elapsedSeconds(-2147483647 - 1, 2147483647), 4294967.295);
}

// The clock counts milliseconds: across a real sleep it advances about the
// time slept (less a little, for timers that wake early, as wine's may), and
// no more than the steady clock read around it.
TEST(Report, TheClockCountsMilliseconds) {
    const auto before = std::chrono::steady_clock::now();
    const std::int32_t start = clockMilliseconds();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const std::int32_t end = clockMilliseconds();
    const auto around =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - before);
    EXPECT_GE(end - start, 40);
    EXPECT_LE(end - start, around.count() + 1);
}

TEST(Report, BothLinesCharacterForCharacter) {
    struct Case {
        std::int64_t ticks, operations;
        double elapsed;
        const char* text;
    };
    const Case cases[] = {
        {60000000, 9840000000, 12.345,
         "Processed 60000000 ticks,  calculated 9840000000 base filtering operations \n"
         "The time to calculate=  12.345000 seconds, Ticks per second = 4860267.314702,  "
         "base filtering operations per second = 797083839.611179 \n"},
        {60000000, 9840000000, 0.009000000000000001,
         "Processed 60000000 ticks,  calculated 9840000000 base filtering operations \n"
         "The time to calculate=  0.009000 seconds, Ticks per second = 6666666666.666666,  "
         "base filtering operations per second = 1093333333333.333252 \n"},
        // A clock that steps backward: negative time, negative rates.
        {60000000, 9840000000, -2.0,
         "Processed 60000000 ticks,  calculated 9840000000 base filtering operations \n"
         "The time to calculate=  -2.000000 seconds, Ticks per second = -30000000.000000,  "
         "base filtering operations per second = -4920000000.000000 \n"},
        // No elapsed time: the rates are infinite, not guarded.
        {60000000, 9840000000, 0.0,
         "Processed 60000000 ticks,  calculated 9840000000 base filtering operations \n"
         "The time to calculate=  0.000000 seconds, Ticks per second = inf,  "
         "base filtering operations per second = inf \n"},
        {-5, -820, 1.0,
         "Processed -5 ticks,  calculated -820 base filtering operations \n"
         "The time to calculate=  1.000000 seconds, Ticks per second = -5.000000,  "
         "base filtering operations per second = -820.000000 \n"},
    };
    for (const Case& c : cases) EXPECT_EQ(reportFor(c.ticks, c.operations, c.elapsed), c.text);
}

TEST(Report, RatesNearTheLargestDoubleFitTheBuffer) {
    // Each rate prints with over 300 digits; nothing may be cut off.
    const std::string text = reportFor(INT64_MAX, INT64_MIN, 1e-289);
    EXPECT_EQ(text.size(), 833u);
    EXPECT_EQ(text.rfind("Processed 9223372036854775807 ticks,  calculated -9223372036854775808 base "
                         "filtering operations \nThe time to calculate=  0.000000 seconds, Ticks per "
                         "second = 922337203685477637733877365655662033420084",
                         0),
              0u);
    EXPECT_EQ(text.substr(text.size() - 40), "3262828037882635449124595433472.000000 \n");
}

TEST(Report, AFailedWriteIsReported) {
    char text[] = "report\n";
    std::FILE* readOnly = std::fopen(FIRBENCH_SOURCE_FILE, "rb");
    ASSERT_NE(readOnly, nullptr);
    EXPECT_FALSE(writeAll(readOnly, text, sizeof text - 1));
    std::fclose(readOnly);

    std::FILE* scratch = std::tmpfile();
    ASSERT_NE(scratch, nullptr);
    EXPECT_TRUE(writeAll(scratch, text, sizeof text - 1));
    std::fclose(scratch);
}

}  // namespace
}  // namespace firbench
