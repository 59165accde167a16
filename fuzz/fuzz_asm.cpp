// The assembler fed the input as a source file. The first byte picks the
// options (image size, base address, fill byte, listing); the rest is the
// source text. A successful result must be an image of the size asked for.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "asm48.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // An include resolves against the source's folder (the scratch folder,
    // which holds nothing to include), then the project's shared includes,
    // as the ROM build passes them, so the seeds from the ROM sources work.
    fuzz_scratch_dir();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return -1;
    static const int SIZES[4] = {0, 1024, 2048, 8192};
    static const uint32_t BASES[4] = {0, 0, asm48::BANK_START, 0x800};
    asm48::Options options;
    options.file_name = fuzz_scratch_dir() + "/fuzz.asm";
    options.include_dirs = {FUZZ_ASM_DIR};
    options.size = SIZES[data[0] & 3];
    options.base = BASES[(data[0] >> 2) & 3];
    options.fill = (data[0] & 0x10) ? 0x00 : asm48::DEFAULT_FILL;
    options.listing = (data[0] & 0x20) != 0;

    const std::string source(reinterpret_cast<const char*>(data + 1), size - 1);
    const asm48::Result result = asm48::assemble(source, options);
    if (result.ok && options.size != 0 && result.bytes.size() != static_cast<size_t>(options.size)) std::abort();
    if (!result.ok && result.errors.empty()) std::abort();
    return 0;
}
