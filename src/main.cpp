// Front end: the command line, start-up order, ROM images and the bank rule.
#include "main.h"

#include <allegro.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "audio_out.h"
#include "debug.h"
#include "display.h"
#include "headless.h"
#include "host.h"
#include "host_input.h"
#include "limiter.h"
#include "process.h"
#include "savestate.h"
#include "symbols.h"
#include "in_file.h"
#include "vmachine.h"
#include "window.h"

AppData app_data;
std::optional<std::string> symbol_file;

Machine machine;
std::string bios_path = BIOS_FILE_NAME;

namespace {

// Opens an image file for reading, refusing anything that is not a regular
// file: a FIFO would block for ever and a directory has no bytes.
FILE* open_image(const char* path) {
    std::string why;
    const int fd = open_regular(path, why);
    if (fd < 0) return nullptr;
    FILE* f = fdopen(fd, "rb");
    if (!f) close(fd);
    return f;
}

// Every option name the program reads: parse_args's and the window's
// (parse_window_options). A new option goes in here too, or -headless
// refuses it as unknown.
constexpr const char* OPTION_NAMES[] = {
    "-scanlines", "-nolimit", "-nosound", "-debug", "-s1",    "-s2",    "-bios",   "-sym",  "-headless",
    "-limit",     "-frames",  "-png",     "-wav",   "-input", "-scale", "-fullscreen",
};

bool known_option(const std::string& name) {
    for (const char* known : OPTION_NAMES)
        if (name == known) return true;
    return false;
}

}  // namespace

bool scan_number(const char* s, int base, int32_t& out) {
    if (!s) return false;
    while (std::isspace(static_cast<unsigned char>(*s))) s++;
    bool negative = false;
    if (*s == '+' || *s == '-') negative = (*s++ == '-');
    if (base == 16 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        // "0x" with no hex digit after it still reads the 0.
        if (!std::isxdigit(static_cast<unsigned char>(s[2]))) {
            out = 0;
            return true;
        }
        s += 2;
    }
    uint32_t value = 0;
    int digits = 0;
    for (;; s++, digits++) {
        const unsigned char c = static_cast<unsigned char>(*s);
        int d;
        if (std::isdigit(c)) {
            d = c - '0';
        } else if (base == 16 && std::isxdigit(c)) {
            d = std::tolower(c) - 'a' + 10;
        } else {
            break;
        }
        value = value * static_cast<uint32_t>(base) + static_cast<uint32_t>(d);
    }
    if (digits == 0) return false;
    out = static_cast<int32_t>(negative ? 0u - value : value);
    return true;
}

void end_process(int status) {
    // A file not completed outranks a run that stopped (status 2).
    if (!finish_exit_tasks()) status = 1;
    // Every message went to standard output; a script must learn when they
    // were lost (a full device, a closed pipe end).
    if ((std::fflush(stdout) != 0 || std::ferror(stdout)) && status != 1) {
        const int why = standard_output_error();
        std::fprintf(stderr, "Could not write to standard output: %s\n", why ? std::strerror(why) : "write error");
        status = 1;
    }
    if (const int sig = pending_signal()) status = 128 + sig;
    std::exit(status);
}

int32_t filesize(FILE* f) {
    long here = std::ftell(f);
    std::fseek(f, 0, SEEK_END);
    long size = std::ftell(f);
    std::fseek(f, here, SEEK_SET);
    if (size < 0) return 0;
    // A file past 2 GB must not wrap into a size that looks loadable.
    return size > INT32_MAX ? INT32_MAX : static_cast<int32_t>(size);
}

void load_bios() {
    FILE* f = open_image(bios_path.c_str());
    if (!f) {
        std::printf("Error loading bios rom %s\n", bios_path.c_str());
        end_process(1);
    }
    uint8_t bytes[BIOS_SIZE];
    const size_t got = std::fread(bytes, 1, sizeof bytes, f);  // a short BIOS leaves the rest of its area zero
    std::fclose(f);
    load_bios(machine, bytes, got);
    std::printf("Bios ROM loaded ok\n");
}

