// nexlo's download progress lines: sizes, rate, time left, and when a line is shown.
#include "tools/nexlo/Progress.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace nexlo::tool {
namespace {

// The values sit on the edges of the units: 1023 stays in bytes, 1024 moves to KiB, and GiB is the
// largest unit, so 5000 GiB is not scaled further. 3723 seconds is 3600 + 2 * 60 + 3, hence
// 1:02:03, and a negative duration shows as zero.
TEST(ProgressText, BytesAndDurations) {
    const std::pair<int64_t, const char*> bytes[] = {
        {0, "0 B"},
        {1023, "1023 B"},
        {1024, "1.0 KiB"},
        {1536, "1.5 KiB"},
        {10485760, "10.0 MiB"},
        {int64_t{3} << 30, "3.0 GiB"},
        {int64_t{5000} << 30, "5000.0 GiB"},
    };
    for (const auto& [value, text] : bytes)
        EXPECT_EQ(ByteText(value), text);
    const std::pair<int64_t, const char*> durations[] = {
        {-5, "0:00"}, {7, "0:07"}, {754, "12:34"}, {3723, "1:02:03"}};
    for (const auto& [value, text] : durations)
        EXPECT_EQ(DurationText(value), text);
}

struct Sample {
    int64_t ms;
    bool running;
    int64_t received;
    int64_t total;
    std::string shown;  // the line the meter gives back, empty for none
};

// The meter remembers earlier samples, so their order and times matter; the trace names the time
// of the sample that failed.
void Feed(ProgressMeter& meter, const std::vector<Sample>& samples) {
    for (const Sample& s : samples) {
        SCOPED_TRACE(s.ms);
        EXPECT_EQ(meter.sample(s.ms, s.running, s.received, s.total), s.shown);
    }
}

// The 5000 ms count from the last line shown, not from zero: the sample at 5000 comes only 4000 ms
// after the line at 1000 and stays silent, while the one at 6000 is due.
TEST(ProgressMeter, ALogGetsALineAtTheStartAndThenEveryFewSeconds) {
    ProgressMeter meter("application file", /*terminal=*/false, 5000);
    const std::string of = " of 1.0 MiB";
    Feed(
        meter,
        {
            {0, false, 0, 0, ""},
            {1000, true, 0, 1048576, "downloading the application file: 0 B" + of + " (0%)"},
            {2000, true, 102400, 1048576, ""},
            {5000, true, 409600, 1048576, ""},
            // 512 KiB in 5 s: 102.4 KiB/s, 512 KiB left: 5 s.
            {6000, true, 524288, 1048576,
             "downloading the application file: 512.0 KiB" + of + " (50%), 102.4 KiB/s, 0:05 left"},
            {7000, true, 524288, 1048576, ""},
            // Finished: the log keeps its lines, no closing one.
            {8000, false, 0, 0, ""},
        });
}

// The rate spans the samples kept, not just the last step: 2048 bytes in 2 s give 1.0 KiB/s. The
// sample at 3000 carries only zeros, so its closing line must come from remembered state, and it
// appears once.
TEST(ProgressMeter, ATerminalGetsEverySampleAndTheFinalStateOnceMore) {
    ProgressMeter meter("configuration file", /*terminal=*/true);
    Feed(meter, {
                    {0, true, 0, 2048, "downloading the configuration file: 0 B of 2.0 KiB (0%)"},
                    {1000, true, 0, 2048,
                     "downloading the configuration file: 0 B of 2.0 KiB (0%), 0 B/s, stalled"},
                    {2000, true, 2048, 2048,
                     "downloading the configuration file: 2.0 KiB of 2.0 KiB (100%), 1.0 KiB/s"},
                    {3000, false, 0, 0,
                     "downloading the configuration file: 2.0 KiB of 2.0 KiB (100%), 1.0 KiB/s"},
                    {4000, false, 0, 0, ""},
                });
}

TEST(ProgressMeter, ANewOfferStartsTheRateOver) {
    ProgressMeter meter("application file", /*terminal=*/true);
    meter.sample(0, true, 0, 10240);
    meter.sample(1000, true, 10240, 10240);
    // Another size (a newer offer replaced the download): no rate from the old samples.
    EXPECT_EQ(meter.sample(2000, true, 0, 20480),
              "downloading the application file: 0 B of 20.0 KiB (0%)");
    // Only samples of the new offer count: 10 KiB in the 2 s since 2000 give 5.0 KiB/s, and the
    // remaining 10 KiB need 2 s.
    EXPECT_EQ(meter.sample(4000, true, 10240, 20480),
              "downloading the application file: 10.0 KiB of 20.0 KiB (50%), 5.0 KiB/s, 0:02 left");
}

}  // namespace
}  // namespace nexlo::tool
