// The test frontend: one core open at a time, its callbacks answered from
// the Frontend value that opened it.
#include "frontend.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

// libretro callbacks carry no user pointer, so the functions below reach their Frontend through
// this one variable. They store the core's pictures, samples and log lines there and answer its
// questions from the fields a test has set. It has to point at the open Frontend for as long as
// the core can call back.
Frontend* current;  // the frontend whose core is open

void on_log(retro_log_level, const char* fmt, ...) {
    char text[1024];
    va_list args;
    va_start(args, fmt);
    // Cuts a message at 1023 characters plus the terminator, so a test cannot look for text beyond
    // that.
    std::vsnprintf(text, sizeof text, fmt, args);
    va_end(args);
    std::string line(text);
    while (!line.empty() && line.back() == '\n') line.pop_back();
    current->log.push_back(line);
}

bool on_environment(unsigned cmd, void* data) {
    Frontend& f = *current;
    switch (cmd) {
        case RETRO_ENVIRONMENT_GET_LOG_INTERFACE:
            static_cast<retro_log_callback*>(data)->log = on_log;
            return true;
        case RETRO_ENVIRONMENT_GET_SYSTEM_DIRECTORY:
            *static_cast<const char**>(data) = f.system_dir.empty() ? nullptr : f.system_dir.c_str();
            // With no directory named, the core gets a null pointer as well as false.
            return !f.system_dir.empty();
        case RETRO_ENVIRONMENT_SET_PIXEL_FORMAT:
            // on_video copies four bytes for each pixel into uint32_t values, so a 16-bit format
            // has to be refused here.
            return *static_cast<retro_pixel_format*>(data) == RETRO_PIXEL_FORMAT_XRGB8888;
        case RETRO_ENVIRONMENT_GET_VARIABLE: {
            auto* v = static_cast<retro_variable*>(data);
            if (std::strcmp(v->key, "zorvic_scanlines") != 0) return false;
            // Points into the Frontend's own string: assigning to scanlines may move its text, so
            // the core has to ask again after a change.
            v->value = f.scanlines.c_str();
            return true;
        }
        case RETRO_ENVIRONMENT_GET_VARIABLE_UPDATE:
            *static_cast<bool*>(data) = f.option_changed;
            // Cleared once read, so one change is reported once; the next request still returns
            // true but finds false in data.
            f.option_changed = false;
            return true;
        case RETRO_ENVIRONMENT_SET_GEOMETRY:
            f.geometry = *static_cast<const retro_game_geometry*>(data);
            return true;
        case RETRO_ENVIRONMENT_SET_MEMORY_MAPS: {
            const auto* map = static_cast<const retro_memory_map*>(data);
            // The descriptors are copied, the memory they describe is not: each ptr still leads
            // into the core, so a read through it sees the present contents.
            f.memory.assign(map->descriptors, map->descriptors + map->num_descriptors);
            return true;
        }
        case RETRO_ENVIRONMENT_SET_VARIABLES:
        case RETRO_ENVIRONMENT_SET_CONTROLLER_INFO:
        case RETRO_ENVIRONMENT_SET_INPUT_DESCRIPTORS:
        case RETRO_ENVIRONMENT_SET_SUPPORT_NO_GAME:
            return true;
        default:
            return false;
    }
}

void on_video(const void* data, unsigned width, unsigned height, size_t pitch) {
    Frontend& f = *current;
    // Counted before the null check, so duplicate frames count too.
    f.frames_shown++;
    if (!data) return;  // a duplicate frame: the last picture stays
    f.width = width;
    f.height = height;
    f.picture.resize(static_cast<size_t>(width) * height);
    // pitch counts bytes and may exceed width * 4, so the rows are copied one by one and picture
    // ends up without padding.
    for (unsigned y = 0; y < height; y++)
        std::memcpy(&f.picture[y * width], static_cast<const uint8_t*>(data) + y * pitch, width * 4);
}

void on_sample(int16_t left, int16_t right) {
    current->samples.push_back(left);
    current->samples.push_back(right);
}

