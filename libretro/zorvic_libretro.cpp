// The libretro core: the machine as a plug-in of a libretro frontend, a front
// end of its own beside the window and headless ones. The frontend owns the
// loop; each retro_run is one frame of the console at 60 a second, with the
// picture, the sound and the input of the headless program's rules.
//
// A frame here runs from just after one vertical blank to just after the
// next: the frame start between them presents the picture (frame k of a run
// is frame k of a headless run), and the vertical blank's sound clock has
// made the buffers the frame's samples come from. The input the frontend
// gives for a frame reaches the machine at its frame start, where a
// headless timeline's events of that frame take effect.
//
// Writable state: the one Core value below and the frontend's callbacks.
#include <libretro.h>

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "audio.h"
#include "host.h"
#include "keyboard.h"
#include "present.h"
#include "state.h"
#include "vmachine.h"

extern const uint8_t zorvic_open_bios[BIOS_SIZE];  // the build's open BIOS (open_bios.cpp, generated)

namespace {

constexpr char BIOS_FILE[] = "zorvicrom.bin";
constexpr char OPTION_SCANLINES[] = "zorvic_scanlines";
constexpr double FRAMES_PER_SECOND = 60.0;
// The sound stream starts with one buffer of silence: it lets every frame
// hand over its share (333 or 334 samples) before the buffers it comes from
// are complete.
constexpr int LEAD_SAMPLES = SOUND_BUFFER_SAMPLES;
constexpr int QUEUE_SIZE = 4096;          // samples waiting for the frontend, a power of two
constexpr int MAX_FRAME_SAMPLES = 334;    // ceil(20000 / 60)
constexpr int16_t SAMPLE_SCALE = 128;     // sample v (0-240) goes out as v * 128
constexpr uint8_t MAX_SAMPLE = 240;       // the loudest sample: volume 15 of 16 steps
constexpr uint8_t SAMPLE_STEP = 16;       // one volume step

// The frontend's keyboard for the console's keys, in InputKey order; 0 for
// the hot keys, which the frontend keeps for itself. The same keys as the
// window's (README, "Keys").
constexpr unsigned RETRO_KEYS[INPUT_KEYS] = {
    RETROK_0, RETROK_1, RETROK_2, RETROK_3, RETROK_4, RETROK_5, RETROK_6, RETROK_7, RETROK_8, RETROK_9,
    RETROK_a, RETROK_b, RETROK_c, RETROK_d, RETROK_e, RETROK_f, RETROK_g, RETROK_h, RETROK_i, RETROK_j, RETROK_k,
    RETROK_l, RETROK_m, RETROK_n, RETROK_o, RETROK_p, RETROK_q, RETROK_r, RETROK_s, RETROK_t, RETROK_u, RETROK_v,
    RETROK_w, RETROK_x, RETROK_y, RETROK_z,
    RETROK_SPACE, RETROK_RETURN, RETROK_BACKSPACE, RETROK_SLASH, RETROK_MINUS, RETROK_KP_MULTIPLY,
    RETROK_SEMICOLON, RETROK_EQUALS, RETROK_PERIOD,
    RETROK_KP_PLUS, RETROK_UP, RETROK_DOWN, RETROK_LEFT, RETROK_RIGHT, RETROK_RSHIFT,
    0, 0, 0, 0, 0, 0,  // Esc, F2, F3, F4, F5, F12
};

// Joypad port 1 is controller 1, port 2 controller 2: each drives the keys
// of its controller's source (right-hand keys for 1, left-hand for 2), as a
// timeline does.
struct PadKeys {
    InputKey up, down, left, right, fire;
};
constexpr PadKeys PAD_KEYS[2] = {{IK_UP, IK_DOWN, IK_LEFT, IK_RIGHT, IK_RSHIFT}, {IK_W, IK_S, IK_A, IK_D, IK_SPACE}};

struct Frontend {
    retro_environment_t environment;
    retro_video_refresh_t video;
    retro_audio_sample_t audio_sample;
    retro_audio_sample_batch_t audio_batch;
    retro_input_poll_t input_poll;
    retro_input_state_t input_state;
    retro_log_printf_t log;
};
Frontend fe;

// The one value: the machine and what the frontend is handed.
struct Core {
    Machine m;
    bool loaded;
    bool stopped;          // ran away: no more instructions until a reset or a load
    bool stop_logged, cheat_logged;
    bool scanlines;
    bool pad_on[2];        // the port's device is the joypad, not "none"
    bool input_due;        // a frame start passed since the input was last read
    bool frame_over;       // this frame's vertical blank has come
    bool picture_due;      // a state was loaded: the picture is made again before the next one goes out
    uint64_t identity;     // of the images, for the save states
    uint32_t frames;       // frames run since the load or reset (mod 3 is all the sound needs)
    uint32_t queue_head, queue_len;
    uint8_t queue[QUEUE_SIZE];  // samples not yet handed over, as the machine made them
    uint8_t buffer[SOUND_BUFFER_SAMPLES];  // the buffer the machine renders into
    int16_t out[2 * MAX_FRAME_SAMPLES];
    uint32_t palette[256];
    // The presentation as palette indices, this frame's and the one the
    // picture was last made from: only the 8-pixel runs that changed are
    // converted again (a moving sprite changes a few of them).
    uint8_t indices[SCANLINE_W * SCANLINE_H];
    uint8_t shown[SCANLINE_W * SCANLINE_H];
    uint32_t picture[SCANLINE_W * SCANLINE_H];
};
Core core;

void log_line(retro_log_level level, const char* fmt, ...) {
    char text[512];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(text, sizeof text, fmt, args);
    va_end(args);
    if (fe.log) {
        fe.log(level, "%s\n", text);
    } else {
        std::fprintf(stderr, "[Zorvic] %s\n", text);
    }
}

// --- the host side of the machine ------------------------------------------

void read_input(Input& in) {
    if (fe.input_poll) fe.input_poll();
    if (!fe.input_state) return;
    for (int k = 0; k < INPUT_KEYS; k++)
        in.down[k] = RETRO_KEYS[k] && fe.input_state(0, RETRO_DEVICE_KEYBOARD, 0, RETRO_KEYS[k]) ? 1 : 0;
    for (unsigned port = 0; port < 2; port++) {
        if (!core.pad_on[port]) continue;
        const PadKeys& p = PAD_KEYS[port];
        const struct {
            InputKey key;
            unsigned id;
        } buttons[] = {{p.up, RETRO_DEVICE_ID_JOYPAD_UP},
                       {p.down, RETRO_DEVICE_ID_JOYPAD_DOWN},
                       {p.left, RETRO_DEVICE_ID_JOYPAD_LEFT},
                       {p.right, RETRO_DEVICE_ID_JOYPAD_RIGHT},
                       {p.fire, RETRO_DEVICE_ID_JOYPAD_B}};
        for (const auto& b : buttons)
            if (fe.input_state(port, RETRO_DEVICE_JOYPAD, 0, b.id)) in.down[b.key] = 1;
    }
}

// Before every read of the keys or the controllers, and at the vertical
// blank before the hot keys: the first read after the frame start takes
// the frame's input. The vertical blank ends the frame: the run stops after
// this instruction, once the machine has made its sound.
void poll(void*, Input& in) {
    if (core.input_due) {
        read_input(in);
        core.input_due = false;
    }
    const Bus& b = core.m.bus;
    if (b.state == 1 && b.master_clk >= VBLANK_START) {
        core.frame_over = true;
        core.m.key_done = 1;
    }
}

void queue_samples(const uint8_t* samples, int count) {
    for (int i = 0; i < count && core.queue_len < QUEUE_SIZE; i++, core.queue_len++)
        core.queue[(core.queue_head + core.queue_len) & (QUEUE_SIZE - 1)] = samples[i];
}

uint8_t* sound_buffer(void*) { return core.buffer; }

// Room for a buffer is always there: at a vertical blank at most 1152
// samples are still waiting (the lead, less the shares handed over, plus
// the buffers made so far).
static_assert(QUEUE_SIZE >= LEAD_SAMPLES + SOUND_BUFFER_SAMPLES + MAX_FRAME_SAMPLES, "queue too small");
void sound_done(void*, uint8_t* samples, int count) { queue_samples(samples, count); }

void show(const Machine& m) {
    const int w = present_width(core.scanlines);
    const int n = w * present_height(core.scanlines);
    present_indices(m.vdc.vscreen, core.scanlines, core.indices, w);
    static_assert(NORMAL_W * NORMAL_H % 8 == 0 && SCANLINE_W * SCANLINE_H % 8 == 0, "whole runs of 8");
    for (int i = 0; i < n; i += 8) {
        uint64_t now, before;
        std::memcpy(&now, core.indices + i, 8);
        std::memcpy(&before, core.shown + i, 8);
        if (now == before) continue;
        std::memcpy(core.shown + i, &now, 8);
        for (int j = i; j < i + 8; j++) core.picture[j] = core.palette[core.indices[j]];
    }
}

bool frame_start(void*, const Machine& m) {
    show(m);
    core.picture_due = false;
    core.input_due = true;
    return true;
}

// --- the machine's life --------------------------------------------------------

void clear_picture() {
    // What the presentation leaves alone shows as a cleared window does:
    // index 0.
    std::memset(core.indices, 0, sizeof core.indices);
    std::memset(core.shown, 0, sizeof core.shown);
    for (uint32_t& p : core.picture) p = core.palette[0];
}

void start_machine() {
    core.m.key_done = 0;
    core.m.key_debug = 0;
    core.m.run_end = RunEnd::Host;
    core.m.input = Input{};
    core.m.runaway_note = RunawayNote{};
    power_on(core.m);
    core.stopped = false;
    core.stop_logged = false;
    core.input_due = false;
    core.picture_due = false;
    core.frames = 0;
    core.queue_head = 0;
    core.queue_len = 0;
    const uint8_t silence[LEAD_SAMPLES] = {};
    queue_samples(silence, LEAD_SAMPLES);
    clear_picture();
}

// The frame's share of the stream: after k frames, floor(1000 k / 3)
// samples (a frame is 333 1/3 of them).
int frame_samples(uint32_t k) { return static_cast<int>((1000ULL * k) / 3 - (1000ULL * (k - 1)) / 3); }

void hand_over_sound() {
    const int n = frame_samples(core.frames);
    for (int i = 0; i < n; i++) {
        int16_t v = 0;
        if (core.queue_len > 0) {
            v = static_cast<int16_t>(core.queue[core.queue_head] * SAMPLE_SCALE);
            core.queue_head = (core.queue_head + 1) & (QUEUE_SIZE - 1);
            core.queue_len--;
        }
        core.out[2 * i] = core.out[2 * i + 1] = v;
    }
    if (fe.audio_batch) {
        fe.audio_batch(core.out, static_cast<size_t>(n));
    } else if (fe.audio_sample) {
        for (int i = 0; i < n; i++) fe.audio_sample(core.out[2 * i], core.out[2 * i + 1]);
    }
}

void read_options(bool announce) {
    retro_variable var{OPTION_SCANLINES, nullptr};
    bool on = core.scanlines;
    if (fe.environment && fe.environment(RETRO_ENVIRONMENT_GET_VARIABLE, &var) && var.value)
        on = std::strcmp(var.value, "on") == 0;
    if (on == core.scanlines && announce) return;
    core.scanlines = on;
    clear_picture();
    if (core.loaded) show(core.m);
    if (announce && fe.environment) {
        retro_game_geometry g{};
        g.base_width = static_cast<unsigned>(present_width(on));
        g.base_height = static_cast<unsigned>(present_height(on));
        g.max_width = SCANLINE_W;
        g.max_height = SCANLINE_H;
        g.aspect_ratio = static_cast<float>(g.base_width) / static_cast<float>(g.base_height);
        fe.environment(RETRO_ENVIRONMENT_SET_GEOMETRY, &g);
    }
}

// --- save states -----------------------------------------------------------------
//
// The core's header (magic, version, the images' identity), the core's own
// part (the input of the frame, the frame count, the samples not yet handed
// over), then the machine's state as the machine writes it (state.h). One
// size for every state. Nothing is stored before everything is checked: the
// header, the core's part against what a running core holds, then the
// machine, whose load checks every field against the values a running
// machine gives it and stores nothing when one is out.
//
// A state is taken between two frames, just after a vertical blank: at most
// one lead's worth of samples is then waiting (the lead, plus the buffers
// made, less the shares handed over, never exceeds it).

constexpr char STATE_MAGIC[8] = {'Z', 'O', 'R', 'V', 'I', 'C', 'R', 'S'};
constexpr uint32_t STATE_VERSION = 2;  // 2: the machine's own in-memory state

struct StateHead {
    char magic[8];
    uint32_t version;
    uint32_t reserved;  // 0
    uint64_t identity;
};

struct CorePart {
    uint32_t frames;
    uint32_t queue_len;
    uint8_t down[INPUT_KEYS];
    uint8_t queue[LEAD_SAMPLES];
};

constexpr size_t AT_CORE = sizeof(StateHead);
constexpr size_t AT_MACHINE = AT_CORE + sizeof(CorePart);

size_t state_bytes() { return AT_MACHINE + state_size(core.m); }

void write_state(uint8_t* out) {
    StateHead head{};
    std::memcpy(head.magic, STATE_MAGIC, sizeof STATE_MAGIC);
    head.version = STATE_VERSION;
    head.identity = core.identity;
    std::memcpy(out, &head, sizeof head);
    CorePart c;
    std::memset(&c, 0, sizeof c);
    c.frames = core.frames;
    c.queue_len = core.queue_len;
    std::memcpy(c.down, core.m.input.down, sizeof c.down);
    for (uint32_t i = 0; i < core.queue_len; i++) c.queue[i] = core.queue[(core.queue_head + i) & (QUEUE_SIZE - 1)];
    std::memcpy(out + AT_CORE, &c, sizeof c);
    save_state(core.m, out + AT_MACHINE, state_size(core.m));
}

// Empty when the core's part holds what a running core can; otherwise
// what does not.
const char* check_core_part(const CorePart& c) {
    if (c.queue_len > LEAD_SAMPLES) return "more samples waiting than a frame leaves";
    for (uint32_t i = 0; i < c.queue_len; i++)
        if (c.queue[i] % SAMPLE_STEP != 0 || c.queue[i] > MAX_SAMPLE) return "a sample no sound makes";
    for (int k = 0; k < INPUT_KEYS; k++)
        if (c.down[k] > (RETRO_KEYS[k] ? 1 : 0)) return "a key held that no input holds";
    return "";
}

// Loads the state, or leaves everything as it is and says why not in `why`.
bool read_state(const uint8_t* in, size_t size, char* why, size_t why_size) {
    auto refuse = [&](const char* reason, const char* detail) {
        if (detail) {
            std::snprintf(why, why_size, "%s (%s)", reason, detail);
        } else {
            std::snprintf(why, why_size, "%s", reason);
        }
        return false;
    };
    if (size != state_bytes()) return refuse("a state of another size", nullptr);
    if (!in) return refuse("no state given", nullptr);
    StateHead head;
    std::memcpy(&head, in, sizeof head);
    if (std::memcmp(head.magic, STATE_MAGIC, sizeof STATE_MAGIC) != 0) return refuse("not a state of this core", nullptr);
    if (head.version != STATE_VERSION) return refuse("a state of another format version", nullptr);
    if (head.identity != core.identity) return refuse("a state made with another BIOS or cartridge", nullptr);
    CorePart c;
    std::memcpy(&c, in + AT_CORE, sizeof c);
    const char* bad = check_core_part(c);
    if (*bad) return refuse("a damaged state", bad);
    const StateLoad r = load_state(core.m, in + AT_MACHINE, size - AT_MACHINE);
    if (!r.ok) return refuse(r.impossible ? "a damaged state" : "a state the machine cannot read", r.why);

    // The machine is loaded: the core's part cannot fail.
    core.frames = c.frames;
    core.queue_head = 0;
    core.queue_len = c.queue_len;
    std::memcpy(core.queue, c.queue, c.queue_len);
    std::memcpy(core.m.input.down, c.down, sizeof c.down);
    // A state is taken between frames, never of a stopped machine's run.
    core.stopped = false;
    core.stop_logged = false;
    // The state's picture goes out at the next frame start, or, should the
    // machine run away before it, with the next frame: not made here, where
    // rewind and run-ahead load a state every frame.
    core.picture_due = true;
    return true;
}

// --- loading ---------------------------------------------------------------------------

bool load_bios_from(const char* dir) {
    if (!dir || !*dir) return false;
    const std::string path = std::string(dir) + "/" + BIOS_FILE;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    uint8_t bytes[BIOS_SIZE];
    const size_t got = std::fread(bytes, 1, sizeof bytes, f);  // a short BIOS leaves the rest zero, as the program's
    const bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (failed) {
        log_line(RETRO_LOG_WARN, "Could not read the BIOS %s", path.c_str());
        return false;
    }
    load_bios(core.m, bytes, got);
    log_line(RETRO_LOG_INFO, "BIOS: %s", path.c_str());
    return true;
}

}  // namespace

