// The web page's front end: one machine, driven from the page's script
// through the exported functions below, with the picture as RGBA for a
// canvas and the rendered samples handed over to the page's sound.
//
// The script (zorvic.js, the page's own) owns the pacing, the keys, the
// files and the storage; this side only runs frames and keeps what they
// produced. Every pointer it hands out is into the module's memory, read by
// the script through the HEAPU8 view.
//
// Rewind is the window's: a state at every frame start in a ring of the
// last 30 seconds (state_ring.h), and while the script holds it
// (zv_rewind) each frame start puts the machine back at the frame start
// before the one last shown, with the sound of those frames silent.
#include <emscripten/emscripten.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "cpu.h"
#include "host.h"
#include "keyboard.h"
#include "present.h"
#include "rewind.h"
#include "rom.h"
#include "state.h"

namespace {

Machine machine;

// The console palette in the byte order a canvas's image data takes (R, G,
// B, A in memory: 0xAABBGGRR as a little-endian word).
uint32_t rgba_palette[256];
// The normal presentation (320 x 200), always made: pixels() reads it; and
// the scanline one (640 x 480), made only while the page shows it.
uint32_t normal_picture[NORMAL_W * NORMAL_H];
uint32_t scanline_picture[SCANLINE_W * SCANLINE_H];
bool scanlines;
// The frame buffer as the last frame start left it: what the page shows
// after a run, also one the machine stopped in the middle of a frame.
uint8_t shown[FB_SIZE];

// Samples rendered since the script last took them. The script takes them
// after every run of frames, so this holds what one run renders.
std::vector<uint8_t> samples;
uint8_t sound_buffer[SOUND_BUFFER_SAMPLES];

std::vector<uint8_t> state;  // the last state made
StateLoad refusal;           // why the last load was refused

// Rewind. The ring is made once (a state's size is the same for every
// machine) and emptied at each power-on.
StateRing ring;
size_t ring_state_size;
bool rewind_held;   // the script holds rewind
bool going_back;    // the last frame start went back: its frame is silent
// Frame starts still to run in zv_run: with rewind the frame count goes
// back, so the run counts the starts itself and stops at the last one.
int32_t starts_left;
bool starts_done;

// A stored state: the page's header (magic, format version, the images'
// identity), then the machine's own in-memory state (state.h), whose load
// checks every field against the values a running machine gives it before
// it stores any. The page's storage can hold anything (a state of an older
// page, one edited by hand, a cut one): what does not pass is refused.
constexpr char STATE_MAGIC[4] = {'Z', 'V', 'S', 'T'};
constexpr uint32_t STATE_VERSION = 2;  // 2: the machine's in-memory state; 1, the plain parts, is not read
constexpr size_t STATE_HEADER = 12;

// The page's header holds the low 32 bits of the images' identity.
uint32_t page_identity(const Machine& m) { return static_cast<uint32_t>(images_identity(m.rom)); }

void put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; i++) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint32_t get32(const uint8_t* p) {
    uint32_t v = 0;
    for (int i = 0; i < 4; i++) v |= uint32_t{p[i]} << (8 * i);
    return v;
}

size_t page_state_size(const Machine& m) { return STATE_HEADER + state_size(m); }

void page_state_save(const Machine& m, uint8_t* out) {
    std::memcpy(out, STATE_MAGIC, sizeof STATE_MAGIC);
    put32(out + 4, STATE_VERSION);
    put32(out + 8, page_identity(m));
    save_state(m, out + STATE_HEADER, state_size(m));
}

StateLoad refused(const char* why) {
    StateLoad r;
    std::snprintf(r.why, sizeof r.why, "%s", why);
    return r;
}

StateLoad page_state_load(Machine& m, const uint8_t* bytes, size_t size) {
    if (size < STATE_HEADER) return refused(size == 0 ? "empty" : "truncated");
    if (std::memcmp(bytes, STATE_MAGIC, sizeof STATE_MAGIC) != 0) return refused("not a state of this page");
    if (get32(bytes + 4) != STATE_VERSION) return refused("a state of an older or newer page");
    if (get32(bytes + 8) != page_identity(m)) return refused("made with another BIOS or cartridge");
    return load_state(m, bytes + STATE_HEADER, size - STATE_HEADER);
}

uint8_t* give_buffer(void*) { return sound_buffer; }

// While going back the samples rendered are silence, as a headless run's
// WAV holds them.
void take_samples(void*, uint8_t* rendered, int count) {
    if (going_back) std::memset(rendered, 0, static_cast<size_t>(count));
    samples.insert(samples.end(), rendered, rendered + count);
}