size_t on_batch(const int16_t* data, size_t frames) {
    // A frame here is a left and right pair: 333 frames append 666 values.
    current->samples.insert(current->samples.end(), data, data + 2 * frames);
    return frames;
}

void on_poll() {}

int16_t on_state(unsigned port, unsigned device, unsigned, unsigned id) {
    const Frontend& f = *current;
    // One bit for each button id: RETRO_DEVICE_ID_JOYPAD_UP is 4, so pads[0] = 0x10 answers 1 for
    // it and 0 for the other buttons.
    if (device == RETRO_DEVICE_JOYPAD && port < 2) return (f.pads[port] >> id) & 1;
    if (device == RETRO_DEVICE_KEYBOARD) return std::count(f.keys.begin(), f.keys.end(), id) > 0;
    return 0;
}

template <class Fn> bool find(void* handle, const char* name, Fn& fn, std::string& error) {
    fn = reinterpret_cast<Fn>(dlsym(handle, name));
    if (!fn) error += std::string(error.empty() ? "" : ", ") + name;
    return fn != nullptr;
}

}  // namespace

bool Frontend::open(const std::string& path, std::string& error) {
    handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        error = dlerror();
        return false;
    }
    error.clear();
    bool ok = true;
// find stands before the &&, so it runs even after an earlier failure and error ends up listing
// every absent name.
#define ENTRY(field, name) ok = find(handle, name, field, error) && ok
    ENTRY(api_version, "retro_api_version");
    ENTRY(set_environment, "retro_set_environment");
    ENTRY(set_video_refresh, "retro_set_video_refresh");
    ENTRY(set_audio_sample, "retro_set_audio_sample");
    ENTRY(set_audio_sample_batch, "retro_set_audio_sample_batch");
    ENTRY(set_input_poll, "retro_set_input_poll");
    ENTRY(set_input_state, "retro_set_input_state");
    ENTRY(init, "retro_init");
    ENTRY(deinit, "retro_deinit");
    ENTRY(get_system_info, "retro_get_system_info");
    ENTRY(get_system_av_info, "retro_get_system_av_info");
    ENTRY(set_controller_port_device, "retro_set_controller_port_device");
    ENTRY(reset, "retro_reset");
    ENTRY(run, "retro_run");
    ENTRY(serialize_size, "retro_serialize_size");
    ENTRY(serialize, "retro_serialize");
    ENTRY(unserialize, "retro_unserialize");
    ENTRY(cheat_reset, "retro_cheat_reset");
    ENTRY(cheat_set, "retro_cheat_set");
    ENTRY(load_game, "retro_load_game");
    ENTRY(load_game_special, "retro_load_game_special");
    ENTRY(unload_game, "retro_unload_game");
    ENTRY(get_region, "retro_get_region");
    ENTRY(get_memory_data, "retro_get_memory_data");
    ENTRY(get_memory_size, "retro_get_memory_size");
#undef ENTRY
    if (!ok) {
        error = "missing entry points: " + error;
        dlclose(handle);
        handle = nullptr;
        return false;
    }
    // Set before the first call into the core, which may call on_environment from within
    // set_environment already.
    current = this;
    set_environment(on_environment);
    set_video_refresh(on_video);
    set_audio_sample(on_sample);
    set_audio_sample_batch(on_batch);
    set_input_poll(on_poll);
    set_input_state(on_state);
    init();
    return true;
}

void Frontend::close() {
    if (!handle) return;
    // deinit needs the library still mapped, and current still set in case the core logs on its
    // way out.
    deinit();
    dlclose(handle);
    handle = nullptr;
    current = nullptr;
}

bool Frontend::load(const std::vector<uint8_t>& cart, const char* path) {
    retro_game_info game{path, cart.data(), cart.size(), nullptr};
    return load_game(&game);
}

// Counts lines, not occurrences: a line holding the text twice adds one.
int Frontend::logged(const std::string& text) const {
    return static_cast<int>(std::count_if(log.begin(), log.end(),
                                          [&](const std::string& l) { return l.find(text) != std::string::npos; }));
}