// --- the entry points ----------------------------------------------------------------

RETRO_API unsigned retro_api_version(void) { return RETRO_API_VERSION; }

RETRO_API void retro_set_environment(retro_environment_t cb) {
    fe.environment = cb;
    static const retro_variable variables[] = {
        {OPTION_SCANLINES, "Scanlines (640 x 480); off|on"},
        {nullptr, nullptr},
    };
    cb(RETRO_ENVIRONMENT_SET_VARIABLES, const_cast<retro_variable*>(variables));
    static const retro_controller_description pads[] = {
        {"Joypad", RETRO_DEVICE_JOYPAD},
        {"None", RETRO_DEVICE_NONE},
    };
    static const retro_controller_info ports[] = {
        {pads, 2},
        {pads, 2},
        {nullptr, 0},
    };
    cb(RETRO_ENVIRONMENT_SET_CONTROLLER_INFO, const_cast<retro_controller_info*>(ports));
    bool no_game = false;
    cb(RETRO_ENVIRONMENT_SET_SUPPORT_NO_GAME, &no_game);
}

RETRO_API void retro_set_video_refresh(retro_video_refresh_t cb) { fe.video = cb; }
RETRO_API void retro_set_audio_sample(retro_audio_sample_t cb) { fe.audio_sample = cb; }
RETRO_API void retro_set_audio_sample_batch(retro_audio_sample_batch_t cb) { fe.audio_batch = cb; }
RETRO_API void retro_set_input_poll(retro_input_poll_t cb) { fe.input_poll = cb; }
RETRO_API void retro_set_input_state(retro_input_state_t cb) { fe.input_state = cb; }

