/*
 * Turns timed samples of a download into a line of text with bytes, percentage, rate and time
 * left. sample() updates the stored counts and a sliding window of time and byte pairs, then
 * decides whether a line is due; line() derives its text from that state and changes nothing. A
 * meter follows one download at a time, without locking, and its times must come from a clock that
 * does not run backwards.
 */
#include "tools/nexlo/Progress.h"

#include <cstdio>

namespace nexlo::tool {

namespace {

constexpr int64_t kRateWindowMs = 10000;

}  // namespace

std::string ByteText(int64_t bytes) {
    if (bytes < 1024)
        return std::to_string(bytes) + " B";
    const char* units[] = {"KiB", "MiB", "GiB"};
    double value = static_cast<double>(bytes) / 1024;
    int unit = 0;
    // GiB is the last unit, so 2 TiB reads "2048.0 GiB"; 1536 bytes give "1.5 KiB".
    while (value >= 1024 && unit < 2) {
        value /= 1024;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.1f %s", value, units[unit]);
    return text;
}

std::string DurationText(int64_t seconds) {
    if (seconds < 0)
        seconds = 0;
    char text[32];
    if (seconds >= 3600) {
        std::snprintf(
            text, sizeof text, "%lld:%02lld:%02lld", static_cast<long long>(seconds / 3600),
            static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60));
    } else {
        std::snprintf(text, sizeof text, "%lld:%02lld", static_cast<long long>(seconds / 60),
                      static_cast<long long>(seconds % 60));
    }
    return text;
}

std::string ProgressMeter::line() const {
    std::string text = std::string("downloading the ") + m_what + ": " + ByteText(m_received) +
                       " of " + ByteText(m_total);
    if (m_total > 0)
        text += " (" + std::to_string(m_received * 100 / m_total) + "%)";
    if (m_window.size() >= 2) {
        const auto& [firstMs, firstBytes] = m_window.front();
        const auto& [lastMs, lastBytes] = m_window.back();
        // The rate spans the whole window: 8 MiB more in 4000 ms is 2.0 MiB/s, and 5 MiB still to
        // come then takes 2.5 s, rounded to 0:03. Equal times would divide by zero.
        if (lastMs > firstMs) {
            const double perSecond = static_cast<double>(lastBytes - firstBytes) * 1000 /
                                     static_cast<double>(lastMs - firstMs);
            text += ", " + ByteText(static_cast<int64_t>(perSecond)) + "/s";
            if (perSecond > 0 && m_received < m_total) {
                text += ", " +
                        DurationText(static_cast<int64_t>(
                            static_cast<double>(m_total - m_received) / perSecond + 0.5)) +
                        " left";
            } else if (m_received < m_total) {
                text += ", stalled";
            }
        }
    }
    return text;
}

std::string ProgressMeter::sample(int64_t nowMs, bool running, int64_t received, int64_t total) {
    if (!running) {
        if (!m_running)
            return {};
        // Ended: the last state once more, complete when the whole file came.
        m_running = false;
        // The line is built before the window is cleared, because the rate comes from it.
        const std::string last = m_terminal ? line() : std::string();
        m_window.clear();
        return last;
    }
    // A changed total or a falling count means the old samples no longer fit and could give a
    // wrong or negative rate.
    const bool fresh = !m_running || total != m_total || received < m_received;
    if (fresh) {
        m_window.clear();
        m_lastShownMs = nowMs;
    }
    m_running = true;
    m_received = received;
    m_total = total;
    m_window.emplace_back(nowMs, received);
    // The two newest samples are kept whatever their age, so a rate remains possible when samples
    // come more than ten seconds apart.
    while (m_window.size() > 2 && nowMs - m_window.front().first > kRateWindowMs)
        m_window.pop_front();
    if (m_terminal)
        return line();
    if (fresh || nowMs - m_lastShownMs >= m_logEveryMs) {
        m_lastShownMs = nowMs;
        return line();
    }
    return {};
}

}  // namespace nexlo::tool
