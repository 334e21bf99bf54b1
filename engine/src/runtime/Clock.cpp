/*
 * Reads system time directly for the plain clock; the scaled one takes it once as its origin and
 * adds multiplied steady time.
 */
#include "engine/src/runtime/Clock.h"

#include <chrono>
#include <new>

namespace nexlo {

int64_t SystemClock::nowSeconds() const {
    using namespace std::chrono;
    return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

int64_t SystemClock::nowMilliseconds() const {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

namespace {
int64_t steadyMilliseconds() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}
}  // namespace

// Members initialise in declaration order, so the period divides by the clamped factor: 8 gives 62
// ms, while 1000 gives 0, raised to 1.
ScaledClock::ScaledClock(int factor)
    : m_factor(factor < 1 ? 1 : factor),
      m_tickPeriodMs(500 / m_factor < 1 ? 1 : 500 / m_factor),
      m_startSystemMs(SystemClock().nowMilliseconds()),
      m_startSteadyMs(steadyMilliseconds()) {}

int64_t ScaledClock::nowMilliseconds() const {
    // Elapsed time is steady, so later system clock adjustments cannot make it jump; at factor 10,
    // 200 real ms add 2000.
    return m_startSystemMs + (steadyMilliseconds() - m_startSteadyMs) * m_factor;
}

Clock& DefaultClock() {
    // Never destroyed (built in static storage): engine threads still running while the
    // process exits keep reading it.
    alignas(SystemClock) static unsigned char storage[sizeof(SystemClock)];
    static SystemClock* clock = new (storage) SystemClock;
    return *clock;
}

}  // namespace nexlo