void present() {
    present_xrgb(shown, false, normal_picture, NORMAL_W, rgba_palette);
    if (scanlines) present_xrgb(shown, true, scanline_picture, SCANLINE_W, rgba_palette);
}

// The frame is always taken, as the headless run takes it: its collisions
// are cleared for the next one. The colours are made only once a run ends.
bool frame_start(void*, const Machine& m) {
    std::memcpy(shown, m.vdc.vscreen, FB_SIZE);
    return true;
}

void keep_state() {
    save_state(machine, ring.slot(), ring_state_size);
    ring.commit();
}

// After the frame is taken (its collisions cleared), as the window keeps
// and rewinds: the state kept, or the machine one frame back and that
// frame's picture shown instead.
void frame_hook(void*, HookEvent event, uint16_t, uint8_t) {
    if (event != HookEvent::FrameStart) return;
    if (!rewind_held) {
        going_back = false;
        keep_state();
    } else {
        ring.drop_newest();  // at the oldest state, that one again
        load_state(machine, ring.newest(), ring_state_size);
        std::memcpy(shown, machine.vdc.vscreen, FB_SIZE);
        going_back = true;
    }
    if (--starts_left == 0) {
        starts_done = true;
        machine.key_done = 1;
    }
}

void fill(uint32_t* picture, int n, uint32_t colour) {
    for (int i = 0; i < n; i++) picture[i] = colour;
}

}  // namespace

