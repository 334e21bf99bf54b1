#include "engine/src/runtime/Clock.h"

#include <chrono>

namespace nexlo {

int64_t SystemClock::nowSeconds() const {
    using namespace std::chrono;
    return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

Clock& DefaultClock() {
    static SystemClock clock;
    return clock;
}

}  // namespace nexlo
