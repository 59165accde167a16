// The rewind ring: whole newest state, XOR differences behind it in a
// circular arena.
#include "state_ring.h"

#include <algorithm>
#include <cstring>

namespace {

// A difference is a list of runs: 4 bytes of zero words to skip, 4 bytes of
// words that differ, then those words' XOR.
constexpr size_t RUN_HEADER = 8;
constexpr size_t UNIT = 4;         // words compared and kept together
constexpr size_t SKIP_UNITS = 16;  // the block of unchanged units skipped at once

// One block of SKIP_UNITS units alike. In WebAssembly the words'
// differences or-ed together, which the compiler makes a few wide
// operations, beat the library's memcmp; on the host memcmp stops at the
// first difference with wide loads and is faster (busy cartridge with the
// ring: 2.4-2.5x a frame without it against 1.6x).
bool block_same(const uint64_t* a, const uint64_t* b) {
#ifdef __EMSCRIPTEN__
    uint64_t d = 0;
    for (size_t k = 0; k < SKIP_UNITS * UNIT; k++) d |= a[k] ^ b[k];
    return d == 0;
#else
    return std::memcmp(a, b, SKIP_UNITS * UNIT * sizeof(uint64_t)) == 0;
#endif
}

size_t words_for(size_t state_size) { return (state_size + UNIT * 8 - 1) / (UNIT * 8) * UNIT; }

void put32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }
uint32_t get32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

}  // namespace

void StateRing::init(size_t state_size, size_t depth, size_t budget) {
    size_ = state_size;
    words_ = words_for(state_size);
    depth_ = state_size == 0 ? 0 : depth;
    count_ = first_ = diffs_ = head_ = tail_ = used_ = 0;
    top_.reset();
    next_.reset();
    arena_.reset();
    scratch_.reset();
    entries_.reset();
    older_.reset();
    arena_size_ = 0;
    hole_from_ = hole_to_ = 0;
    carry_at_ = carry_len_ = carry_from_ = carry_to_ = 0;
    carry_same_ = false;
    top_zero_ = next_zero_ = true;  // as allocated
    if (depth_ == 0) return;
    top_.reset(new uint64_t[words_]());
    next_.reset(new uint64_t[words_]());
    // The worst difference alternates one changed unit with one unchanged:
    // a run header per two units, no longer than the state itself.
    scratch_.reset(new uint8_t[words_ * 8 + RUN_HEADER]);
    entries_.reset(new Entry[depth_]);
    older_.reset(new uint64_t[words_]());
    arena_size_ = budget;
    arena_.reset(new uint8_t[arena_size_]);
}

void StateRing::set_hole(size_t at, size_t len) {
    const size_t unit_bytes = UNIT * 8;
    hole_from_ = (at + unit_bytes - 1) / unit_bytes;
    hole_to_ = std::max(hole_from_, std::min((at + len) / unit_bytes, words_ / UNIT));
}

void StateRing::set_carry(size_t at, size_t len) {
    const size_t unit_bytes = UNIT * 8;
    carry_at_ = std::min(at, size_);
    carry_len_ = std::min(len, size_ - carry_at_);
    carry_from_ = (carry_at_ + unit_bytes - 1) / unit_bytes;
    carry_to_ = std::max(carry_from_, std::min((carry_at_ + carry_len_) / unit_bytes, words_ / UNIT));
    carry_same_ = false;
}

// Units of UNIT words, whole: a run is of equal units or of units that
// differ, so the scan decides once per unit, not once per word. With
// `skip_hole` the units of the hole are known equal, with `skip_carry` those
// of the carried span.
size_t StateRing::encode(const uint64_t* a, const uint64_t* b, bool skip_hole, bool skip_carry, uint8_t* out) const {
    const size_t units = words_ / UNIT;
    auto same = [a, b](size_t u) {
        const uint64_t* x = a + u * UNIT;
        const uint64_t* y = b + u * UNIT;
        return ((x[0] ^ y[0]) | (x[1] ^ y[1]) | (x[2] ^ y[2]) | (x[3] ^ y[3])) == 0;
    };
    size_t n = 0, u = 0;
    while (u < units) {
        const size_t zero_from = u;
        // Most of a state is as it was: whole blocks compared at a time.
        for (;;) {
            if (skip_hole && u >= hole_from_ && u < hole_to_) {
                u = hole_to_;
            } else if (skip_carry && u >= carry_from_ && u < carry_to_) {
                u = carry_to_;
            } else if (u + SKIP_UNITS <= units &&
                       block_same(a + u * UNIT, b + u * UNIT)) {
                u += SKIP_UNITS;
            } else if (u < units && same(u)) {
                u++;
            } else {
                break;
            }
        }
        if (u == units) break;
        const size_t from = u;
        while (u < units && !same(u)) u++;
        put32(out + n, static_cast<uint32_t>(from - zero_from));
        put32(out + n + 4, static_cast<uint32_t>(u - from));
        n += RUN_HEADER;
        for (size_t k = from * UNIT; k < u * UNIT; k++) {
            const uint64_t x = a[k] ^ b[k];
            std::memcpy(out + n, &x, 8);
            n += 8;
        }
    }
    return n;
}