extern "C" {

// Once, before anything else: the palette, the pictures as a window starts
// them (columns and lines the presentation does not cover show colour 0),
// and the host.
EMSCRIPTEN_KEEPALIVE void zv_init() {
    uint32_t xrgb[256];
    palette_xrgb(xrgb);
    for (int i = 0; i < 256; i++) {
        const uint32_t c = xrgb[i];
        rgba_palette[i] = 0xFF000000u | ((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF);
    }
    fill(normal_picture, NORMAL_W * NORMAL_H, rgba_palette[0]);
    fill(scanline_picture, SCANLINE_W * SCANLINE_H, rgba_palette[0]);
    machine.host = Host{};
    machine.host.sound_buffer = give_buffer;
    machine.host.sound_done = take_samples;
    machine.host.frame_start = frame_start;
    // No sound card decides the pace: buffers come at the console's own
    // rate, exactly as a headless run's WAV holds them.
    machine.host.sound_by_clock = true;
    machine.hook = frame_hook;
    samples.reserve(64 * SOUND_BUFFER_SAMPLES);
    ring_state_size = state_size(machine);
    const size_t depth = size_t{REWIND_DEFAULT_SECONDS} * REWIND_FRAMES_PER_SECOND;
    const size_t fixed = StateRing::fixed_bytes(ring_state_size, depth);
    ring.init(ring_state_size, depth, REWIND_BYTES_PER_30_SECONDS - fixed);
}

// A buffer of `size` bytes the script fills before a load.
EMSCRIPTEN_KEEPALIVE uint8_t* zv_alloc(int32_t size) { return new uint8_t[size > 0 ? size : 1]; }
EMSCRIPTEN_KEEPALIVE void zv_free(uint8_t* p) { delete[] p; }

EMSCRIPTEN_KEEPALIVE void zv_load_bios(const uint8_t* bytes, int32_t size) {
    load_bios(machine, bytes, size > 0 ? static_cast<size_t>(size) : 0);
}

// 0 when the cartridge was loaded, 1 when its size is refused (the machine
// is then unchanged). Images past 8 KB are refused before any copy.
EMSCRIPTEN_KEEPALIVE int32_t zv_load_cart(const uint8_t* bytes, int32_t size) {
    if (size < 0 || size > 4 * CART_BANK_SIZE) return 1;
    return load_cart(machine, bytes, static_cast<size_t>(size)) == LoadResult::Ok ? 0 : 1;
}

EMSCRIPTEN_KEEPALIVE const char* zv_cart_size_name() { return cart_size_name(machine); }

// Power-on with the images loaded, as the program starts: a new machine
// value (every count from 0, the picture clear, the keys up) with the same
// images and host. The script sets the keys it holds again.
EMSCRIPTEN_KEEPALIVE void zv_power_on() {
    const Rom images = machine.rom;
    const Host host = machine.host;
    machine = Machine{};
    machine.rom = images;
    machine.host = host;
    machine.hook = frame_hook;
    power_on(machine);
    ring.clear();
    keep_state();
    going_back = false;
    std::memset(shown, 0, FB_SIZE);
    fill(normal_picture, NORMAL_W * NORMAL_H, rgba_palette[0]);
    fill(scanline_picture, SCANLINE_W * SCANLINE_H, rgba_palette[0]);
    samples.clear();
}

// `frames` frames, unpaced; the picture of the last frame start is drawn.
// Returns 0 when they all ran, otherwise why the machine stopped (RunEnd:
// 1 Esc, 2 F4, 3 a runaway). A stopped machine runs again only once the
// script clears the stop (zv_go_on) or powers it on.
EMSCRIPTEN_KEEPALIVE int32_t zv_run(int32_t frames) {
    if (frames <= 0) return 0;
    if (machine.key_done) return static_cast<int32_t>(machine.run_end);
    starts_left = frames;
    starts_done = false;
    run_frames(machine, 0);
    if (starts_done) machine.key_done = 0;
    starts_left = 0;
    present();
    return starts_done ? 0 : static_cast<int32_t>(machine.run_end);
}

// After Esc or F4 (the page pauses there): the run may go on. A runaway
// stays stopped until a power-on.
EMSCRIPTEN_KEEPALIVE void zv_go_on() {
    if (machine.run_end == RunEnd::Runaway) return;
    machine.key_done = 0;
    machine.key_debug = 0;
    machine.run_end = RunEnd::Host;
}

EMSCRIPTEN_KEEPALIVE int32_t zv_frame() { return machine.bus.frame; }
// A runaway's stop: the pc the guard met past the cartridge's end, and
// the instruction before it.
EMSCRIPTEN_KEEPALIVE int32_t zv_runaway_at() { return machine.runaway_note.pc; }
EMSCRIPTEN_KEEPALIVE int32_t zv_runaway_last() { return machine.runaway_note.last; }

// The keys by their timeline names, 0 to zv_key_count() - 1.
EMSCRIPTEN_KEEPALIVE int32_t zv_key_count() { return INPUT_KEYS; }
EMSCRIPTEN_KEEPALIVE const char* zv_key_name(int32_t key) { return input_key_name(static_cast<InputKey>(key)); }
EMSCRIPTEN_KEEPALIVE void zv_key(int32_t key, int32_t down) {
    if (key >= 0 && key < INPUT_KEYS) machine.input.down[key] = down ? 1 : 0;
}

// Rewind held (1) or let go (0): it acts from the next frame start on.
EMSCRIPTEN_KEEPALIVE void zv_rewind(int32_t held) { rewind_held = held != 0; }
// The frames the ring holds before the newest: how far back rewind goes.
EMSCRIPTEN_KEEPALIVE int32_t zv_rewind_depth() {
    return ring.count() > 0 ? static_cast<int32_t>(ring.count() - 1) : 0;
}

EMSCRIPTEN_KEEPALIVE void zv_set_scanlines(int32_t on) {
    scanlines = on != 0;
    if (scanlines) present();
}
EMSCRIPTEN_KEEPALIVE const uint32_t* zv_normal_picture() { return normal_picture; }
EMSCRIPTEN_KEEPALIVE const uint32_t* zv_scanline_picture() { return scanline_picture; }

// The in-memory state of the running machine, for the page's storage.
// zv_state_save makes it and returns its size; zv_state points at it.
// zv_state_load returns null when the bytes were taken, otherwise why they
// were refused (the machine then unchanged); zv_state_impossible tells a
// refused state that holds a machine no program can reach (a field out of
// its range) from one that is cut or of another kind.
EMSCRIPTEN_KEEPALIVE int32_t zv_state_save() {
    state.resize(page_state_size(machine));
    page_state_save(machine, state.data());
    return static_cast<int32_t>(state.size());
}
EMSCRIPTEN_KEEPALIVE const uint8_t* zv_state() { return state.data(); }
EMSCRIPTEN_KEEPALIVE const char* zv_state_load(const uint8_t* bytes, int32_t size) {
    refusal = size < 0 ? refused("no bytes") : page_state_load(machine, bytes, static_cast<size_t>(size));
    if (!refusal.ok) return refusal.why;
    machine.key_done = 0;
    machine.key_debug = 0;
    machine.run_end = RunEnd::Host;
    std::memcpy(shown, machine.vdc.vscreen, FB_SIZE);
    present();
    samples.clear();
    return nullptr;
}
EMSCRIPTEN_KEEPALIVE int32_t zv_state_impossible() { return refusal.impossible ? 1 : 0; }

EMSCRIPTEN_KEEPALIVE const uint8_t* zv_samples() { return samples.data(); }
EMSCRIPTEN_KEEPALIVE int32_t zv_sample_count() { return static_cast<int32_t>(samples.size()); }
EMSCRIPTEN_KEEPALIVE void zv_samples_taken() { samples.clear(); }

}  // extern "C"
