// Rewind: a state per frame start into the ring, and back out of it.
#include "rewind.h"

#include <cstring>

#include "audio_out.h"
#include "main.h"
#include "record.h"
#include "state.h"

namespace {

int seconds;
StateRing ring;
size_t size;
int32_t history;  // the frame the machine's state belongs to
bool going_back;

// The collision buffer is all zero at a frame start the host presented
// (nearly every one): it is then neither copied nor compared.
bool collisions_clear() {
    uint64_t bits = 0;
    for (size_t k = 0; k < FB_SIZE; k += 8) {
        uint64_t w;
        std::memcpy(&w, machine.vdc.col + k, 8);
        bits |= w;
    }
    return bits == 0;
}

void keep_state() {
    const bool clear = collisions_clear();
    if (clear && ring.slot_hole_zero()) {
        save_state_except(machine, ring.slot(), size, machine.vdc.col);
    } else {
        save_state(machine, ring.slot(), size);
    }
    ring.commit(clear);
}

// The newest state of the ring into the machine.
void load_newest() {
    load_state(machine, ring.newest(), size);
}

}  // namespace

bool rewind_check(const std::optional<std::string>& value, bool headless, std::string& error) {
    seconds = headless ? 0 : REWIND_DEFAULT_SECONDS;
    if (!value) return true;
    int32_t n = -1;
    if (!scan_number(value->c_str(), 10, n) || n < 0 || n > REWIND_MAX_SECONDS) {
        error = "-rewind=" + *value + ": the seconds kept must be 0 (off) to " + std::to_string(REWIND_MAX_SECONDS);
        return false;
    }
    seconds = n;
    return true;
}

int rewind_seconds() { return seconds; }

void rewind_start() {
    history = 0;
    going_back = false;
    if (seconds == 0) {
        ring.init(0, 0, 0);
        return;
    }
    size = state_size(machine);
    const size_t depth = static_cast<size_t>(seconds) * REWIND_FRAMES_PER_SECOND;
    // The whole ring within its share of the memory: the whole states and
    // the index first, the differences in the rest.
    const size_t budget = REWIND_BYTES_PER_30_SECONDS / 30 * static_cast<size_t>(seconds);
    const size_t fixed = StateRing::fixed_bytes(size, depth);
    ring.init(size, depth, budget > fixed ? budget - fixed : 0);
    ring.set_hole(state_offset_of(machine, machine.vdc.col), FB_SIZE);
    keep_state();
}

bool rewind_frame_start(bool back) {
    if (!ring.enabled() || !back) {
        history++;
        going_back = false;
        sound_muted = false;
        if (ring.enabled()) keep_state();
        return false;
    }
    // The newest state is the frame start last shown: one before it, or
    // that one again at the oldest.
    if (ring.drop_newest()) history--;
    load_newest();
    going_back = true;
    sound_muted = true;
    record_cut(history);
    return true;
}

bool rewinding() { return going_back; }

int32_t rewind_history_frame() { return history; }

int rewind_back(int frames) {
    int n = 0;
    while (n < frames && ring.drop_newest()) n++;
    if (n == 0) return 0;
    history -= n;
    load_newest();
    record_cut(history);
    return n;
}

const StateRing& rewind_ring() { return ring; }
