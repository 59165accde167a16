// The state loader fed hostile state files. Each input is a few edits of a
// sound state file that this target saved itself (the project's BIOS and
// demo cartridge in one of the three cartridge sizes, at reset or mid-game),
// with its CRC made right again, so the edits reach the fields and not only
// the checksum check. Then:
//   - a refused file leaves the machine exactly as it was;
//   - an accepted file saves back byte for byte (save -> load -> save);
//   - the machine it holds runs a few frames under the sanitizers, and the
//     machine it then is saves a state that loads again: a state no check
//     refuses is one a running machine keeps within the checks;
//   - on the inputs that ask for it, those frames run twice, once one exec()
//     at a time and once with the run loop's block interpreter, and the two
//     save the same state at every frame start.
// Everything printed is checked too (fuzz_check_output).
//
// Input layout:
//   byte 0    bits 0-1: cartridge size (0: 2 KB, 1 and 3: 4 KB, 2: 8 KB);
//             bit 2: the state mid-game (else at reset); bits 3-4: frames to
//             run - 1; bit 5: compare the stepped run with the blocks;
//             bit 6: the file's length changes (bytes 1-3, below); bit 7:
//             the right-hand controls held during the run
//   then, when bit 6 is set, the new length (3 bytes, low byte first, modulo
//   twice the state's size): the file cut there, or padded with zeros;
//   then edits, each: an offset into the file (3 bytes, low byte first,
//   modulo the file's length), a count n, and n bytes written there (cut at
//   the file's end).
#include <allegro.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include <zlib.h>

#include "cpu.h"
#include "fuzz_support.h"
#include "main.h"
#include "savestate.h"
#include "vdc.h"
#include "vmachine.h"

namespace {

constexpr size_t STATE_HEADER = 20;  // magic, version, length, CRC-32
constexpr size_t AT_CRC = 16;
constexpr int MAX_FRAMES = 4;
// As in the machine target: 0x22 charges no cycles, so a frame may take
// more instructions than it has cycles; past this the engines are not
// compared.
constexpr long INSTRUCTIONS_PER_FRAME = 4 * (CYCLES_PER_FRAME + 1);

enum CartSize { CART_2K, CART_4K, CART_8K, CART_SIZES };

// Each cartridge size's four bank images, bank mode and selected image as
// the cartridge loader left them, and the two states saved from there.
struct Setup {
    uint8_t images[4][ROM_IMAGE_SIZE];
    int32_t bank;
    int selected;
    std::vector<uint8_t> base[2];  // at reset, mid-game
};
Setup setups[CART_SIZES];

uint8_t* const IMAGES[4] = {machine.rom.rom1, machine.rom.rom2, machine.rom.rom3, machine.rom.rom4};

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "%s\n", what);
    std::fflush(stderr);
    std::abort();
}

std::vector<uint8_t> read_rom(const char* name) {
    std::vector<uint8_t> bytes;
    const std::string path = std::string(FUZZ_ROMS_DIR) + "/" + name;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        uint8_t chunk[4096];
        size_t n;
        while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) bytes.insert(bytes.end(), chunk, chunk + n);
        std::fclose(f);
    }
    return bytes;
}

void put_images(const Setup& s) {
    for (int i = 0; i < 4; i++) std::memcpy(IMAGES[i], s.images[i], ROM_IMAGE_SIZE);
    app_data.bank = s.bank;
    machine.rom.bank = s.bank;
    machine.rom.rom = IMAGES[s.selected];
    note_loaded_images();  // as a cartridge load does: the states name these images
}

// A machine of this setup from reset, with nothing left over from the input
// before, as the stepped and the block runs both need it.
void reset_to(const Setup& s) {
    fuzz_quiet_settings();
    put_images(s);
    fuzz_reset_machine();
}

void make_setup(Setup& s, const std::vector<uint8_t>& bios, const std::vector<uint8_t>& cart, size_t cart_size) {
    // The cartridge loader reads the file; it is told which size to take.
    std::vector<uint8_t> file(cart_size, 0);
    std::memcpy(file.data(), cart.data(), std::min(cart.size(), cart_size));
    fuzz_quiet_settings();
    for (uint8_t* image : IMAGES) {
        std::memset(image, 0, ROM_IMAGE_SIZE);
        std::memcpy(image, bios.data(), std::min<size_t>(bios.size(), BIOS_SIZE));
    }
    load_cart(fuzz_write_scratch("cart.bin", file.data(), file.size()).c_str());
    for (int i = 0; i < 4; i++) std::memcpy(s.images[i], IMAGES[i], ROM_IMAGE_SIZE);
    s.bank = machine.rom.bank;
    s.selected = machine.rom.selected();

    reset_to(s);
    s.base[0] = encode_state();
    // Mid-game: the face walking, stopped half-way down a frame's picture.
    key[KEY_RIGHT] = 1;
    app_data.debug_mode = 0;
    exec_frames(machine, 30);
    while (machine.bus.master_clk < 2500 && !machine.key_done) exec(machine);
    key[KEY_RIGHT] = 0;
    s.base[1] = encode_state();
    if (decode_state(s.base[0]) != "" || decode_state(s.base[1]) != "") fail("a state saved here does not load");
}

