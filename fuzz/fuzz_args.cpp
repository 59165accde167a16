// The command-line walk fed the input split into arguments at NUL bytes and
// line ends. Beyond not crashing, what the rest of the program relies on:
//   - the same arguments give the same settings, whatever an earlier walk
//     left behind;
//   - the cartridge path is one of the arguments as it was given (the
//     loader opens it), never an option;
//   - an option given after whatever came before still takes effect, and
//     sets its own setting only: each option of the README's table below,
//     appended to the input's arguments, must give the input's settings with
//     that one setting changed to the option's value.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "headless.h"
#include "main.h"

namespace {

// Everything the walk sets.
struct Parsed {
    AppData app;
    std::string bios, cart;
    std::optional<std::string> sym;
    HeadlessSettings headless;
};

bool same(const Parsed& a, const Parsed& b) {
    const AppData &x = a.app, &y = b.app;
    const HeadlessSettings &h = a.headless, &k = b.headless;
    return x.scanlines == y.scanlines && x.bank == y.bank && x.debug_mode == y.debug_mode &&
           x.stick1_mode == y.stick1_mode && x.stick2_mode == y.stick2_mode && x.limit == y.limit &&
           x.sound_en == y.sound_en && a.bios == b.bios && a.cart == b.cart && a.sym == b.sym &&
           h.headless == k.headless && h.limit == k.limit && h.frames == k.frames && h.png == k.png &&
           h.wav == k.wav && h.input == k.input;
}

Parsed parse(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    Parsed p;
    parse_args(static_cast<int>(args.size()), argv.data(), p.cart);
    p.app = app_data;
    p.bios = bios_path;
    p.sym = symbol_file;
    p.headless = headless_settings;
    return p;
}

// Settings left as far from the defaults as they go, for the next walk to
// start from.
void scramble_settings() {
    app_data = AppData{7, 3, 7, 7, 7, 7, 7};
    bios_path = "left.bin";
    symbol_file = "left.sym";
    headless_settings.headless = headless_settings.limit = true;
    headless_settings.frames = headless_settings.png = headless_settings.wav = headless_settings.input = "left";
}

struct Appended {
    const char* arg;
    std::function<void(Parsed&)> effect;
};

const Appended APPENDED[] = {
    {"-scanlines", [](Parsed& p) { p.app.scanlines = 1; }},
    {"-nolimit", [](Parsed& p) { p.app.limit = 0; }},
    {"-nosound", [](Parsed& p) { p.app.sound_en = 0; }},
    {"-debug", [](Parsed& p) { p.app.debug_mode = 1; }},
    {"-s1=3", [](Parsed& p) { p.app.stick1_mode = 3; }},
    {"-s2=0", [](Parsed& p) { p.app.stick2_mode = 0; }},
    {"-bios=other.bin", [](Parsed& p) { p.bios = "other.bin"; }},
    {"-sym=a=b.sym", [](Parsed& p) { p.sym = "a=b.sym"; }},
    {"-headless", [](Parsed& p) { p.headless.headless = true; }},
    {"-limit", [](Parsed& p) { p.headless.limit = true; }},
    {"-frames=12", [](Parsed& p) { p.headless.frames = "12"; }},
    {"-png=shot.png", [](Parsed& p) { p.headless.png = "shot.png"; }},
    {"-wav=sound.wav", [](Parsed& p) { p.headless.wav = "sound.wav"; }},
    {"-input=keys.txt", [](Parsed& p) { p.headless.input = "keys.txt"; }},
    {"game.bin", [](Parsed& p) { p.cart = "game.bin"; }},
};

[[noreturn]] void fault(const std::string& why) {
    std::fprintf(stderr, "args: %s\n", why.c_str());
    std::fflush(stderr);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz_start_headless();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::string> args{"zorvic"};
    std::string piece;
    for (size_t i = 0; i <= size; i++) {
        if (i == size || data[i] == '\0' || data[i] == '\n') {
            args.push_back(piece);
            piece.clear();
        } else {
            piece.push_back(static_cast<char>(data[i]));
        }
    }

    const Parsed first = parse(args);
    scramble_settings();
    if (!same(parse(args), first)) fault("the same arguments gave other settings after another walk");

    bool given = false;
    for (size_t i = 1; i < args.size(); i++) given = given || args[i] == first.cart;
    if (!first.cart.empty() && (!given || first.cart[0] == '-'))
        fault("the cartridge path \"" + first.cart + "\" is not an argument as given");

    for (const Appended& a : APPENDED) {
        std::vector<std::string> more = args;
        more.push_back(a.arg);
        Parsed want = first;
        a.effect(want);
        if (!same(parse(more), want)) fault(std::string("appending ") + a.arg + " did not set only its own setting");
    }
    fuzz_check_output();
    return 0;
}