void StateRing::apply(size_t entry, uint64_t* state) const {
    const Entry& e = entries_[entry];
    const uint8_t* p = arena_.get() + e.at;
    const uint8_t* const end = p + e.len;
    size_t w = 0;
    while (p < end) {
        w += size_t{get32(p)} * UNIT;
        const size_t n = size_t{get32(p + 4)} * UNIT;
        p += RUN_HEADER;
        for (size_t k = 0; k < n; k++, w++, p += 8) {
            uint64_t x;
            std::memcpy(&x, p, 8);
            state[w] ^= x;
        }
    }
}

void StateRing::drop_oldest() {
    used_ -= entries_[first_].len;
    first_ = (first_ + 1) % depth_;
    if (--diffs_ == 0) {
        head_ = tail_ = 0;
    } else {
        tail_ = entries_[first_].at;
    }
    count_ = diffs_ + 1;
}

void StateRing::push(const uint8_t* state) {
    if (depth_ == 0) return;
    std::memcpy(slot(), state, size_);
    commit();
}

void StateRing::commit(bool hole_zero, bool carried) {
    if (depth_ == 0) return;
    uint64_t* const fresh = count_ ? next_.get() : top_.get();
    if (count_ == 0) {
        // Nothing to carry the span from: the state holds what the buffer held.
        top_zero_ = hole_zero;
        carry_same_ = false;
        count_ = 1;
        return;
    }
    next_zero_ = hole_zero;
    carried = carried && carry_len_ > 0;
    if (carried && !carry_same_) {
        std::memcpy(reinterpret_cast<uint8_t*>(fresh) + carry_at_, reinterpret_cast<const uint8_t*>(top_.get()) + carry_at_,
                    carry_len_);
    }
    const size_t len = encode(top_.get(), fresh, top_zero_ && hole_zero, carried, scratch_.get());
    // Once swapped, both buffers hold the span alike only when it was carried.
    carry_same_ = carried;
    while (diffs_ > 0 && diffs_ + 1 >= depth_) drop_oldest();
    // Room at head_: after the newest difference, or from the arena's start
    // when that end is too short; in a wrapped arena, up to the oldest.
    size_t at = 0;
    bool room = false;
    while (!room) {
        if (diffs_ == 0) {
            head_ = tail_ = 0;
            room = len <= arena_size_ && depth_ > 1;
            if (!room) break;
        } else if (head_ > tail_) {
            if (arena_size_ - head_ >= len) {
                at = head_, room = true;
            } else if (tail_ >= len) {
                at = 0, room = true;
            }
        } else if (tail_ - head_ >= len) {
            at = head_, room = true;
        }
        if (!room) drop_oldest();
    }
    if (room) {
        std::memcpy(arena_.get() + at, scratch_.get(), len);
        entries_[(first_ + diffs_) % depth_] = Entry{at, len};
        if (diffs_ == 0) tail_ = at;
        diffs_++;
        head_ = at + len;
        used_ += len;
    }
    std::swap(top_, next_);
    std::swap(top_zero_, next_zero_);
    count_ = diffs_ + 1;
}

bool StateRing::drop_newest() {
    if (diffs_ == 0) return false;
    const size_t newest = (first_ + diffs_ - 1) % depth_;
    apply(newest, top_.get());
    top_zero_ = false;  // not known any more
    carry_same_ = false;
    used_ -= entries_[newest].len;
    head_ = entries_[newest].at;
    if (--diffs_ == 0) head_ = tail_ = 0;
    count_ = diffs_ + 1;
    return true;
}

const uint8_t* StateRing::older() {
    if (diffs_ == 0) return nullptr;
    std::memcpy(older_.get(), top_.get(), words_ * 8);
    apply((first_ + diffs_ - 1) % depth_, older_.get());
    return reinterpret_cast<const uint8_t*>(older_.get());
}

size_t StateRing::bytes_in_use() const {
    if (depth_ == 0) return 0;
    return fixed_bytes(size_, depth_) + used_;
}

size_t StateRing::bytes_reserved() const {
    if (depth_ == 0) return 0;
    return fixed_bytes(size_, depth_) + arena_size_;
}

size_t StateRing::fixed_bytes(size_t state_size, size_t depth) {
    // The newest, the scratch for the next one, older()'s and one difference.
    return 4 * words_for(state_size) * 8 + RUN_HEADER + depth * sizeof(Entry);
}
