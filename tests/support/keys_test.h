// A test on the machine at reset (reset_machine) with every key of the
// library's key array released before it and again after it, so that no key
// a test holds reaches the tests that run after it.
#pragma once

#include <allegro.h>
#include <gtest/gtest.h>

#include "test_machine.h"

inline void release_host_keys() {
    for (int k = 0; k < KEY_MAX; k++) key[k] = 0;
}

class KeysReleasedTest : public testing::Test {
protected:
    void SetUp() override {
        reset_machine();
        release_host_keys();
    }
    void TearDown() override { release_host_keys(); }
};
