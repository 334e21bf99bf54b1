// nexlo's download progress: bytes, rate and time left, from samples of the engine's progress.
// Pure: the caller samples the engine, passes the time, and prints what comes back.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <utility>

namespace nexlo::tool {

// "12.3 MiB", "512 B", "4.0 KiB".
std::string ByteText(int64_t bytes);
// "0:07", "12:34", "1:02:03".
std::string DurationText(int64_t seconds);

class ProgressMeter {
public:
    // On a terminal the line is redrawn every sample; otherwise one line every `logEveryMs`.
    ProgressMeter(const char* what, bool terminal, int64_t logEveryMs = 5000)
        : m_what(what), m_terminal(terminal), m_logEveryMs(logEveryMs) {}

    // One sample at `nowMs`: `running` false once no download runs. Returns the line to show
    // (without a line end), or an empty text when nothing is to be shown now. A download that
    // ends shows its last line once more on a terminal, so the finished state is what stays.
    std::string sample(int64_t nowMs, bool running, int64_t received, int64_t total);

    // The text of the current state, as sample() would give it.
    std::string line() const;

private:
    const char* m_what;
    bool m_terminal;
    int64_t m_logEveryMs;
    bool m_running = false;
    int64_t m_received = 0;
    int64_t m_total = 0;
    int64_t m_lastShownMs = 0;
    // The samples of the last ten seconds, for the rate.
    std::deque<std::pair<int64_t, int64_t>> m_window;
};

}  // namespace nexlo::tool
