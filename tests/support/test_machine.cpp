/*
 * Puts the single global machine and the program's settings into a fixed start state, and gives
 * tests ways to load code, drive the debugger, capture output and handle files. Both loaders rely
 * on reset_machine: load_cartridge calls it itself, while a test using load_program must reset
 * first, since the reset clears the ROM images. Settings kept both in app_data and in the machine,
 * such as the bank, are set together here.
 */
#include "test_machine.h"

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
#include "display.h"
#include "host.h"
#include "main.h"
#include "vdc.h"
#include "vmachine.h"

void reset_machine() {
    std::memset(machine.rom.rom1, 0, sizeof machine.rom.rom1);
    std::memset(machine.rom.rom2, 0, sizeof machine.rom.rom2);
    std::memset(machine.rom.rom3, 0, sizeof machine.rom.rom3);
    std::memset(machine.rom.rom4, 0, sizeof machine.rom.rom4);
    machine.rom.rom = machine.rom.rom1;
    app_data = default_settings();
    app_data.bank = 1;
    app_data.debug_mode = 1;
    app_data.limit = 0;
    app_data.sound_en = 0;
    machine.rom.bank = 1;
    // The stick modes are copied from app_data, so this must follow the assignment of the default
    // settings.
    machine.input.stick1_mode = app_data.stick1_mode;
    machine.input.stick2_mode = app_data.stick2_mode;
    machine.host = window_host();
    create_cmap();
    machine.key_done = 0;
    machine.key_debug = 0;
    // The machine never resets its frame count; every test starts from frame 0
    // so that what it prints does not depend on the tests run before it.
    machine.bus.frame = 0;
    init_cpu(machine);
    init_system(machine);
    machine.runaway_note = RunawayNote{};  // no runaway yet; the first one is noted
}

void load_cartridge(const std::string& name) {
    reset_machine();
    char cwd[4096];
    // A failed ASSERT leaves only this function, not the test that called it; the caller goes on
    // with whatever was loaded so far.
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(chdir(rom_path("").c_str()), 0) << rom_path("");
    // The capture is used only to keep the loaders' messages out of the test output; its result is
    // dropped.
    capture_stdout([&] {
        load_bios();
        load_cart(name.c_str());
    });
    ASSERT_EQ(chdir(cwd), 0);
    power_on(machine);  // nothing left over from the tests before
}

void load_program(const std::vector<uint8_t>& bytes, uint16_t at) {
    for (uint8_t* image : {machine.rom.rom1, machine.rom.rom2, machine.rom.rom3, machine.rom.rom4}) {
        // The same bytes go into all four images, so the program is there whichever bank is
        // selected; what would pass ROM_IMAGE_SIZE is cut off.
        for (size_t i = 0; i < bytes.size() && at + i < ROM_IMAGE_SIZE; i++) image[at + i] = bytes[i];
    }
    machine.rom.rom = machine.rom.rom1;
    machine.rom.bank = 1;
    app_data.bank = 1;
}

std::string capture_stdout(const std::function<void()>& fn) {
    std::fflush(stdout);
    testing::internal::CaptureStdout();
    fn();
    std::fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

std::string run_debugger(const std::string& script) {
    char path[] = "/tmp/zorvic-script-XXXXXX";
    // mkstemp writes the final name over the X's, which is why path is a writable array and not a
    // pointer to a literal.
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
    return static_cast<bool>(out.flush());
}

std::string text_of(const std::string& path) {
    const std::vector<uint8_t> b = read_file(path);
    return std::string(b.begin(), b.end());
}

FileSizeLimit::FileSizeLimit(long bytes) {
    old_handler_ = signal(SIGXFSZ, SIG_IGN);
    rlimit r{};
    getrlimit(RLIMIT_FSIZE, &r);
    old_soft_ = r.rlim_cur;
    // Only the soft limit is lowered. The hard limit stays, so the destructor may raise the soft
    // one again without privileges.
    r.rlim_cur = static_cast<rlim_t>(bytes);
    setrlimit(RLIMIT_FSIZE, &r);
}

FileSizeLimit::~FileSizeLimit() {
    rlimit r{};
    getrlimit(RLIMIT_FSIZE, &r);
    // The limit goes back before the signal handler does, so no write can meet the low limit with
    // the old handler in place.
    r.rlim_cur = old_soft_;
    setrlimit(RLIMIT_FSIZE, &r);
    signal(SIGXFSZ, old_handler_);
}
