#include "engine/src/runtime/Clock.h"

#include <chrono>
#include <new>

namespace nexlo {

int64_t SystemClock::nowSeconds() const {
    using namespace std::chrono;
    return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

Clock& DefaultClock() {
    // Never destroyed (built in static storage): engine threads still running while the
    // process exits keep reading it.
    alignas(SystemClock) static unsigned char storage[sizeof(SystemClock)];
    static SystemClock* clock = new (storage) SystemClock;
    return *clock;
}

}  // namespace nexlo
