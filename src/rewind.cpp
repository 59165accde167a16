// Rewind: a state per frame start into the ring, and back out of it.
//
// A state leaves out the picture: every frame draws the whole picture anew
// from the machine's state and the input it meets, so each state keeps, in
// a log of its own, the input after each poll that changed it in the frame
// that led to it. Going back to a state, the frame before it runs again from
// the state before, fed from that log, on a machine of its own, and its
// picture is the state's. (The sound buffer asked for at the vertical blank
// changes nothing that is drawn: the frame's last band is drawn right
// after, from registers the sound does not use.) A frame the log cannot
// retell (the machine changed outside its run: a state loaded, the debugger
// at its prompt; the host's callbacks not the log's; more changes than the
// log holds) leaves its picture in the state whole.
#include "rewind.h"

#include <cstring>
#include <memory>

#include "audio_out.h"
#include "host.h"
#include "main.h"
#include "record.h"
#include "state.h"

namespace {

// What the host gave one frame, as a trailer of the state it led to.
constexpr int LOG_CHANGES = 16;  // input changes a frame may have

struct FrameLog {
    uint8_t whole = 1;    // 1: the state holds its own picture, the log is not needed
    uint8_t changes = 0;  // entries of change[] in use
    uint8_t pad[2] = {};
    uint32_t polls = 0;  // polls of the frame so far
    Input start;         // the input as the frame started
    struct Change {
        uint32_t poll;  // the input after this poll (counted from 1)
        Input input;
    } change[LOG_CHANGES];
};

int seconds;
StateRing ring;
size_t size;      // bytes of a machine state; the ring's states add the log
int32_t history;  // the frame the machine's state belongs to
bool going_back;

FrameLog log_now;  // the frame running now
Input last_input;  // the input as last logged
Host host_below;   // the host the log listens to

// The host's callbacks, each noted in the log on its way through.
void log_poll(void*, Input& input) {
    if (host_below.poll_input) host_below.poll_input(host_below.context, input);
    FrameLog& l = log_now;
    l.polls++;
    if (std::memcmp(&input, &last_input, sizeof input) == 0) return;
    last_input = input;
    if (l.changes == LOG_CHANGES) {
        l.whole = 1;
        return;
    }
    l.change[l.changes].poll = l.polls;
    l.change[l.changes].input = input;
    l.changes++;
}

uint8_t* log_sound_buffer(void*) {
    return host_below.sound_buffer ? host_below.sound_buffer(host_below.context) : nullptr;
}

void log_sound_done(void*, uint8_t* samples, int count) {
    if (host_below.sound_done) host_below.sound_done(host_below.context, samples, count);
}

// A frame the host took starts with the collision buffer cleared.
bool frame_taken;

bool log_frame_start(void*, const Machine& m) {
    frame_taken = host_below.frame_start && host_below.frame_start(host_below.context, m);
    return frame_taken;
}

bool host_logged() { return machine.host.poll_input == log_poll && machine.host.context == &log_now; }

void listen_to_host() {
    host_below = machine.host;
    Host h = host_below;
    h.context = &log_now;
    h.poll_input = log_poll;
    h.sound_buffer = log_sound_buffer;
    h.sound_done = log_sound_done;
    h.frame_start = log_frame_start;
    machine.host = h;
}

// A fresh log for the frame that starts now. Only a frame of the display
// phase draws the whole picture (not the first one after power-on).
void start_log() {
    log_now.whole = host_logged() && machine.bus.state == 1 ? 0 : 1;
    log_now.changes = 0;
    log_now.polls = 0;
    log_now.start = machine.input;
    last_input = machine.input;
}

// The log a state of the ring carries after the machine's bytes.
FrameLog log_of(const uint8_t* state) {
    FrameLog l;
    std::memcpy(&l, state + size, sizeof l);
    return l;
}

// The frame replayed: the state before, and the log.
struct Replay {
    const FrameLog* log = nullptr;
    uint32_t polls = 0;
    int next = 0;
};
Replay replay;
std::unique_ptr<Machine> replayer;

void replay_poll(void*, Input& input) {
    Replay& r = replay;
    r.polls++;
    while (r.next < r.log->changes && r.log->change[r.next].poll == r.polls) input = r.log->change[r.next++].input;
}

// The collision buffer is all zero at a frame start the host presented
// (nearly every one): it is then neither copied nor compared.
bool collisions_clear() {
    if (host_logged() && frame_taken) return true;
    uint64_t bits = 0;
    for (size_t k = 0; k < FB_SIZE; k += 8) {
        uint64_t w;
        std::memcpy(&w, machine.vdc.col + k, 8);
        bits |= w;
    }
    return bits == 0;
}

void keep_state() {
    // The log of the frame that led here goes with the state; the first
    // state has no frame before it.
    FrameLog& l = log_now;
    if (ring.count() == 0) l.whole = 1;
    const bool whole = l.whole != 0;
    const bool clear = collisions_clear();
    uint8_t* const slot = ring.slot();
    const void* skip_col = clear && ring.slot_hole_zero() ? machine.vdc.col : nullptr;
    save_state_except(machine, slot, size, skip_col, whole ? nullptr : machine.vdc.vscreen);
    std::memcpy(slot + size, &l, sizeof l);
    ring.commit(clear, !whole);
    start_log();
}

// The picture of the newest state, which does not hold it itself: the
// frame before it run again from the state before, fed from `fed`, the
// picture left in the replaying machine. False when that cannot be done
// (nothing older kept, the run stopped on the way).
bool replay_picture(const FrameLog& fed) {
    const uint8_t* const before = ring.older();
    if (!before) return false;
    Machine& r = *replayer;
    r.rom = machine.rom;
    if (!load_state(r, before, size).ok) return false;
    replay.log = &fed;
    replay.polls = 0;
    replay.next = 0;
    r.input = fed.start;
    r.host = Host{};
    r.host.poll_input = replay_poll;
    r.host.sound_by_clock = machine.host.sound_by_clock;
    r.hook = nullptr;
    r.hook_instructions = r.hook_bus_writes = false;
    r.key_done = 0;
    r.key_debug = 0;
    // The picture is whole once the vertical blank has drawn the last band,
    // even if the frame's hot keys stop the run there.
    const int32_t frame = r.bus.frame;
    run_frames(r, 1);
    return r.bus.frame != frame || r.bus.state >= 2;
}

// The newest state of the ring into the machine, with its picture.
void load_newest() {
    static FrameLog fed;
    fed = log_of(ring.newest());
    const bool replayed = !fed.whole && replay_picture(fed);
    load_state(machine, ring.newest(), size);
    if (replayed) std::memcpy(machine.vdc.vscreen, replayer->vdc.vscreen, FB_SIZE);
    start_log();
}

// One state back, when the state before the newest can be shown: it holds
// its own picture or has one before it to replay from.
bool step_back() {
    if (ring.count() < 2) return false;
    if (ring.count() < 3 && !log_of(ring.older()).whole) return false;
    return ring.drop_newest();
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
    // A second start listens to the host as it is now, not through itself.
    if (host_logged()) machine.host = host_below;
    if (seconds == 0) {
        ring.init(0, 0, 0);
        replayer.reset();
        return;
    }
    size = state_size(machine);
    // One state more than the seconds: the oldest one shown needs the one
    // before it when its picture is replayed.
    const size_t depth = static_cast<size_t>(seconds) * REWIND_FRAMES_PER_SECOND + 1;
    // The whole ring within its share of the memory: the whole states and
    // the index first, the differences in the rest.
    const size_t budget = REWIND_BYTES_PER_30_SECONDS / 30 * static_cast<size_t>(seconds);
    const size_t fixed = StateRing::fixed_bytes(size + sizeof(FrameLog), depth);
    ring.init(size + sizeof(FrameLog), depth, budget > fixed ? budget - fixed : 0);
    ring.set_hole(state_offset_of(machine, machine.vdc.col), FB_SIZE);
    ring.set_carry(state_offset_of(machine, machine.vdc.vscreen), FB_SIZE);
    if (!replayer) replayer = std::make_unique<Machine>();
    listen_to_host();
    frame_taken = false;
    start_log();
    keep_state();
}

void rewind_machine_changed() {
    log_now.whole = 1;
    frame_taken = false;  // nor is the collision buffer known to be clear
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
    if (step_back()) history--;
    load_newest();
    going_back = true;
    sound_muted = true;
    record_cut(history);
    return true;
}

bool rewinding() { return going_back; }

int32_t rewind_history_frame() { return history; }

int rewind_depth() { return ring.enabled() ? static_cast<int>(ring.depth()) - 1 : 0; }

int rewind_back(int frames) {
    int n = 0;
    while (n < frames && step_back()) n++;
    if (n == 0) return 0;
    history -= n;
    load_newest();
    record_cut(history);
    return n;
}

const StateRing& rewind_ring() { return ring; }