RETRO_API void retro_init(void) {
    retro_log_callback log{};
    fe.log = fe.environment && fe.environment(RETRO_ENVIRONMENT_GET_LOG_INTERFACE, &log) ? log.log : nullptr;
    core.loaded = false;
    core.cheat_logged = false;
    core.scanlines = false;
    core.pad_on[0] = core.pad_on[1] = true;
    palette_xrgb(core.palette);
    clear_picture();
}

RETRO_API void retro_deinit(void) { core.loaded = false; }

RETRO_API void retro_get_system_info(retro_system_info* info) {
    std::memset(info, 0, sizeof *info);
    info->library_name = "Zorvic";
    info->library_version = ZORVIC_VERSION;
    info->valid_extensions = "bin";
    info->need_fullpath = false;
    info->block_extract = false;
}

RETRO_API void retro_get_system_av_info(retro_system_av_info* info) {
    std::memset(info, 0, sizeof *info);
    info->geometry.base_width = static_cast<unsigned>(present_width(core.scanlines));
    info->geometry.base_height = static_cast<unsigned>(present_height(core.scanlines));
    info->geometry.max_width = SCANLINE_W;
    info->geometry.max_height = SCANLINE_H;
    info->geometry.aspect_ratio =
        static_cast<float>(info->geometry.base_width) / static_cast<float>(info->geometry.base_height);
    info->timing.fps = FRAMES_PER_SECOND;
    info->timing.sample_rate = SOUND_RATE;
}

