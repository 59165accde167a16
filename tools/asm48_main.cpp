// asm48 command line: reads one source file, writes one raw ROM image.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "asm48.h"

namespace {

// Turns command-line arguments into assembler options, runs the assembler once over the whole
// source text, and delivers its results to files, stdout and stderr. Arguments are checked first,
// and a bad one ends the run with status 2 before a file is opened. The result then decides the
// path: warnings and the listing go out whether or not assembly succeeded, while the image and
// after it the symbol file are written only on success. Files are replaced through a temporary
// name, and a failure to read, assemble or write the image or symbols gives status 1.
const char* const USAGE =
    "usage: asm48 [options] SOURCE.asm\n"
    "\n"
    "Assembles 8048 source into a raw ROM image.\n"
    "\n"
    "  -o, --output FILE   image to write (default: SOURCE with .bin)\n"
    "  --base ADDR         program address of the image's first byte:\n"
    "                      0 for a BIOS, 0x400 for a cartridge (default 0)\n"
    "  --size N            pad the image with the fill byte to N bytes\n"
    "                      (1024, 2048, 4096 or 8192); without it the image\n"
    "                      ends at the last byte the program defines\n"
    "  --fill BYTE         padding byte (default 0xff, erased EPROM)\n"
    "  -l, --listing FILE  write a listing: address, bytes, line number and\n"
    "                      source of each line, errors in place (- for stdout);\n"
    "                      written even when there are errors\n"
    "  --symbols FILE      write the symbol file: one `[B:]ADDRESS NAME KIND`\n"
    "                      line per label (code) and equ (const), ADDRESS in 4\n"
    "                      lower-case hex digits, B the bank of a banked label,\n"
    "                      sorted by address (- for stdout)\n"
    "  -I DIR              also look for include files in DIR\n"
    "  -h, --help          show this text\n"
    "\n"
    "A cartridge of 4 or 8 KB is written as banks: `bank N` (N = 0..3) starts\n"
    "bank N at address 0x400; each bank fills 2048 bytes of the image, in bank\n"
    "order, and labels are shared by all banks. Such a source needs --base 0x400;\n"
    "its size is 2048, 4096 or 8192 by the highest bank used.\n"
    "\n"
    "Errors go to standard error as FILE:LINE: reason. On any error nothing is\n"
    "written (but the listing) and the exit status is 1 (2 for a bad command\n"
    "line). A source with no org and no --base is assembled from address 0,\n"
    "with a warning on standard error.\n";

// Returns the status as well as printing the reason, so main can report and leave in one return
// statement.
int usage_error(const std::string& why) {
    std::fprintf(stderr, "asm48: %s\n(asm48 --help shows the options)\n", why.c_str());
    return 2;
}

// Numbers follow the assembler's own syntax, so --base takes 0x400 or 400h, while a plain 400 is
// decimal. The range is tested only after a successful parse, and out may be used only when this
// returns true.
bool number_arg(const char* text, long long lo, long long hi, long long& out) {
    return asm48::parse_number(text, out) && out >= lo && out <= hi;
}

// Writes the whole file or nothing: a temporary file renamed into place, so a
// failed write never leaves a half image behind.
bool write_whole(const std::string& path, const void* data, size_t size, std::string& why) {
    std::string tmp = path + ".tmp";
    FILE* f = std::fopen(tmp.c_str(), "wb");
    if (!f) {
        why = std::strerror(errno);
        return false;
    }
    bool ok = std::fwrite(data, 1, size, f) == size;
    // fclose comes first in the expression so that the file is closed even after a short write.
    // Its result counts because buffered bytes may reach the disk only here, and a full disk can
    // show up this late.
    ok = (std::fclose(f) == 0) && ok;
    if (ok && std::rename(tmp.c_str(), path.c_str()) != 0) ok = false;
    if (!ok) {
        // The reason is taken before remove, which may change errno.
        why = std::strerror(errno);
        std::remove(tmp.c_str());
    }
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    asm48::Options opt;
    std::string source_path, output, listing, symbols;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        // Takes the argument after the option and moves i onto it, so the loop does not read it
        // again as an option or source name. It is taken even if it starts with a dash, which is
        // how "-" reaches --listing and --symbols. Null means the option was the last argument.
        auto value = [&](const char* name) -> const char* {
            if (i + 1 >= argc) return nullptr;
            (void)name;
            return argv[++i];
        };
        if (a == "-h" || a == "--help") {
            std::fputs(USAGE, stdout);
            return 0;
        } else if (a == "-o" || a == "--output") {
            const char* v = value("output");
            if (!v) return usage_error(a + " needs a file name");
            output = v;
        } else if (a == "--base") {
            const char* v = value("base");
            long long n;
            // A missing value is tested first, so n is never read unless number_arg has filled it
            // in.
            if (!v || !number_arg(v, 0, 0xFFF, n)) return usage_error("--base needs an address 0..0xfff");
            opt.base = static_cast<uint32_t>(n);
            // Set for --base 0 too: the address equals the default, but choosing it silences the
            // warning about a source without org.
            opt.base_given = true;
        } else if (a == "--size") {
            const char* v = value("size");
            long long n;
            // 0 is refused here, since in Options it means that the image is as long as the
            // program.
            if (!v || !number_arg(v, 1, 8192, n) || (n != 1024 && n != 2048 && n != 4096 && n != 8192))
                return usage_error("--size needs 1024, 2048, 4096 or 8192");
            opt.size = static_cast<int>(n);
        } else if (a == "--fill") {
            const char* v = value("fill");
            long long n;
            if (!v || !number_arg(v, 0, 255, n)) return usage_error("--fill needs a byte 0..255");
            opt.fill = static_cast<uint8_t>(n);
        } else if (a == "-l" || a == "--listing") {
            const char* v = value("listing");
            if (!v) return usage_error(a + " needs a file name");
            listing = v;
            opt.listing = true;
        } else if (a == "--symbols") {
            const char* v = value("symbols");
            if (!v) return usage_error(a + " needs a file name");
            symbols = v;
        } else if (a == "-I") {
            const char* v = value("include");
            if (!v) return usage_error("-I needs a folder");
            opt.include_dirs.push_back(v);
        } else if (a.size() > 2 && a.compare(0, 2, "-I") == 0) {
            // The joined form: -Iinc adds the folder inc. A bare -I was handled above and takes
            // the next argument.
            opt.include_dirs.push_back(a.substr(2));
        } else if (!a.empty() && a[0] == '-') {
            // A lone "-" ends here too, so the source has to be a named file.
            return usage_error("unknown option " + a);
        } else if (source_path.empty()) {
            source_path = a;
        } else {
            return usage_error("only one source file, got " + source_path + " and " + a);
        }
    }
    if (source_path.empty()) return usage_error("no source file");
    if (output.empty()) {
        // A dot counts as the start of an extension only after the last slash. src/game.asm gives
        // src/game.bin, and v1.2/game gives v1.2/game.bin; without the slash test the latter would
        // be cut to v1.bin.
        size_t slash = source_path.find_last_of('/');
        size_t dot = source_path.find_last_of('.');
        output = (dot != std::string::npos && (slash == std::string::npos || dot > slash) ? source_path.substr(0, dot)
                                                                                           : source_path) +
                 ".bin";
    }

