// The speed limiter of the window program: frame starts held at least 15 ms
// apart on the wall clock.
#pragma once

#include <cstdint>

// The limiter's wall clock, in nanoseconds on a monotonic scale, and its
// sleep until a reading of that clock. Tests put scripted ones in place.
inline constexpr int64_t FRAME_MIN_NS = 15000000;  // frame starts at least 15 ms apart
using LimiterClock = int64_t (*)();
using LimiterSleep = void (*)(int64_t deadline_ns);
extern LimiterClock limiter_clock;
extern LimiterSleep limiter_sleep;
extern int64_t limiter_last_ns;  // clock reading at the end of the previous wait; 0 at process start
void limit_speed();               // run at each frame start while limit is 1
