// The states rewind goes back through: one state of a fixed size per frame,
// newest last, in memory given once at set-up.
//
//     StateRing ring;
//     ring.init(state_size, 1800, 64 << 20);   // at most 1800 states in 64 MB
//     ring.push(bytes);                        // at each frame start
//     ring.drop_newest();                      // one frame back:
//     std::memcpy(state, ring.newest(), state_size);
//
// The newest state is kept whole. Each older one is kept as its difference
// from the state after it: the XOR of the two, as runs of unchanged 32-byte
// units and the units between them, so a frame that changes little costs
// little.
// Going back undoes the newest difference; the oldest states go first when
// the depth or the memory is used up. After init nothing is allocated.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

class StateRing {
   public:
    // `state_size` bytes per state, at most `depth` states (the newest
    // included), the differences in at most `budget` bytes. Depth 0: the
    // ring keeps nothing and costs nothing.
    void init(size_t state_size, size_t depth, size_t budget);

    bool enabled() const { return depth_ > 0; }
    size_t count() const { return count_; }  // states held, the newest included
    size_t depth() const { return depth_; }

    // Adds `state` as the newest. The oldest states are dropped as needed.
    void push(const uint8_t* state);
    // The same without a copy: the caller writes the state (state_size
    // bytes) into slot(), then commit() adds it.
    uint8_t* slot() { return reinterpret_cast<uint8_t*>(count_ ? next_.get() : top_.get()); }
    void commit() { commit(false); }

    // A span of the state that is often all zero (after init; none before).
    // The ring knows which of its buffers hold zeros there: when slot()
    // does, the caller may leave the span unwritten, and commit(true) says
    // the new state's span is zero. Two states with a zero span are not
    // compared there.
    void set_hole(size_t at, size_t len);
    bool slot_hole_zero() const { return count_ ? next_zero_ : top_zero_; }
    void commit(bool hole_zero) { commit(hole_zero, false); }

    // A second span (after init; none before) that the caller may leave
    // unwritten in slot() when it keeps those bytes another way: with
    // `carried` set, commit gives the new state the span as the newest
    // state holds it, and the two are not compared there. A state is always
    // given back exactly as it was committed.
    void set_carry(size_t at, size_t len);
    void commit(bool hole_zero, bool carried);

    // The state before the newest, state_size bytes in a buffer of the
    // ring's (overwritten by the next call); null when fewer than two are
    // held. The ring itself is not changed.
    const uint8_t* older();

    // Forgets the newest state; the one before it becomes the newest. False
    // (nothing changed) when only one state or none is held.
    bool drop_newest();

    // The newest state, state_size bytes; null when none is held.
    const uint8_t* newest() const { return count_ ? reinterpret_cast<const uint8_t*>(top_.get()) : nullptr; }

    // Forgets every state: the next one pushed is the only one held.
    void clear() {
        count_ = first_ = diffs_ = 0;
        head_ = tail_ = 0;
        used_ = 0;
        carry_same_ = false;
    }

    // Memory the ring holds: the two whole states, the index and the
    // difference bytes in use (the figure a 30-second ring is judged by).
    size_t bytes_in_use() const;
    size_t bytes_reserved() const;  // all it allocated at init
    // What init allocates besides the budget.
    static size_t fixed_bytes(size_t state_size, size_t depth);

   private:
    struct Entry {
        size_t at;   // offset of the difference in arena_
        size_t len;  // its length in bytes
    };
    size_t encode(const uint64_t* older, const uint64_t* newer, bool skip_hole, bool skip_carry, uint8_t* out) const;
    void apply(size_t entry, uint64_t* state) const;
    void drop_oldest();

    size_t size_ = 0, words_ = 0;  // bytes per state; 8-byte words, rounded up to whole units
    size_t depth_ = 0;
    std::unique_ptr<uint64_t[]> top_, next_;  // the newest state whole; scratch for the next one
    std::unique_ptr<uint8_t[]> arena_;         // the differences, in a circle
    size_t arena_size_ = 0;
    std::unique_ptr<uint8_t[]> scratch_;       // one difference at its largest
    std::unique_ptr<uint64_t[]> older_;        // older()'s state
    std::unique_ptr<Entry[]> entries_;         // the differences, oldest at first_
    size_t first_ = 0, diffs_ = 0;              // index of the oldest difference; how many
    size_t count_ = 0;                          // states held: diffs_ + 1, or 0
    size_t head_ = 0, tail_ = 0, used_ = 0;     // arena: next write, oldest byte, bytes held
    size_t hole_from_ = 0, hole_to_ = 0;        // the units wholly inside the hole
    bool top_zero_ = true, next_zero_ = true;   // the hole of top_, of next_ holds zeros
    size_t carry_at_ = 0, carry_len_ = 0;       // the carried span, in bytes
    size_t carry_from_ = 0, carry_to_ = 0;      // the units wholly inside it
    bool carry_same_ = false;                   // next_ holds top_'s bytes in the span
};