void load_cart(const char* path) {
    FILE* f = open_image(path);
    if (!f) {
        std::printf("Error loading %s\n", path);
        end_process(1);
    }
    std::printf("Loading: %s Size: ", path);
    const int32_t size = filesize(f);
    // A short read leaves zeros, as the console's blank ROM would; the size
    // class is the file's.
    uint8_t bytes[4 * CART_BANK_SIZE] = {};
    if (size <= 4 * CART_BANK_SIZE) (void)std::fread(bytes, 1, static_cast<size_t>(size), f);
    if (size > 4 * CART_BANK_SIZE || load_cart(machine, bytes, static_cast<size_t>(size)) != LoadResult::Ok) {
        // The machine must never run with no image selected. The message
        // gives the real size, also past the 32 bits filesize reports.
        std::fseek(f, 0, SEEK_END);
        std::printf("unsupported (%lld bytes; a cartridge image is at most 2048 bytes, or exactly 4096 or 8192)\n",
                    static_cast<long long>(std::ftell(f)));
        std::fclose(f);
        end_process(1);
    }
    std::fclose(f);
    app_data.bank = machine.rom.bank;
    note_loaded_images();
    std::printf("%s\n", cart_size_name(machine));
}

namespace {

// At each frame start: the speed limiter, then the frame shown unless the
// debugger is in control.
bool window_frame_start(void*, const Machine&) {
    if (app_data.limit == 1) limit_speed();
    if (app_data.debug_mode != 0) return false;
    present_to(screen);
    return true;
}

}  // namespace

Host window_host() {
    Host h;
    h.poll_input = poll_library_input;
    h.sound_buffer = audio_buffer;
    h.sound_done = audio_done;
    h.frame_start = window_frame_start;
    return h;
}

void run() {
    run_loop(machine);
    set_textmode();
    app_data.debug_mode = 1;  // from here on no frame is presented
    if (machine.key_debug) {
        close_audio();
        debug();
    }
    close_display();
    close_audio();
    end_process(0);
}

AppData default_settings() {
    AppData d{};
    d.scanlines = 0;
    d.bank = 0;
    d.debug_mode = 0;
    d.stick1_mode = 1;
    d.stick2_mode = 2;
    d.limit = 1;
    d.sound_en = 1;
    return d;
}

void parse_args(int argc, char** argv, std::string& cart_path) {
    app_data = default_settings();
    bios_path = BIOS_FILE_NAME;
    symbol_file.reset();
    headless_settings = HeadlessSettings{};

    std::string value;  // kept across arguments: a bare -s1 reuses it
    for (int i = 1; i < argc; i++) {
        const std::string arg = argv[i];
        if (arg.empty() || arg[0] != '-') {
            cart_path = arg;
            continue;
        }
        size_t eq = arg.find('=');
        std::string name = arg.substr(0, eq);
        if (eq != std::string::npos) {
            size_t start = arg.find_first_not_of('=', eq);
            if (start != std::string::npos) {
                size_t end = arg.find('=', start);
                value = arg.substr(start, end == std::string::npos ? std::string::npos : end - start);
            }
        }
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (!known_option(name)) headless_settings.unknown.push_back(arg);

        if (name == "-scanlines") app_data.scanlines = 1;
        if (name == "-nolimit") app_data.limit = 0;
        if (name == "-nosound") app_data.sound_en = 0;
        if (name == "-debug") app_data.debug_mode = 1;
        // A value that holds no number leaves the setting as it was.
        if (name == "-s1") scan_number(value.c_str(), 10, app_data.stick1_mode);
        if (name == "-s2") scan_number(value.c_str(), 10, app_data.stick2_mode);
        // An installed program has no BIOS in the working directory; with no
        // value text yet the image stays the one in the working directory.
        if (name == "-bios" && !value.empty()) bios_path = value;
        // The whole rest of the argument: a file name may hold '='.
        if (name == "-sym") symbol_file = eq == std::string::npos ? std::string() : arg.substr(eq + 1);
        if (name == "-headless") headless_settings.headless = true;
        if (name == "-limit") headless_settings.limit = true;
        if (name == "-frames") headless_settings.frames = value;
        if (name == "-png") headless_settings.png = value;
        if (name == "-wav") headless_settings.wav = value;
        if (name == "-input") headless_settings.input = value;
    }
}