RETRO_API void retro_set_controller_port_device(unsigned port, unsigned device) {
    if (port < 2) core.pad_on[port] = device == RETRO_DEVICE_JOYPAD;
}

RETRO_API void retro_reset(void) {
    if (core.loaded) start_machine();
}

RETRO_API void retro_run(void) {
    bool changed = false;
    if (fe.environment && fe.environment(RETRO_ENVIRONMENT_GET_VARIABLE_UPDATE, &changed) && changed)
        read_options(true);
    if (!core.loaded) return;
    core.frames++;
    if (!core.stopped) {
        Machine& m = core.m;
        core.frame_over = false;
        m.key_done = 0;
        m.run_end = RunEnd::Host;
        run_frames(m, 0);
        if (!core.frame_over) {
            // The machine stopped itself: only a runaway can (no hot key
            // reaches it). The last picture stays.
            core.stopped = true;
            m.key_done = 0;
            m.key_debug = 0;
            if (!core.stop_logged) {
                // The program's own stop line (resume.h), then what the core does.
                const RunawayNote& note = m.runaway_note;
                log_line(RETRO_LOG_ERROR,
                         "Stopped: the program counter reached %x, past the cartridge's end (last instruction at "
                         "%x); the machine stays stopped until a reset or another load",
                         static_cast<unsigned>(note.pc), static_cast<unsigned>(note.last));
                m.runaway_note.pending = false;
                core.stop_logged = true;
            }
        }
    }
    // A frame that read no key still polls: the frontend expects it.
    if (core.input_due) {
        read_input(core.m.input);
        core.input_due = false;
    }
    if (core.picture_due) {
        show(core.m);
        core.picture_due = false;
    }
    if (fe.video) {
        fe.video(core.picture, static_cast<unsigned>(present_width(core.scanlines)),
                 static_cast<unsigned>(present_height(core.scanlines)),
                 static_cast<size_t>(present_width(core.scanlines)) * sizeof(uint32_t));
    }
    hand_over_sound();
}

