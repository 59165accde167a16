// The speed limiter: a sleep on the monotonic clock until 15 ms after the
// previous frame start.
#include "limiter.h"

#include <ctime>

namespace {

int64_t monotonic_ns() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

void sleep_until_ns(int64_t deadline) {
    timespec t;
    t.tv_sec = static_cast<time_t>(deadline / 1000000000);
    t.tv_nsec = static_cast<long>(deadline % 1000000000);
    // An interrupted sleep returns early; the caller reads the clock again.
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &t, nullptr);
}

}  // namespace

LimiterClock limiter_clock = monotonic_ns;  // the wall clock, never set back
int64_t limiter_last_ns = 0;  // wall clock at the end of the previous wait, in ns
LimiterSleep limiter_sleep = sleep_until_ns;

// Holds frame starts at least 15 ms apart on the wall clock, measured from
// the end of the previous wait: a frame that comes late starts at once, and
// the next one is again 15 ms after it, so lost time is never made up with
// a burst of short frames. The thread sleeps instead of polling.
void limit_speed() {
    const int64_t deadline = limiter_last_ns + FRAME_MIN_NS;
    int64_t now = limiter_clock();
    while (now < deadline) {
        limiter_sleep(deadline);
        now = limiter_clock();
    }
    limiter_last_ns = now;
}
