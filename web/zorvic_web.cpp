// The web page's front end: one machine, driven from the page's script
// through the exported functions below, with the picture as RGBA for a
// canvas and the rendered samples handed over to the page's sound.
//
// The script (zorvic.js, the page's own) owns the pacing, the keys, the
// files and the storage; this side only runs frames and keeps what they
// produced. Every pointer it hands out is into the module's memory, read by
// the script through the HEAPU8 view.
#include <emscripten/emscripten.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "cpu.h"
#include "host.h"
#include "keyboard.h"
#include "present.h"
#include "rom.h"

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

uint8_t* give_buffer(void*) { return sound_buffer; }

void take_samples(void*, uint8_t* rendered, int count) { samples.insert(samples.end(), rendered, rendered + count); }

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
    samples.reserve(64 * SOUND_BUFFER_SAMPLES);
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
    power_on(machine);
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
    const bool stopped = run_frames(machine, frames);
    present();
    return stopped ? static_cast<int32_t>(machine.run_end) : 0;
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
// Where the runaway came from: the address of the last instruction run.
EMSCRIPTEN_KEEPALIVE int32_t zv_last_pc() { return machine.cpu.lastpc; }
EMSCRIPTEN_KEEPALIVE int32_t zv_runaway_pc() { return RUNAWAY_PC; }

// A key by its timeline name (any case); -1 for a name the machine does not know.
EMSCRIPTEN_KEEPALIVE int32_t zv_key_by_name(const char* name) {
    const InputKey k = input_key_by_name(name);
    return k == IK_NONE ? -1 : k;
}
EMSCRIPTEN_KEEPALIVE int32_t zv_key_count() { return INPUT_KEYS; }
EMSCRIPTEN_KEEPALIVE void zv_key(int32_t key, int32_t down) {
    if (key >= 0 && key < INPUT_KEYS) machine.input.down[key] = down ? 1 : 0;
}

EMSCRIPTEN_KEEPALIVE void zv_set_scanlines(int32_t on) {
    scanlines = on != 0;
    if (scanlines) present();
}
EMSCRIPTEN_KEEPALIVE const uint32_t* zv_normal_picture() { return normal_picture; }
EMSCRIPTEN_KEEPALIVE const uint32_t* zv_scanline_picture() { return scanline_picture; }

EMSCRIPTEN_KEEPALIVE const uint8_t* zv_samples() { return samples.data(); }
EMSCRIPTEN_KEEPALIVE int32_t zv_sample_count() { return static_cast<int32_t>(samples.size()); }
EMSCRIPTEN_KEEPALIVE void zv_samples_taken() { samples.clear(); }

}  // extern "C"