RETRO_API size_t retro_serialize_size(void) { return state_bytes(); }

RETRO_API bool retro_serialize(void* data, size_t size) {
    if (!core.loaded || !data || size < state_bytes()) return false;
    write_state(static_cast<uint8_t*>(data));
    return true;
}

RETRO_API bool retro_unserialize(const void* data, size_t size) {
    if (!core.loaded) return false;
    char why[160];
    if (!read_state(static_cast<const uint8_t*>(data), size, why, sizeof why)) {
        log_line(RETRO_LOG_WARN, "Could not load the state: %s; the game goes on unchanged", why);
        return false;
    }
    return true;
}

RETRO_API void retro_cheat_reset(void) {}

RETRO_API void retro_cheat_set(unsigned, bool, const char*) {
    if (core.cheat_logged) return;
    log_line(RETRO_LOG_WARN, "Cheats are not supported: no code is applied");
    core.cheat_logged = true;
}

RETRO_API bool retro_load_game(const retro_game_info* game) {
    core.loaded = false;
    if (!game || !game->data || game->size == 0) {
        log_line(RETRO_LOG_ERROR, "No cartridge: the content is %s", !game ? "missing" : "empty or unreadable");
        return false;
    }
    const char* name = game->path ? game->path : "the cartridge";
    if (game->size > 4 * CART_BANK_SIZE || load_cart(core.m, static_cast<const uint8_t*>(game->data), game->size) != LoadResult::Ok) {
        log_line(RETRO_LOG_ERROR,
                 "%s: unsupported (%llu bytes; a cartridge image is at most 2048 bytes, or exactly 4096 or 8192)",
                 name, static_cast<unsigned long long>(game->size));
        return false;
    }
    retro_pixel_format format = RETRO_PIXEL_FORMAT_XRGB8888;
    if (!fe.environment || !fe.environment(RETRO_ENVIRONMENT_SET_PIXEL_FORMAT, &format)) {
        log_line(RETRO_LOG_ERROR, "The frontend cannot show XRGB8888 pictures");
        return false;
    }
    const char* system_dir = nullptr;
    if (!fe.environment(RETRO_ENVIRONMENT_GET_SYSTEM_DIRECTORY, &system_dir)) system_dir = nullptr;
    if (!load_bios_from(system_dir)) {
        load_bios(core.m, zorvic_open_bios, BIOS_SIZE);
        log_line(RETRO_LOG_INFO, "BIOS: the built-in open BIOS (no %s in %s)", BIOS_FILE,
                 system_dir ? system_dir : "the frontend's system directory, which it did not name");
    }
    log_line(RETRO_LOG_INFO, "Loading: %s Size: %s", name, cart_size_name(core.m));
    core.identity = images_identity(core.m.rom);

    static const retro_input_descriptor descriptors[] = {
        {0, RETRO_DEVICE_JOYPAD, 0, RETRO_DEVICE_ID_JOYPAD_UP, "Controller 1 up"},
        {0, RETRO_DEVICE_JOYPAD, 0, RETRO_DEVICE_ID_JOYPAD_DOWN, "Controller 1 down"},
        {0, RETRO_DEVICE_JOYPAD, 0, RETRO_DEVICE_ID_JOYPAD_LEFT, "Controller 1 left"},
        {0, RETRO_DEVICE_JOYPAD, 0, RETRO_DEVICE_ID_JOYPAD_RIGHT, "Controller 1 right"},
        {0, RETRO_DEVICE_JOYPAD, 0, RETRO_DEVICE_ID_JOYPAD_B, "Controller 1 fire"},
        {1, RETRO_DEVICE_JOYPAD, 0, RETRO_DEVICE_ID_JOYPAD_UP, "Controller 2 up"},
        {1, RETRO_DEVICE_JOYPAD, 0, RETRO_DEVICE_ID_JOYPAD_DOWN, "Controller 2 down"},
        {1, RETRO_DEVICE_JOYPAD, 0, RETRO_DEVICE_ID_JOYPAD_LEFT, "Controller 2 left"},
        {1, RETRO_DEVICE_JOYPAD, 0, RETRO_DEVICE_ID_JOYPAD_RIGHT, "Controller 2 right"},
        {1, RETRO_DEVICE_JOYPAD, 0, RETRO_DEVICE_ID_JOYPAD_B, "Controller 2 fire"},
        {0, 0, 0, 0, nullptr},
    };
    fe.environment(RETRO_ENVIRONMENT_SET_INPUT_DESCRIPTORS, const_cast<retro_input_descriptor*>(descriptors));

    // Internal RAM in an address space of its own ("I"), the external RAM
    // as the system's main RAM.
    retro_memory_descriptor areas[2] = {};
    areas[0].flags = RETRO_MEMDESC_SYSTEM_RAM;
    areas[0].ptr = core.m.bus.extRAM;
    areas[0].len = sizeof core.m.bus.extRAM;
    areas[0].addrspace = "X";
    areas[1].ptr = core.m.cpu.intRAM;
    areas[1].len = sizeof core.m.cpu.intRAM;
    areas[1].addrspace = "I";
    retro_memory_map map{areas, 2};
    fe.environment(RETRO_ENVIRONMENT_SET_MEMORY_MAPS, &map);

    core.m.host = Host{};
    core.m.host.poll_input = poll;
    core.m.host.sound_buffer = sound_buffer;
    core.m.host.sound_done = sound_done;
    core.m.host.sound_by_clock = true;
    core.m.host.frame_start = frame_start;
    core.loaded = true;
    read_options(false);
    start_machine();
    return true;
}

RETRO_API bool retro_load_game_special(unsigned, const retro_game_info*, size_t) { return false; }

RETRO_API void retro_unload_game(void) {
    core.loaded = false;
    core.stopped = false;
}

RETRO_API unsigned retro_get_region(void) { return RETRO_REGION_NTSC; }

RETRO_API void* retro_get_memory_data(unsigned id) {
    return id == RETRO_MEMORY_SYSTEM_RAM && core.loaded ? core.m.bus.extRAM : nullptr;
}

RETRO_API size_t retro_get_memory_size(unsigned id) {
    return id == RETRO_MEMORY_SYSTEM_RAM && core.loaded ? sizeof core.m.bus.extRAM : 0;
}