uint32_t le(const uint8_t* p, int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; i++) v |= uint32_t{p[i]} << (8 * i);
    return v;
}

void fix_crc(std::vector<uint8_t>& b) {
    if (b.size() < STATE_HEADER) return;
    const uLong crc = crc32(crc32(0L, Z_NULL, 0), b.data() + STATE_HEADER, static_cast<uInt>(b.size() - STATE_HEADER));
    for (int i = 0; i < 4; i++) b[AT_CRC + i] = static_cast<uint8_t>(crc >> (8 * i));
}

// Frames from the machine as it stands, or up to the runaway guard's stop;
// the state saved at each frame start goes to `saved` (when given).
// Returns the frames run, or -1 when the stepped run gave up.
int run_frames(int frames, bool stepped, std::vector<uint8_t>* saved) {
    int done = 0;
    for (; done < frames && !machine.key_done; done++) {
        if (stepped) {
            const int32_t f = machine.bus.frame;
            long n = 0;
            while (machine.bus.frame == f && !machine.key_done) {
                if (++n > INSTRUCTIONS_PER_FRAME) return -1;
                exec(machine);
            }
        } else {
            exec_frames(machine, 1);
        }
        if (saved) saved[done] = encode_state();
    }
    return done;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz_start_headless();
    std::vector<uint8_t> bios = read_rom("zorvicrom.bin");
    bios.resize(BIOS_SIZE, 0);
    const std::vector<uint8_t> cart = read_rom("demo.bin");
    make_setup(setups[CART_2K], bios, cart, CART_BANK_SIZE);
    make_setup(setups[CART_4K], bios, cart, 2 * CART_BANK_SIZE);
    // Eight kilobytes: the demo's two banks, then again.
    std::vector<uint8_t> twice = cart;
    twice.resize(2 * CART_BANK_SIZE, 0);
    twice.insert(twice.end(), twice.begin(), twice.end());
    make_setup(setups[CART_8K], bios, twice, 4 * CART_BANK_SIZE);
    fuzz_check_output();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return -1;
    const uint8_t flags = data[0];
    static constexpr CartSize SIZES[4] = {CART_2K, CART_4K, CART_8K, CART_4K};
    const Setup& setup = setups[SIZES[flags & 3]];
    const std::vector<uint8_t>& base = setup.base[(flags >> 2) & 1];
    const int frames = ((flags >> 3) & 3) + 1;
    const bool compare = (flags & 0x20) != 0;
    const uint8_t* p = data + 1;
    const uint8_t* const end = data + size;

    // The file: the base state, resized, edited, its CRC made right.
    std::vector<uint8_t> file = base;
    if (flags & 0x40) {
        if (end - p < 3) return -1;
        file.resize(le(p, 3) % (2 * base.size()), 0);
        p += 3;
    }
    while (!file.empty() && end - p >= 4) {
        const size_t at = le(p, 3) % file.size();
        const size_t n = p[3];
        p += 4;
        for (size_t i = 0; i < n && p < end; i++, p++)
            if (at + i < file.size()) file[at + i] = *p;
    }
    fix_crc(file);

    // The machine the load meets: the base state's.
    reset_to(setup);
    if (decode_state(base) != "") fail("the base state does not load");

    const std::string why = decode_state(file);
    if (!why.empty()) {
        if (encode_state() != base) fail("a refused state changed the machine");
        fuzz_check_output();
        return 0;
    }
    if (encode_state() != file) fail("a loaded state does not save back the same");

    app_data.debug_mode = 0;  // frames are presented into the memory screen
    if (flags & 0x80) key[KEY_RIGHT] = 1;
    static std::vector<uint8_t> stepped_saves[MAX_FRAMES], block_saves[MAX_FRAMES];
    int stepped_frames = -1;
    if (compare) {
        stepped_frames = run_frames(frames, true, stepped_saves);
        // The same machine again for the blocks.
        machine.key_done = 0;
        machine.key_debug = 0;
        if (decode_state(file) != "") fail("a state loaded once is refused the second time");
    }
    const int block_frames = run_frames(frames, false, stepped_frames >= 0 ? block_saves : nullptr);
    if (stepped_frames >= 0) {
        if (block_frames != stepped_frames) fail("the engines ran different numbers of frames");
        for (int i = 0; i < block_frames; i++)
            if (block_saves[i] != stepped_saves[i]) fail("the engines saved different states at a frame start");
    }
    key[KEY_RIGHT] = 0;
    machine.key_done = 0;
    machine.key_debug = 0;

    // Where the machine ran to from a state that loaded must load too.
    const std::vector<uint8_t> after = encode_state();
    const std::string again = decode_state(after);
    if (!again.empty()) {
        std::fprintf(stderr, "the machine run on from a loaded state saves a state refused: %s\n", again.c_str());
        fail("a running machine left the checks");
    }
    if (encode_state() != after) fail("a state saved after the run does not save back the same");
    fuzz_check_output();
    return 0;
}
