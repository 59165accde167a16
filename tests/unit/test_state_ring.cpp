// The rewind ring: every state pushed comes back byte for byte on the way
// back, within the depth and the memory it was given, whatever the state's
// size and however much a frame changes.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "state_ring.h"

namespace {

using State = std::vector<uint8_t>;

// Frame f's state from frame f - 1's: a counter, a few scattered bytes, and
// every 50th frame a large stretch rewritten (a scene change).
void next_state(State& s, int f) {
    s[0] = static_cast<uint8_t>(f);
    for (int k = 1; k <= 5; k++) s[(f * 7919u + k * 104729u) % s.size()] ^= static_cast<uint8_t>(f + k);
    if (f % 50 == 0)
        for (size_t i = s.size() / 3; i < s.size() * 2 / 3; i++) s[i] = static_cast<uint8_t>(i * f);
}

// Pushes `frames` states into a ring of `depth` in `budget` bytes; returns
// them all, oldest first.
std::vector<State> fill(StateRing& ring, size_t size, size_t depth, size_t budget, int frames) {
    ring.init(size, depth, budget);
    std::vector<State> all;
    State s(size, 0);
    for (int f = 0; f < frames; f++) {
        next_state(s, f);
        all.push_back(s);
        ring.push(s.data());
        EXPECT_LE(ring.count(), depth);
        EXPECT_LE(ring.bytes_in_use(), ring.bytes_reserved());
    }
    return all;
}

// Goes back through every state the ring holds, checking each.
void expect_way_back(StateRing& ring, const std::vector<State>& all, size_t size) {
    const size_t held = ring.count();
    ASSERT_GE(held, 1u);
    for (size_t back = 0; back < held; back++) {
        const State& want = all[all.size() - 1 - back];
        ASSERT_EQ(State(ring.newest(), ring.newest() + size), want) << back << " frames back";
        EXPECT_EQ(ring.drop_newest(), back + 1 < held);
    }
    EXPECT_EQ(ring.count(), 1u);  // the oldest stays: going back stops there
}

TEST(StateRing, GoesBackThroughEveryStateWithinTheDepth) {
    // Sizes on and off the 32-byte unit; depths below, at and above the
    // frames pushed.
    const struct {
        size_t size, depth;
        int frames;
    } cases[] = {{160914, 100, 400}, {1003, 60, 60}, {64, 500, 120}, {7, 10, 40}};
    for (const auto& c : cases) {
        SCOPED_TRACE("size " + std::to_string(c.size) + ", depth " + std::to_string(c.depth));
        StateRing ring;
        const auto all = fill(ring, c.size, c.depth, size_t{64} << 20, c.frames);
        EXPECT_EQ(ring.count(), std::min<size_t>(c.depth, c.frames));
        expect_way_back(ring, all, c.size);
    }
}

TEST(StateRing, ASmallBudgetKeepsFewerStatesAllExact) {
    // Scene changes cost about a third of the state each: the budget holds
    // a few of them, and the oldest states go first.
    StateRing ring;
    const size_t size = 30000;
    const auto all = fill(ring, size, 1000, 3 * size, 400);
    EXPECT_GT(ring.count(), 1u);
    EXPECT_LT(ring.count(), 400u);
    EXPECT_LE(ring.bytes_reserved(), StateRing::fixed_bytes(size, 1000) + 3 * size);
    expect_way_back(ring, all, size);
}

TEST(StateRing, GoingBackThenOnKeepsTheHistoryPlayed) {
    // Rewind's use: back 30, then new states from there; the way back then
    // passes the new ones and meets the old ones before them.
    StateRing ring;
    const size_t size = 5000;
    auto all = fill(ring, size, 200, size_t{1} << 20, 100);
    for (int k = 0; k < 30; k++) ASSERT_TRUE(ring.drop_newest());
    all.resize(70);
    State s = all.back();
    for (int f = 1000; f < 1040; f++) {
        next_state(s, f);
        all.push_back(s);
        ring.push(s.data());
    }
    EXPECT_EQ(ring.count(), 110u);
    expect_way_back(ring, all, size);
}

TEST(StateRing, ClearedItHoldsOnlyWhatComesAfter) {
    // A power-on empties the ring: the way back ends at the first state
    // pushed since, with none of the older ones behind it.
    StateRing ring;
    const size_t size = 5000;
    fill(ring, size, 200, size_t{1} << 20, 120);
    ring.clear();
    EXPECT_EQ(ring.count(), 0u);
    EXPECT_EQ(ring.newest(), nullptr);
    EXPECT_FALSE(ring.drop_newest());
    std::vector<State> all;
    State s(size, 9);
    for (int f = 0; f < 10; f++) {
        next_state(s, 500 + f);
        all.push_back(s);
        ring.push(s.data());
    }
    EXPECT_EQ(ring.count(), 10u);
    expect_way_back(ring, all, size);
}

TEST(StateRing, AHoleLeftUnwrittenWhenZeroStaysExact) {
    // The caller's side of a hole (the collision buffer): zero in most
    // states and then left unwritten whenever the slot holds zeros there,
    // written in the states where it is not zero (frames stepped in the
    // debugger). A hole off the unit boundaries; going back in the middle
    // (the newest buffer is then not known zero) and on again.
    const size_t size = 5000, hole_at = 1001, hole_len = 2500;
    StateRing ring;
    ring.init(size, 300, size_t{1} << 20);
    ring.set_hole(hole_at, hole_len);
    std::vector<State> all;
    State s(size, 0);
    auto keep = [&](int f) {
        next_state(s, f);
        const bool busy = f % 7 == 3 || f % 11 == 0;
        for (size_t i = 0; i < hole_len; i++)
            s[hole_at + i] = busy && i % 97 == 0 ? static_cast<uint8_t>(f | 1) : 0;
        all.push_back(s);
        uint8_t* slot = ring.slot();
        if (!busy && ring.slot_hole_zero()) {
            std::memcpy(slot, s.data(), hole_at);
            std::memcpy(slot + hole_at + hole_len, s.data() + hole_at + hole_len, size - hole_at - hole_len);
        } else {
            std::memcpy(slot, s.data(), size);
        }
        ring.commit(!busy);
    };
    for (int f = 0; f < 120; f++) keep(f);
    for (int k = 0; k < 25; k++) ASSERT_TRUE(ring.drop_newest());
    all.resize(95);
    s = all.back();
    for (int f = 2000; f < 2080; f++) keep(f);
    EXPECT_EQ(ring.count(), 175u);
    expect_way_back(ring, all, size);
}

TEST(StateRing, ACarriedSpanGivesEachStateAsCommitted) {
    // The caller's side of a carried span (the picture, which rewind
    // replays): written in some states, left unwritten in the others, which
    // then hold the span as the state before them. Beside a hole, both off
    // the unit boundaries; back in the middle and on again; older() is the
    // state the next step back gives, and changes nothing.
    const size_t size = 6000, hole_at = 1001, hole_len = 900, span_at = 2003, span_len = 3100;
    StateRing ring;
    ring.init(size, 300, size_t{1} << 20);
    ring.set_hole(hole_at, hole_len);
    ring.set_carry(span_at, span_len);
    std::vector<State> all;
    State s(size, 0);
    auto keep = [&](int f) {
        next_state(s, f);
        for (size_t i = 0; i < hole_len; i++) s[hole_at + i] = 0;
        for (size_t i = 0; i < span_len; i += 61) s[span_at + i] = static_cast<uint8_t>(f + i);
        const bool written = all.empty() || f % 9 == 0 || f % 13 == 5;
        if (!written) std::memcpy(s.data() + span_at, all.back().data() + span_at, span_len);
        all.push_back(s);
        uint8_t* slot = ring.slot();
        std::memcpy(slot, s.data(), span_at);
        if (written) std::memcpy(slot + span_at, s.data() + span_at, span_len);
        std::memcpy(slot + span_at + span_len, s.data() + span_at + span_len, size - span_at - span_len);
        ring.commit(true, !written);
    };
    for (int f = 0; f < 120; f++) keep(f);
    for (int k = 0; k < 25; k++) {
        const uint8_t* before = ring.older();
        ASSERT_NE(before, nullptr);
        ASSERT_EQ(State(before, before + size), all[all.size() - 2 - k]);
        ASSERT_EQ(State(ring.newest(), ring.newest() + size), all[all.size() - 1 - k]);
        ASSERT_TRUE(ring.drop_newest());
    }
    all.resize(95);
    s = all.back();
    for (int f = 3000; f < 3080; f++) keep(f);
    EXPECT_EQ(ring.count(), 175u);
    expect_way_back(ring, all, size);
    EXPECT_EQ(ring.older(), nullptr);
}

TEST(StateRing, DepthZeroKeepsNothing) {
    StateRing ring;
    ring.init(1000, 0, size_t{1} << 20);
    State s(1000, 1);
    ring.push(s.data());
    EXPECT_FALSE(ring.enabled());
    EXPECT_EQ(ring.count(), 0u);
    EXPECT_EQ(ring.newest(), nullptr);
    EXPECT_FALSE(ring.drop_newest());
    EXPECT_EQ(ring.bytes_reserved(), 0u);
}

}  // namespace
