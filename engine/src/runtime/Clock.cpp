#include "engine/src/runtime/Clock.h"

#include <chrono>
#include <new>

namespace nexlo {

namespace {
int64_t steadyMilliseconds() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}
}  // namespace

int64_t MonotonicClock::nowSeconds() const {
    return nowMilliseconds() / 1000;
}

int64_t MonotonicClock::nowMilliseconds() const {
    return kStartSeconds * 1000 + steadyMilliseconds();
}

ScaledClock::ScaledClock(int factor)
    : m_factor(factor < 1 ? 1 : factor),
      m_tickPeriodMs(500 / m_factor < 1 ? 1 : 500 / m_factor),
      m_startMs(MonotonicClock().nowMilliseconds()),
      m_startSteadyMs(steadyMilliseconds()) {}

int64_t ScaledClock::nowMilliseconds() const {
    return m_startMs + (steadyMilliseconds() - m_startSteadyMs) * m_factor;
}

Clock& DefaultClock() {
    // Never destroyed (built in static storage): engine threads still running while the
    // process exits keep reading it.
    alignas(MonotonicClock) static unsigned char storage[sizeof(MonotonicClock)];
    static MonotonicClock* clock = new (storage) MonotonicClock;
    return *clock;
}

}  // namespace nexlo
