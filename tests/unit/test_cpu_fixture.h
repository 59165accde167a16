// Shared by the CPU test executables: a freshly reset machine and small
// helpers to place bytes in program memory and execute them.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "cpu.h"
#include "test_machine.h"
#include "main.h"
#include "vmachine.h"

class CpuTest : public testing::Test {
protected:
    void SetUp() override { reset_machine(); }

    // Register Rn of the selected bank.
    static uint8_t& R(int n) { return machine.cpu.intRAM[machine.cpu.reg_pnt + n]; }

    // Executes n instructions and returns the machine cycles they charged.
    static int32_t step(int n = 1) {
        int32_t cycles = 0;
        for (int i = 0; i < n; i++) {
            exec(machine);
            cycles += machine.cpu.clk;
        }
        return cycles;
    }

    // Places bytes at `at`, points pc there and executes n instructions.
    static int32_t run_at(uint16_t at, const std::vector<uint8_t>& bytes, int n = 1) {
        load_program(bytes, at);
        machine.cpu.pc = at;
        return step(n);
    }

    // Executes until pc reaches `stop` (not executing the instruction there),
    // at most `limit` instructions; returns the cycles charged, or -1 when
    // the limit was hit first.
    static int32_t run_until(uint16_t stop, int limit = 10000) {
        int32_t cycles = 0;
        for (int i = 0; i < limit; i++) {
            if (machine.cpu.pc == stop) return cycles;
            exec(machine);
            cycles += machine.cpu.clk;
        }
        return -1;
    }
};
