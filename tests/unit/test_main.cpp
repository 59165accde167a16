// The command-line walk, the cartridge loader and the bank rule.
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "test_machine.h"
#include "main.h"
#include "rom.h"

namespace {

// These tests feed tables of cases to parse_args, scan_number, load_cart, bank_switch and
// load_bios, then compare the globals they fill: app_data, bios_path, symbol_file and the four
// images in machine.rom. Those globals outlive a test, so cases set them to known or deliberately
// wrong values first, and tests that change bios_path in this process put the default name back.
// Loader tests write real files in temporary folders and check both the printed text and the image
// bytes. Calls that should end the program run as death tests, in a child process.
struct ArgsCase {
    const char* why;
    std::vector<const char*> args;  // after the program name
    const char* path;
    AppData want;  // scanlines, bank, debug_mode, stick1, stick2, limit, sound_en
    const char* bios = BIOS_FILE_NAME;
    const char* sym = nullptr;  // the -sym file name; null when no -sym was given
};

// Initialised by position, so a change to the field order of AppData silently changes what these
// numbers mean. The two sticks have different defaults, 1 and 2, which shows when a value lands in
// the wrong one.
const AppData DEFAULTS{0, 0, 0, 1, 2, 1, 1};

// Takes the settings by value and returns the changed copy, so DEFAULTS stays intact and calls can
// be nested to change several fields. The pointer to member picks the field to set.
AppData with(AppData d, int32_t AppData::*field, int32_t v) {
    d.*field = v;
    return d;
}

// Several rows rest on one kept value that passes from option to option: "-s1=3" followed by a
// bare "-s2" stores 3 in both, and "-debug=0" turns debugging on yet leaves 0 for a later bare
// "-s1". Values other than that of -sym skip leading '=' signs and end at the next one, so
// "-s2==0=5" gives 0 and "-bios=-s1=3" gives "-s1". The -sym option stands outside both rules: it
// takes everything after its first '=' and ignores the kept value.
const ArgsCase ARGS_CASES[] = {
    {"only a path", {"game.bin"}, "game.bin", DEFAULTS},
    {"names are case-insensitive", {"-SCANLINES"}, "", with(DEFAULTS, &AppData::scanlines, 1)},
    {"a flag's value is ignored", {"-scanlines=0"}, "", with(DEFAULTS, &AppData::scanlines, 1)},
    {"-debug=0 still debugs", {"-debug=0", "x.bin"}, "x.bin", with(DEFAULTS, &AppData::debug_mode, 1)},
    {"trailing digits after the number", {"-s1=3x"}, "", with(DEFAULTS, &AppData::stick1_mode, 3)},
    {"no number keeps the field", {"-s1=x"}, "", DEFAULTS},
    {"negative values are stored", {"-s1=-1"}, "", with(DEFAULTS, &AppData::stick1_mode, -1)},
    {"a bare -s2 reuses the kept value", {"-s1=3", "-s2"}, "",
     with(with(DEFAULTS, &AppData::stick1_mode, 3), &AppData::stick2_mode, 3)},
    {"a flag's value is kept for a later bare -s1", {"-debug=0", "-s1"}, "",
     with(with(DEFAULTS, &AppData::debug_mode, 1), &AppData::stick1_mode, 0)},
    {"a bare -s1 with no value keeps the default", {"-s1"}, "", DEFAULTS},
    {"the last path wins", {"game1.bin", "-debug", "game2.bin"}, "game2.bin",
     with(DEFAULTS, &AppData::debug_mode, 1)},
    {"both switches off", {"-nolimit", "-nosound"}, "",
     with(with(DEFAULTS, &AppData::limit, 0), &AppData::sound_en, 0)},
    {"the last -s1 wins", {"-s1=0", "-s1=3"}, "", with(DEFAULTS, &AppData::stick1_mode, 3)},
    {"names with trailing characters match nothing", {"-debugger", "-s", "-s1x=3", "-nosoundx"}, "", DEFAULTS},
    {"the value ends at the next '='", {"-s2==0=5"}, "", with(DEFAULTS, &AppData::stick2_mode, 0)},
    {"nothing but '=' keeps the earlier value", {"-s1=3", "-s2=="}, "",
     with(with(DEFAULTS, &AppData::stick1_mode, 3), &AppData::stick2_mode, 3)},
    {"the value is not lower-cased", {"-S1= 7"}, "", with(DEFAULTS, &AppData::stick1_mode, 7)},
    {"an empty argument is a path", {"a.bin", ""}, "", DEFAULTS},
    {"-bios names the BIOS image", {"-bios=/usr/share/zorvic/zorvicrom.bin", "demo.bin"}, "demo.bin", DEFAULTS,
     "/usr/share/zorvic/zorvicrom.bin"},
    {"the -bios name ignores case, its value does not", {"-BIOS=My.BIN"}, "", DEFAULTS, "My.BIN"},
    {"the last -bios wins", {"-bios=a.bin", "-bios=b.bin"}, "", DEFAULTS, "b.bin"},
    {"the -bios value ends at the next '='", {"-bios==a.bin=b.bin"}, "", DEFAULTS, "a.bin"},
    {"a bare -bios with no value keeps the image", {"-bios", "-bios=="}, "", DEFAULTS},
    {"a bare -bios reuses the kept value", {"-s1=3", "-bios"}, "", with(DEFAULTS, &AppData::stick1_mode, 3), "3"},
    {"-bios= leaves the other settings alone", {"-bios=-s1=3", "-debugx"}, "", DEFAULTS, "-s1"},
    {"-sym names the symbol file", {"-SYM=game.sym", "game.bin"}, "game.bin", DEFAULTS, BIOS_FILE_NAME, "game.sym"},
    {"the -sym file is the whole rest, '=' included", {"-sym=a=b.sym"}, "", DEFAULTS, BIOS_FILE_NAME, "a=b.sym"},
    {"the last -sym wins", {"-sym=a.sym", "-sym=b.sym"}, "", DEFAULTS, BIOS_FILE_NAME, "b.sym"},
    {"a bare -sym names no file, and reuses no kept value", {"-s1=3", "-sym"}, "",
     with(DEFAULTS, &AppData::stick1_mode, 3), BIOS_FILE_NAME, ""},
    {"-symx is no -sym", {"-symx=a.sym"}, "", DEFAULTS},
};

TEST(CommandLine, ArgumentsFillTheSettings) {
    for (const ArgsCase& c : ARGS_CASES) {
        SCOPED_TRACE(c.why);
        // Entry 0 is the program name, which the walk must skip. The casts only satisfy the char**
        // parameter: the strings are literals, so parse_args must not write into them, not even to
        // lower-case a name.
        std::vector<char*> argv{const_cast<char*>("zorvic")};
        for (const char* a : c.args) argv.push_back(const_cast<char*>(a));
        app_data = AppData{};
        app_data.bank = 7;  // defaults must be set before the walk
        // A wrong starting name shows that parse_args itself sets the default BIOS name when no
        // -bios is given.
        bios_path = "left over";
        std::string path;
        parse_args(static_cast<int>(argv.size()), argv.data(), path);
        EXPECT_EQ(path, c.path);
        EXPECT_EQ(app_data.scanlines, c.want.scanlines);
        EXPECT_EQ(app_data.bank, c.want.bank);
        EXPECT_EQ(app_data.debug_mode, c.want.debug_mode);
        EXPECT_EQ(app_data.stick1_mode, c.want.stick1_mode);
        EXPECT_EQ(app_data.stick2_mode, c.want.stick2_mode);
        EXPECT_EQ(app_data.limit, c.want.limit);
        EXPECT_EQ(app_data.sound_en, c.want.sound_en);
        EXPECT_EQ(bios_path, c.bios);
        // A bare -sym leaves a present but empty name, which differs from no -sym at all, so
        // presence is checked apart from the text. symbol_file is not reset between rows, so a row
        // without -sym that follows one with it also shows that the walk clears the old name.
        if (c.sym) {
            ASSERT_TRUE(symbol_file.has_value());
            EXPECT_EQ(*symbol_file, c.sym);
        } else {
            EXPECT_FALSE(symbol_file.has_value());
        }
    }
    bios_path = BIOS_FILE_NAME;
}

// The lengths would overflow or be cut by a fixed-size buffer. The 50000 blanks also have to be
// skipped before the digit, and the expected 2 differs from the default of 1, so a lost value
// would show.
TEST(CommandLine, VeryLongArgumentsAreTakenWhole) {
    std::string path(100000, 'p');
    std::string opt = "-s1=" + std::string(50000, ' ') + "2";
    char* argv[] = {const_cast<char*>("zorvic"), path.data(), opt.data()};
    std::string got;
    parse_args(3, argv, got);
    EXPECT_EQ(got, path);
    EXPECT_EQ(app_data.stick1_mode, 2);
}

// The one scanner behind the command line's "-s1=n" and the debugger's
// arguments: what the standard "%d" and "%x" scans would read.
struct ScanCase {
    const char* why;
    const char* text;
    int base;
    // When this is false, out must be left untouched, which is how an option with no number keeps
    // its field.
    bool found;
    int32_t value;  // what out holds afterwards; it starts as -7
};

// Overflow keeps the low 32 bits: 4294967297 is 2^32 + 1 and reads as 1, and hex 123456789 loses
// its top digit. A "0x" without a hex digit after it still counts as found, because the 0 is a
// number by itself and the x merely ends it.
const ScanCase SCAN_CASES[] = {
    {"plain decimal", "42", 10, true, 42},
    {"leading white space and a sign", " \t-12", 10, true, -12},
    {"a plus sign", "+5", 10, true, 5},
    {"trailing text ends the number", "3x", 10, true, 3},
    {"decimal stops at the x of 0x", "0x10", 10, true, 0},
    {"decimal takes no hex digit", "ff", 10, false, -7},
    {"a sign alone is no number", "-", 10, false, -7},
    {"empty text", "", 10, false, -7},
    {"no text at all", nullptr, 10, false, -7},
    {"beyond 32 bits wraps", "4294967297", 10, true, 1},
    {"the largest negative", "-2147483648", 10, true, INT32_MIN},
    {"hex digits in either case", "aF", 16, true, 0xAF},
    {"hex with 0x", "0X1c", 16, true, 0x1C},
    {"0x with no digit reads the 0", "0x", 16, true, 0},
    {"0x followed by a non-digit reads the 0", "0xg", 16, true, 0},
    {"negative hex", "-10", 16, true, -16},
    {"hex beyond 32 bits wraps", "123456789", 16, true, 0x23456789},
    {"hex stops at the first non-digit", "12g4", 16, true, 0x12},
    {"no hex digit", "g", 16, false, -7},
};

TEST(NumberScanner, ReadsAsTheFormattedScanWould) {
    for (const ScanCase& c : SCAN_CASES) {
        SCOPED_TRACE(c.why);
        // No successful row expects -7, so an untouched out cannot be mistaken for a stored
        // result.
        int32_t out = -7;
        EXPECT_EQ(scan_number(c.text, c.base, out), c.found);
        EXPECT_EQ(out, c.value);
    }
}

// A scratch cartridge file whose byte i is (i * 7 + 3) & 0xFF.
class CartFile : public testing::Test {
protected:
    std::string dir, path;
    // True only in the process that created the folder; a process that inherited the name must
    // leave the folder for its owner to remove.
    bool own_dir = false;
    // Death tests re-run the test in a new process, whose messages must name
    // the same file: the first process makes a folder of its own and hands
    // it down in the environment, so no other run shares it.
    static constexpr const char* DIR_VARIABLE = "ZORVIC_UNIT_CART_DIR";
    void SetUp() override {
        if (const char* inherited = std::getenv(DIR_VARIABLE)) {
            dir = inherited;
        } else {
            // mkdtemp replaces the X characters in place, so this has to be a writable array and
            // not a pointer to a literal.
            char pattern[] = "/tmp/zorvic-unit.XXXXXX";
            ASSERT_NE(mkdtemp(pattern), nullptr);
            dir = pattern;
            own_dir = true;
            setenv(DIR_VARIABLE, pattern, 1);
        }
        // Naming the file after the running test gives a re-run process the same path as its
        // parent.
        path = dir + "/" + testing::UnitTest::GetInstance()->current_test_info()->name() + ".bin";
        reset_machine();
        app_data.bank = 0;
        // With no image selected beforehand, a selection left by an earlier test cannot pass for
        // the loader's work.
        machine.rom.rom = nullptr;
    }
    // The file goes first because rmdir removes only empty folders. The variable is cleared last
    // so that the next test makes a new folder instead of inheriting the name of a deleted one.
    void TearDown() override {
        std::remove(path.c_str());
        if (!own_dir) return;
        rmdir(dir.c_str());
        unsetenv(DIR_VARIABLE);
    }
    // Mode "wb" truncates, so one path serves a series of sizes, and size 0 leaves an empty file.
    // A failed ASSERT here returns from this helper only, not from the test that called it.
    void write(size_t size) {
        FILE* f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        for (size_t i = 0; i < size; i++) std::fputc(static_cast<int>((i * 7 + 3) & 0xFF), f);
        std::fclose(f);
    }
    // Must stay the same formula as in write, since it supplies the expected bytes: byte 0 is 3,
    // byte 1 is 10, and byte 37 wraps from 262 to 6.
    static uint8_t file_byte(size_t i) { return static_cast<uint8_t>((i * 7 + 3) & 0xFF); }
};

struct LoadCase {
    size_t size;
    const char* size_text;
    int32_t bank;
    int selected;          // 1..4: rom1..rom4
    int file_bank[4];      // file bank (0..3) loaded in each image, -1 = zero, 9 = copy of rom1
};

// Sizes up to 2048 are treated as 2K, with the part the file does not reach expected as zero. The
// starting image is the last one that holds its own file bank: rom1 for 2K, rom2 for 4K and rom4
// for 8K.
const LoadCase LOAD_CASES[] = {
    {0, "2K\n", 1, 1, {0, 9, -1, -1}},
    {1024, "2K\n", 1, 1, {0, 9, -1, -1}},
    {2048, "2K\n", 1, 1, {0, 9, -1, -1}},
    {4096, "4K\n", 2, 2, {0, 1, -1, -1}},
    {8192, "8K\n", 3, 4, {0, 1, 2, 3}},
};

TEST_F(CartFile, SupportedSizesFillTheBankImages) {
    for (const LoadCase& c : LOAD_CASES) {
        SCOPED_TRACE(c.size);
        reset_machine();
        // Cleared before each load so that a byte the loader never writes reads as zero, which is
        // what the table expects of unused images.
        for (uint8_t* image : {machine.rom.rom1, machine.rom.rom2, machine.rom.rom3, machine.rom.rom4}) std::memset(image, 0, ROM_IMAGE_SIZE);
        // Stands in for a loaded BIOS, in rom1 alone. It must be in place before load_cart runs,
        // because the 2K case later checks that it was copied into rom2.
        for (int i = 0; i < BIOS_SIZE; i++) machine.rom.rom1[i] = static_cast<uint8_t>(0xA5 ^ i);
        machine.rom.rom = nullptr;
        write(c.size);
        std::string out = capture_stdout([&] { load_cart(path.c_str()); });
        EXPECT_EQ(out, "Loading: " + path + " Size: " + c.size_text);
        EXPECT_EQ(app_data.bank, c.bank);
        uint8_t* images[4] = {machine.rom.rom1, machine.rom.rom2, machine.rom.rom3, machine.rom.rom4};
        EXPECT_EQ(machine.rom.rom, images[c.selected - 1]);
        for (int k = 0; k < 4; k++) {
            SCOPED_TRACE(k);
            for (int a = CART_BASE; a < ROM_IMAGE_SIZE; a++) {
                uint8_t want = 0;
                int fb = c.file_bank[k];
                // For file bank -1 this index wraps to a meaningless value, which is harmless
                // because fb >= 0 is tested before it is used. For the marker 9 it is recomputed
                // below.
                size_t fi = static_cast<size_t>(fb) * CART_BANK_SIZE + static_cast<size_t>(a - CART_BASE);
                if (fb == 9) {
                    fb = 0;
                    fi = static_cast<size_t>(a - CART_BASE);
                }
                // A byte is expected from the file only if the image has a file bank, the address
                // lies within one cartridge bank, and the file reaches that far. With the
                // 1024-byte file, offset 1023 must match the file and offset 1024 must be zero.
                if (fb >= 0 && a < CART_BASE + CART_BANK_SIZE && fi < c.size) want = file_byte(fi);
                if (images[k][a] != want) {
                    // Reports the first wrong byte and leaves the image, so one bad load does not
                    // produce thousands of failures.
                    ADD_FAILURE() << "image " << k + 1 << " byte " << a << " is " << int(images[k][a])
                                  << ", want " << int(want);
                    break;
                }
            }
        }
        // A 2 KB cartridge's second image is a full copy, BIOS included.
        if (c.bank == 1) {
            EXPECT_EQ(0, std::memcmp(machine.rom.rom1, machine.rom.rom2, CART_BASE + CART_BANK_SIZE));
        }
    }
}

TEST_F(CartFile, UnsupportedSizesStopWithAMessage) {
    // The sizes sit just beside the accepted ones: one byte over 2048, and one either side of 4096
    // and 8192.
    for (size_t size : {2049u, 4095u, 4097u, 8191u, 8193u}) {
        SCOPED_TRACE(size);
        write(size);
        // This text is matched as a regular expression, hence the escaped parentheses.
        std::string want = "Loading: " + path + " Size: unsupported \\(" + std::to_string(size) +
                           " bytes; a cartridge image is at most 2048 bytes, or exactly 4096 or 8192\\)\n";
        // EXPECT_EXIT looks at standard error, while the loader's messages are captured from
        // standard output elsewhere, so the child first points descriptor 1 at descriptor 2.
        EXPECT_EXIT(
            {
                dup2(2, 1);
                load_cart(path.c_str());
                std::printf("returned");
            },
            testing::ExitedWithCode(1), want);
    }
}

TEST_F(CartFile, UnopenablePathsStopWithAMessage) {
    // An empty name, a missing file and a directory. The directory matters because Linux lets
    // fopen open one for reading, and only a later operation on it fails.
    for (const char* p : {"", "/nonexistent/cart.bin", "/tmp"}) {
        SCOPED_TRACE(p);
        // The pattern is anchored at both ends, so the error must be the whole output, without a
        // "Loading:" line before it.
        EXPECT_EXIT(
            {
                dup2(2, 1);
                load_cart(p);
            },
            testing::ExitedWithCode(1), std::string("^Error loading ") + p + "\n$");
    }
}

struct BankCase {
    int32_t bank;
    uint8_t value;
    int selected;  // 1..4
};

// With bank 3 the low two bits of the value choose the image: 0xFD ends in 01 and gives rom2, 0xFF
// ends in 11 and gives rom4. With bank 2 only the lowest bit counts, so 0x02 gives rom1 and 0x03
// gives rom2. Banks 1 and 0 leave the selection as it was.
TEST(BankRule, PortOneSelectsTheImage) {
    const BankCase cases[] = {
        {3, 0x02, 3}, {3, 0xFD, 2}, {3, 0x00, 1}, {3, 0xFF, 4},
        {2, 0x02, 1}, {2, 0x03, 2}, {2, 0xFE, 1},
        {1, 0x00, 4}, {1, 0x03, 4}, {0, 0x00, 4},
    };
    uint8_t* images[4] = {machine.rom.rom1, machine.rom.rom2, machine.rom.rom3, machine.rom.rom4};
    for (const BankCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "bank " << c.bank << " value " << int(c.value));
        machine.rom.bank = c.bank;
        machine.rom.rom = machine.rom.rom4;  // where a 2 KB image must stay put
        bank_switch(machine, c.value);
        EXPECT_EQ(machine.rom.rom, images[c.selected - 1]);
    }
}

