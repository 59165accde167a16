// A small libretro frontend for the tests and the benchmark: loads a core
// with dlopen and runs it frame by frame with scripted input, keeping the
// last picture, every sample and every log line.
#pragma once

#include <libretro.h>

#include <cstdint>
#include <string>
#include <vector>

struct Frontend {
    // The core's entry points.
    unsigned (*api_version)();
    void (*set_environment)(retro_environment_t);
    void (*set_video_refresh)(retro_video_refresh_t);
    void (*set_audio_sample)(retro_audio_sample_t);
    void (*set_audio_sample_batch)(retro_audio_sample_batch_t);
    void (*set_input_poll)(retro_input_poll_t);
    void (*set_input_state)(retro_input_state_t);
    void (*init)();
    void (*deinit)();
    void (*get_system_info)(retro_system_info*);
    void (*get_system_av_info)(retro_system_av_info*);
    void (*set_controller_port_device)(unsigned, unsigned);
    void (*reset)();
    void (*run)();
    size_t (*serialize_size)();
    bool (*serialize)(void*, size_t);
    bool (*unserialize)(const void*, size_t);
    void (*cheat_reset)();
    void (*cheat_set)(unsigned, bool, const char*);
    bool (*load_game)(const retro_game_info*);
    bool (*load_game_special)(unsigned, const retro_game_info*, size_t);
    void (*unload_game)();
    unsigned (*get_region)();
    void* (*get_memory_data)(unsigned);
    size_t (*get_memory_size)(unsigned);

    // What the frontend offers.
    std::string system_dir;       // empty: none named
    std::string scanlines = "off";
    bool option_changed = false;  // answered once to the next GET_VARIABLE_UPDATE
    uint16_t pads[2] = {};        // joypad buttons held, bit RETRO_DEVICE_ID_JOYPAD_*
    std::vector<unsigned> keys;   // RETROK_* held

    // What the core gave.
    std::vector<uint32_t> picture;  // the last frame, width * height
    unsigned width = 0, height = 0;
    int frames_shown = 0;
    std::vector<int16_t> samples;   // interleaved stereo
    std::vector<std::string> log;
    retro_game_geometry geometry{};  // the last geometry announced
    std::vector<retro_memory_descriptor> memory;  // copied, as the call's data lasts only the call

    // Opens the core and calls retro_set_* and retro_init; false (with the
    // reason in `error`) when it cannot.
    bool open(const std::string& path, std::string& error);
    void close();  // retro_deinit and dlclose
    bool load(const std::vector<uint8_t>& cart, const char* path = "cart.bin");
    // The log lines containing `text`.
    int logged(const std::string& text) const;

    void* handle = nullptr;
};