    // Binary mode passes the bytes on unchanged, line endings included.
    std::ifstream in(source_path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "%s: cannot open: %s\n", source_path.c_str(), std::strerror(errno));
        return 1;
    }
    std::stringstream text;
    text << in.rdbuf();
    opt.file_name = source_path;

    asm48::Result r = asm48::assemble(text.str(), opt);
    for (const std::string& w : r.warnings) std::fprintf(stderr, "%s\n", w.c_str());
    // Written before r.ok is tested, because the listing shows errors in place and is wanted most
    // when assembly fails.
    if (!listing.empty()) {
        if (listing == "-") {
            std::fputs(r.listing.c_str(), stdout);
        } else {
            std::string why;
            if (!write_whole(listing, r.listing.data(), r.listing.size(), why))
                std::fprintf(stderr, "%s: cannot write: %s\n", listing.c_str(), why.c_str());
        }
    }
    if (!r.ok) {
        for (const std::string& e : r.errors) std::fprintf(stderr, "%s\n", e.c_str());
        std::fprintf(stderr, "%zu error%s, %s not written\n", r.errors.size(), r.errors.size() == 1 ? "" : "s",
                     output.c_str());
        return 1;
    }
    std::string why;
    if (!write_whole(output, r.bytes.data(), r.bytes.size(), why)) {
        std::fprintf(stderr, "%s: cannot write: %s\n", output.c_str(), why.c_str());
        return 1;
    }
    // Reached only once the image is in place, so a source with errors leaves an earlier symbol
    // file untouched.
    if (!symbols.empty()) {
        if (symbols == "-") {
            std::fputs(r.symbols.c_str(), stdout);
        } else if (!write_whole(symbols, r.symbols.data(), r.symbols.size(), why)) {
            std::fprintf(stderr, "%s: cannot write: %s\n", symbols.c_str(), why.c_str());
            return 1;
        }
    }
    return 0;
}