TEST(BiosImage, MissingFileStopsWithAMessage) {
    char dir[] = "/tmp/zorvic-bios-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    // The working directory holds an image in the second case, which must
    // not be read in place of the named file.
    struct Case {
        const char* why;
        std::string path;
        const char* message;
    };
    // The messages are regular expressions. The random part of the folder name is matched loosely,
    // since a re-run test process creates a folder with another name.
    const Case cases[] = {
        {"the working directory's image", BIOS_FILE_NAME, "^Error loading bios rom zorvicrom.bin\n$"},
        {"a named file", std::string(dir) + "/no/such.bin", "^Error loading bios rom /tmp/zorvic-bios-.*/no/such.bin\n$"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // The change of directory and of bios_path happens in the child, so this process keeps its
        // own. Exit code 3 keeps a failed chdir apart from the loader's expected code 1.
        EXPECT_EXIT(
            {
                dup2(2, 1);
                if (chdir(dir) != 0) std::exit(3);
                bios_path = c.path;
                load_bios();
            },
            testing::ExitedWithCode(1), c.message);
        // Created after the death test, so the first case runs in an empty folder and the second
        // finds a default image there. An empty file is enough, as it only has to exist.
        FILE* f = std::fopen((std::string(dir) + "/" + BIOS_FILE_NAME).c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fclose(f);
    }
    std::remove((std::string(dir) + "/" + BIOS_FILE_NAME).c_str());
    rmdir(dir);
}

TEST(BiosImage, NamedFileIsReadInsteadOfTheWorkingDirectoryImage) {
    char dir[] = "/tmp/zorvic-bios-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string here = std::string(dir) + "/" + BIOS_FILE_NAME;
    const std::string named = std::string(dir) + "/other.bin";
    // Two 1 KB images of different bytes, and a short named one: its tail
    // must come out zero, not from the working directory's image.
    for (const auto& [path, size, byte] : {std::tuple{here, 1024, 0x11}, std::tuple{named, 600, 0x22}}) {
        FILE* f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        for (int i = 0; i < size; i++) std::fputc(byte, f);
        std::fclose(f);
    }
    // The old working directory is saved because the folder is entered in this process, and later
    // tests would otherwise start in a deleted one.
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(chdir(dir), 0);
    for (uint8_t* image : {machine.rom.rom1, machine.rom.rom2, machine.rom.rom3, machine.rom.rom4}) std::memset(image, 0, ROM_IMAGE_SIZE);
    bios_path = named;
    EXPECT_EQ(capture_stdout([] { load_bios(); }), "Bios ROM loaded ok\n");
    bios_path = BIOS_FILE_NAME;
    // The BIOS must appear in all four images, since any of them can be the selected one. Offsets
    // 599 and 600 are the last byte from the 600-byte file and the first beyond it.
    for (uint8_t* image : {machine.rom.rom1, machine.rom.rom2, machine.rom.rom3, machine.rom.rom4}) {
        EXPECT_EQ(image[0], 0x22);
        EXPECT_EQ(image[599], 0x22);
        EXPECT_EQ(image[600], 0x00);
        EXPECT_EQ(image[1023], 0x00);
    }
    ASSERT_EQ(chdir(cwd), 0);
    std::remove(here.c_str());
    std::remove(named.c_str());
    rmdir(dir);
}

// bios_path is not set here: the test relies on it holding the default relative name, so that
// load_bios finds the file in the folder just entered.
TEST(BiosImage, ShortAndLongImagesFillOnlyTheBiosArea) {
    char dir[] = "/tmp/zorvic-bios-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string file = std::string(dir) + "/zorvicrom.bin";
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(chdir(dir), 0);
    for (size_t size : {0u, 1u, 1023u, 1024u, 2048u}) {
        SCOPED_TRACE(size);
        FILE* f = std::fopen(file.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        // Bytes run from 1 to 251, so a copied byte is never mistaken for a cleared one. The
        // period does not divide 1024: byte 1024 is 21 where byte 0 is 1, so data from past the
        // BIOS area would show if it landed at the start.
        for (size_t i = 0; i < size; i++) std::fputc(static_cast<int>(i % 251 + 1), f);
        std::fclose(f);
        for (uint8_t* image : {machine.rom.rom1, machine.rom.rom2, machine.rom.rom3, machine.rom.rom4}) std::memset(image, 0, ROM_IMAGE_SIZE);
        EXPECT_EQ(capture_stdout([] { load_bios(); }), "Bios ROM loaded ok\n");
        for (uint8_t* image : {machine.rom.rom1, machine.rom.rom2, machine.rom.rom3, machine.rom.rom4}) {
            for (int i = 0; i < ROM_IMAGE_SIZE; i++) {
                // Both limits matter: a 1023-byte file leaves byte 1023 zero, and a 2048-byte file
                // must not spill past BIOS_SIZE into the cartridge area.
                uint8_t want = (i < BIOS_SIZE && static_cast<size_t>(i) < size) ? static_cast<uint8_t>(i % 251 + 1) : 0;
                if (image[i] != want) {
                    ADD_FAILURE() << "byte " << i;
                    break;
                }
            }
        }
    }
    std::remove(file.c_str());
    ASSERT_EQ(chdir(cwd), 0);
    rmdir(dir);
}

}  // namespace
