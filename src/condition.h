// Conditions of breakpoints and watchpoints: one small expression language,
// compiled once when the point is set and evaluated each time it is reached.
//
//   a == 0 && r3 > 10        registers: a, r0-r7 (selected bank), psw, c,
//   !(f0 || x[40] != 0)      f0, f1, t, pc, sp, p1, p2; internal RAM i[N],
//   i[score] >= 99           external RAM x[N], VDC registers v[N]; hex
//                            numbers (a digit or 0x first); names of the
//                            symbol file; == != < > <= >=, && || ! and ( )
//
// A value is true when it is not 0. Evaluation reads the machine and
// changes nothing; it needs no allocation.
#pragma once

#include <cstdint>
#include <string>

inline constexpr int CONDITION_OPS = 64;    // compiled steps at the most
inline constexpr int CONDITION_TEXT = 80;   // the text as typed, for listings

struct Condition {
    struct Op {
        uint8_t code;    // what the step does (condition.cpp)
        uint8_t arg;     // register or memory space
        uint32_t value;  // a number
    };
    int count = 0;  // 0: no condition, always true
    Op ops[CONDITION_OPS];
    char text[CONDITION_TEXT] = {};
};

// Compiles text into out. On a fault returns false with error naming the
// token at fault, and out is left as it was.
bool compile_condition(const char* text, Condition& out, std::string& error);

// True when there is no condition or it holds now.
bool condition_holds(const Condition& c);
