/*
 * Turns a machine into the bytes of its saved state and reports in words where two such states
 * differ. The comparison walks both byte vectors together and asks state_field_at for the name of
 * each differing offset, then skips to the end of that field or array.
 */
#include "state_compare.h"

#include <cstring>
#include <sstream>

#include "state.h"

std::vector<uint8_t> state_bytes(const Machine& m) {
    std::vector<uint8_t> b(state_size(m));
    b.resize(save_state(m, b.data(), b.size()));
    return b;
}

namespace {

// The name of the field that holds byte `at`, and the part of it before an
// index ("vscreen" of "vscreen[1000]").
std::string field_at(size_t at) {
    // A field's name is looked up by offset alone, so one blank machine, built on the first call,
    // serves every lookup.
    static const Machine shape{};
    char name[64];
    state_field_at(shape, at, name, sizeof name);
    return name;
}

std::string field_of(const std::string& name) { return name.substr(0, name.find('[')); }

}  // namespace

std::string state_differences(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, size_t max_lines) {
    if (a.size() != b.size())
        return "the states are of different sizes: " + std::to_string(a.size()) + " and " + std::to_string(b.size()) +
               " bytes\n";
    std::ostringstream out;
    size_t lines = 0, more = 0;
    for (size_t i = 0; i < a.size();) {
        if (a[i] == b[i]) {
            i++;
            continue;
        }
        const std::string name = field_at(i);
        const std::string field = field_of(name);
        const bool array = name != field;
        // A single field: its bytes from its first, little-endian.
        size_t first = i;
        while (!array && first > 0 && field_at(first - 1) == name) first--;
        // Skipping every byte of the same field gives an array one line, however many of its
        // elements differ.
        size_t end = i + 1;
        while (end < a.size() && field_of(field_at(end)) == field) end++;
        if (lines < max_lines) {
            if (array) {
                out << name << ": " << unsigned{a[i]} << ", then " << unsigned{b[i]} << "\n";
            } else {
                uint64_t x = 0, y = 0;
                // The lowest offset is the lowest byte: 0x34 followed by 0x12 gives 0x1234,
                // printed as 4660.
                for (size_t k = first; k < end; k++) {
                    x |= uint64_t{a[k]} << (8 * (k - first));
                    y |= uint64_t{b[k]} << (8 * (k - first));
                }
                out << name << ": " << x << ", then " << y << "\n";
            }
            lines++;
        } else {
            more++;
        }
        i = end;
    }
    if (more) out << "and " << more << " more fields\n";
    return out.str();
}
