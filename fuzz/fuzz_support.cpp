#include "fuzz_support.h"

#include <allegro.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "cpu.h"
#include "keyboard.h"
#include "main.h"
#include "vdc.h"
#include "vmachine.h"

namespace {

std::string scratch;
std::vector<std::string> scratch_files;

void remove_scratch() {
    for (const std::string& f : scratch_files) unlink(f.c_str());
    if (!scratch.empty()) rmdir(scratch.c_str());
}

}  // namespace

void fuzz_start_headless() {
    static bool started = false;
    if (started) return;
    started = true;
    if (install_allegro(SYSTEM_NONE, &errno, atexit) != 0) {
        std::fprintf(stderr, "could not start the library headless\n");
        std::abort();
    }
    set_color_depth(8);
    screen = create_bitmap(640, 480);
    if (!screen) {
        std::fprintf(stderr, "could not create the memory screen\n");
        std::abort();
    }
    clear_to_color(screen, 0);
    if (!std::freopen("/dev/null", "w", stdout)) std::abort();
}

const std::string& fuzz_scratch_dir() {
    if (scratch.empty()) {
        const char* tmp = std::getenv("TMPDIR");
        std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/zorvic-fuzz.XXXXXX";
        std::vector<char> buf(templ.begin(), templ.end());
        buf.push_back('\0');
        if (!mkdtemp(buf.data())) {
            std::perror("mkdtemp");
            std::abort();
        }
        scratch = buf.data();
        std::atexit(remove_scratch);
    }
    return scratch;
}

std::string fuzz_write_scratch(const char* name, const uint8_t* data, size_t size) {
    const std::string path = fuzz_scratch_dir() + "/" + name;
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) {
        std::perror(path.c_str());
        std::abort();
    }
    if (size && std::fwrite(data, 1, size, f) != size) std::abort();
    std::fclose(f);
    bool known = false;
    for (const std::string& s : scratch_files) known = known || s == path;
    if (!known) scratch_files.push_back(path);
    return path;
}

void fuzz_quiet_settings() {
    app_data = default_settings();
    app_data.debug_mode = 1;
    app_data.limit = 0;
    app_data.sound_en = 0;
}

void fuzz_reset_machine() {
    // In debug mode init_display only makes the buffers: no window, no
    // keyboard handler.
    const int32_t debug_mode = app_data.debug_mode;
    app_data.debug_mode = 1;
    if (!vscreen || !col) init_display();
    app_data.debug_mode = debug_mode;
    for (int i = 0; i < KEY_MAX; i++) key[i] = 0;
    key_done = 0;
    key_debug = 0;
    init_cpu();
    init_system();
}
