// The command-line walk fed the input split into arguments at NUL bytes and
// line ends. Beyond not crashing, the walk must leave the flags at 0 or 1,
// never touch the bank mode, keep the last argument not starting with "-" as
// the cartridge path, and leave a BIOS file name that is neither empty nor
// holds an "=".
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "main.h"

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
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    std::string expected_path;
    for (size_t i = 1; i < args.size(); i++)
        if (args[i].empty() || args[i][0] != '-') expected_path = args[i];

    app_data = AppData{};
    std::string cart_path;
    parse_args(static_cast<int>(args.size()), argv.data(), cart_path);

    const bool flags_ok = (app_data.scanlines | app_data.debug_mode | app_data.limit | app_data.sound_en) <= 1 &&
                          app_data.scanlines >= 0 && app_data.debug_mode >= 0 && app_data.limit >= 0 &&
                          app_data.sound_en >= 0;
    const bool bios_ok = !bios_path.empty() && bios_path.find('=') == std::string::npos;
    if (!flags_ok || !bios_ok || app_data.bank != 0 || cart_path != expected_path) std::abort();
    return 0;
}
