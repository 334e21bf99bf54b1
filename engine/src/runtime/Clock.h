// The engine's sense of time. Protocol time-outs and deadlines are whole seconds of nowSeconds();
// the timer thread ticks every tickPeriodMs() of real time. The shipped library uses
// MonotonicClock, so setting the system's date never stretches, shortens or stops a time-out;
// tests use ManualClock and move its seconds by hand. Implementations are safe to call from any
// thread. Nothing the engine writes as a date comes from here.
#pragma once

#include <atomic>
#include <cstdint>

namespace nexlo {

class Clock {
public:
    virtual ~Clock() = default;
    // Seconds on the clock's own time line; only differences mean anything.
    virtual int64_t nowSeconds() const = 0;
    // Milliseconds on the same time line as nowSeconds().
    virtual int64_t nowMilliseconds() const { return nowSeconds() * 1000; }
    // Real-time pause between two ticks of the timer thread.
    virtual int tickPeriodMs() const = 0;
};

// The system's monotonic clock, moved far from zero: a time field still at 0 reads as long ago,
// as it did when the engine counted from the epoch, even just after the machine started.
class MonotonicClock final : public Clock {
public:
    static constexpr int64_t kStartSeconds = 1'000'000'000;
    int64_t nowSeconds() const override;
    int64_t nowMilliseconds() const override;
    int tickPeriodMs() const override { return 500; }
};

// Protocol time runs `factor` times faster than real time from the moment of construction, and
// ticks come `factor` times as often (at least every millisecond): a whole run of the protocol
// in a fraction of the time, for demonstrations and whole-process tests.
class ScaledClock final : public Clock {
public:
    explicit ScaledClock(int factor);
    int64_t nowSeconds() const override { return nowMilliseconds() / 1000; }
    int64_t nowMilliseconds() const override;
    int tickPeriodMs() const override { return m_tickPeriodMs; }

private:
    int m_factor;
    int m_tickPeriodMs;
    int64_t m_startMs;
    int64_t m_startSteadyMs;
};

// Time stands still until a test moves it; ticks still come every tickPeriodMs() of real time,
// so a test advances the seconds and then waits for what the next tick does.
class ManualClock final : public Clock {
public:
    explicit ManualClock(int64_t start = 1'700'000'000, int tickPeriodMs = 500)
        : m_now(start), m_tickPeriodMs(tickPeriodMs) {}
    int64_t nowSeconds() const override { return m_now.load(); }
    int tickPeriodMs() const override { return m_tickPeriodMs; }
    void set(int64_t seconds) { m_now.store(seconds); }
    void advance(int64_t seconds) { m_now.fetch_add(seconds); }

private:
    std::atomic<int64_t> m_now;
    int m_tickPeriodMs;
};

// The clock the shipped library runs on.
Clock& DefaultClock();

}  // namespace nexlo
