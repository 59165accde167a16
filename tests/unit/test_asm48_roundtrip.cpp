// The debugger's disassembly fed back to the assembler gives the same bytes:
// the bundled ROMs, code and data alike, and every one of the 256 opcodes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "asm48.h"
#include "debug.h"
#include "test_machine.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The disassembly of program addresses [from, to) of the bytes loaded at
// `from`, as the debugger prints it.
std::string disassembly(const Bytes& bytes, uint16_t from, uint16_t to) {
    reset_machine();
    load_program(bytes, from);
    return capture_stdout([&] {
        for (uint32_t addr = from; addr < to;) addr += static_cast<uint32_t>(disasm(static_cast<uint16_t>(addr)));
    });
}

asm48::Result reassemble(const std::string& text, uint32_t base, int size) {
    asm48::Options o;
    o.file_name = "disassembly";
    o.base = base;
    o.base_given = true;
    o.size = size;
    return asm48::assemble(text, o);
}

std::string first_errors(const asm48::Result& r) {
    std::string s;
    for (size_t i = 0; i < r.errors.size() && i < 5; i++) s += r.errors[i] + "\n";
    return s;
}

TEST(Asm48RoundTrip, BundledRomsReassembleFromTheirDisassembly) {
    struct Case {
        const char* image;
        uint32_t base;
        int banks;  // 0: not banked
    };
    const Case cases[] = {
        {"demo.bin", 0x400, 2},
        {"zorvicrom.bin", 0x000, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.image);
        const Bytes image = read_file(rom_path(c.image));
        ASSERT_FALSE(image.empty()) << "the build writes " << rom_path(c.image);
        std::string text;
        if (c.banks == 0) {
            text = disassembly(image, static_cast<uint16_t>(c.base), static_cast<uint16_t>(c.base + image.size()));
        } else {
            ASSERT_EQ(image.size(), static_cast<size_t>(c.banks) * asm48::BANK_SIZE);
            for (int b = 0; b < c.banks; b++) {
                const Bytes bank(image.begin() + b * asm48::BANK_SIZE, image.begin() + (b + 1) * asm48::BANK_SIZE);
                text += "        bank " + std::to_string(b) + "\n";
                text += disassembly(bank, asm48::BANK_START, asm48::BANK_END);
            }
        }
        const asm48::Result r = reassemble(text, c.base, static_cast<int>(image.size()));
        ASSERT_TRUE(r.ok) << first_errors(r);
        ASSERT_EQ(r.bytes.size(), image.size());
        for (size_t i = 0; i < image.size(); i++) {
            ASSERT_EQ(r.bytes[i], image[i]) << "at image offset " << i;
        }
    }
}

// Each opcode with an operand byte after it, in both memory banks: the
// 11-bit targets of jmp and call read back in either, the in-page targets
// wherever the page is.
TEST(Asm48RoundTrip, EveryOpcodeReassembles) {
    for (uint16_t at : {uint16_t{0x100}, uint16_t{0x9f0}}) {
        SCOPED_TRACE(at);
        Bytes image;
        for (int op = 0; op < 256; op++) {
            image.push_back(static_cast<uint8_t>(op));
            image.push_back(static_cast<uint8_t>(0x5a ^ op));
        }
        const std::string text = disassembly(image, at, static_cast<uint16_t>(at + image.size()));
        const asm48::Result r = reassemble(text, at, 0);
        ASSERT_TRUE(r.ok) << first_errors(r);
        EXPECT_EQ(r.bytes, image);
    }
}

}  // namespace
