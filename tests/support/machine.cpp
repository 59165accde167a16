/*
 * Puts the global machine into a fixed start state and lets tests feed and observe it, through ROM
 * images, captured output, a scripted debugger and small file helpers. A program must be loaded
 * after reset_machine, because the reset zeroes the ROM images. run_debugger goes through
 * capture_stdout, and text_of through read_file.
 */
#include "machine.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "cpu.h"
#include "debug.h"
#include "main.h"
#include "vdc.h"
#include "vmachine.h"

void reset_machine() {
    std::memset(rom1, 0, sizeof rom1);
    std::memset(rom2, 0, sizeof rom2);
    std::memset(rom3, 0, sizeof rom3);
    std::memset(rom4, 0, sizeof rom4);
    rom = rom1;
    app_data = default_settings();
    app_data.bank = 1;
    app_data.debug_mode = 1;
    app_data.limit = 0;
    app_data.sound_en = 0;
    // The buffers outlive a reset: they are made on the first call and kept by later ones.
    if (!vscreen) init_display();
    key_done = 0;
    key_debug = 0;
    // The machine never resets its frame count; every test starts from frame 0
    // so that what it prints does not depend on the tests run before it.
    frame = 0;
    init_cpu();
    init_system();
    runaway_note = RunawayNote{};  // no runaway yet; the first one is noted
    rearm_runaway_note();
}

void load_program(const std::vector<uint8_t>& bytes, uint16_t at) {
    for (uint8_t* image : {rom1, rom2, rom3, rom4}) {
        // Bytes that would land at or past ROM_IMAGE_SIZE are dropped, so a program that is too
        // long loses its tail and cannot overrun the image.
        for (size_t i = 0; i < bytes.size() && at + i < ROM_IMAGE_SIZE; i++) image[at + i] = bytes[i];
    }
    rom = rom1;
    app_data.bank = 1;
}

std::string capture_stdout(const std::function<void()>& fn) {
    // Text still buffered from before the call must leave first, or it would be counted as output
    // of fn.
    std::fflush(stdout);
    testing::internal::CaptureStdout();
    fn();
    std::fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

std::string run_debugger(const std::string& script) {
    char path[] = "/tmp/zorvic-script-XXXXXX";
    const int fd = mkstemp(path);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(write(fd, script.data(), script.size()), static_cast<ssize_t>(script.size()));
    close(fd);
    EXPECT_NE(std::freopen(path, "r", stdin), nullptr);
    std::string out = capture_stdout(debug);
    unlink(path);
    return out;
}

std::string rom_path(const std::string& name) {
    const char* dir = std::getenv("ZORVIC_ROMS");
    return std::string(dir ? dir : "roms") + "/" + name;
}

std::vector<uint8_t> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool write_text_file(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
    // The flush comes before the result is read, since a write error may show only when the
    // buffered text reaches the file.
    return static_cast<bool>(out.flush());
}

std::string text_of(const std::string& path) {
    const std::vector<uint8_t> b = read_file(path);
    return std::string(b.begin(), b.end());
}

FileSizeLimit::FileSizeLimit(long bytes) {
    // Going past the limit raises SIGXFSZ, which ends the process by default, so the signal is
    // ignored before the limit is lowered.
    old_handler_ = signal(SIGXFSZ, SIG_IGN);
    rlimit r{};
    getrlimit(RLIMIT_FSIZE, &r);
    old_soft_ = r.rlim_cur;
    r.rlim_cur = static_cast<rlim_t>(bytes);
    setrlimit(RLIMIT_FSIZE, &r);
}

FileSizeLimit::~FileSizeLimit() {
    rlimit r{};
    getrlimit(RLIMIT_FSIZE, &r);
    r.rlim_cur = old_soft_;
    setrlimit(RLIMIT_FSIZE, &r);
    signal(SIGXFSZ, old_handler_);
}