namespace {

bool has_argument(int argc, char** argv, std::initializer_list<const char*> names) {
    for (int i = 1; i < argc; i++)
        for (const char* n : names)
            if (std::strcmp(argv[i], n) == 0) return true;
    return false;
}

}  // namespace

void zorvic_main(int argc, char** argv) {
    // Before anything opens a file: a closed standard descriptor would
    // otherwise be taken by it (the X connection on descriptor 1, say).
    open_standard_descriptors();
    // Line by line, and a failed write (a full device, a closed pipe)
    // remembered with its reason for the end.
    watch_standard_output();
    note_inherited_signals();
    if (has_argument(argc, argv, {"--version"})) {
        std::printf("                         Zorvic v0.65\n");
        end_process(0);
    }
    std::printf("                         Zorvic v0.65\n");
    std::printf("A cartridge video game console emulator. Free software, with no warranty.\n");
    std::printf("\nZorvic starting...\n");

    if (argc <= 1 || has_argument(argc, argv, {"-h", "--help"})) {
        std::printf("\nUse: Zorvic [file] [options]\n");
        std::printf("-debug\t  Start the emulator in debug mode.\n");
        std::printf("-s1=n     Stick 1 mode.\n");
        std::printf("-s2=n     Stick 2 mode.\n");
        std::printf("    0 = Disable\n");
        std::printf("    1 = Right Keyboard Controls\n");
        std::printf("    2 = Left Keyboard Controls\n");
        std::printf("    3 = Joystick\n");
        std::printf("-nolimit  Turn off speed limiter.\n");
        std::printf("-nosound  Turn off sound emulation.\n");
        std::printf("-scanlines   Turn on Scanline mode.\n");
        end_process(0);
    }

    std::string cart_path;
    parse_args(argc, argv, cart_path);
    if (!headless_check()) end_process(1);
    WindowOptions window_options;
    const std::string window_error = parse_window_options(argc, argv, window_options);
    if (!window_error.empty()) {
        std::printf("%s\n", window_error.c_str());
        end_process(1);
    }

    // Labels for the debugger; a bad file stops the program before the
    // library starts, with the line that is wrong.
    if (symbol_file) {
        if (symbol_file->empty()) {
            std::printf("-sym needs a file name: -sym=FILE\n");
            end_process(1);
        }
        if (!load_symbols(symbol_file->c_str())) end_process(1);
    }

    // Without a display the library cannot start, and every later call into
    // it would crash: stop here with a message instead. A headless run
    // starts it with no system driver, which needs no display.
    const int started = headless_mode() ? install_allegro(SYSTEM_NONE, &errno, atexit) : allegro_init();
    if (started != 0) {
        std::printf("Could not start the graphics library: no display could be opened.\n"
                    "DISPLAY must name an X display.\n");
        end_process(1);
    }
    // After the library, whose own handlers for these would run code that is
    // not safe in a signal handler.
    init_signals();

    if (headless_mode() && !headless_make_screen()) {
        std::printf("Could not allocate memory for the headless window.\n");
        end_process(1);
    }
    init_audio();
    std::printf("Using Allegro %s\n", allegro_id);
    load_bios();
    load_cart(cart_path.c_str());
    init_display();
    // Installing the keyboard clears key_done; a signal that came before
    // must still stop the run loop.
    if (pending_signal()) machine.key_done = 1;
    machine.host = window_host();
    power_on(machine);
    init_joystick();
    init_savestate(cart_path);
    if (!headless_start()) end_process(1);
    // After the headless work: at each frame start that copies the picture
    // from the window's corner before the window module stretches it over.
    init_window(window_options);

    if (app_data.debug_mode == 1) {
        debug();
        close_display();
        close_audio();
        end_process(0);
    }
    if (headless_mode()) headless_run();
    run();
}
