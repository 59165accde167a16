// The machine's state in memory: one list of its fields, each with the values
// a running machine can give it, and the save, the load and the size built
// on it. Nothing here allocates, reads a file or adds a checksum: a file of
// a state (with its own header, checksum and the images' identity) is a
// front end's.
//
//     std::vector<uint8_t> buf(state_size(m));       // or any buffer of that size
//     save_state(m, buf.data(), buf.size());
//     ...
//     const StateLoad r = load_state(m, buf.data(), buf.size());
//     if (!r.ok) puts(r.why);                        // m is then unchanged
//
// The form is a run of sections, each a 4-byte tag, a 2-byte version and a
// 4-byte length, then its fields little-endian. Today there is one section,
// "MCHN", of version 2; a load takes versions 1 and 2 of it (version 1 has
// no sound clock, which then starts from its power-on value 0), so the
// sections of a state saved by an older program still load. A tag it does
// not know, a version outside the range or a length other than the
// version's is refused.
#pragma once

#include <cstddef>
#include <cstdint>

#include "machine.h"

inline constexpr uint16_t MACHINE_SECTION_VERSION = 2;      // what save_state writes
inline constexpr uint16_t MACHINE_SECTION_OLDEST = 1;       // the oldest a load takes
inline constexpr size_t STATE_SECTION_HEADER = 4 + 2 + 4;  // tag, version, length

// The values a field holds in a machine that runs: lo to hi in steps of
// `step`, `extra` besides (unless it is NO_EXTRA), and never one of the bits
// of `clear`. A load refuses every other value.
struct FieldRange {
    static constexpr int64_t NO_EXTRA = INT64_MIN;
    int64_t lo, hi;
    int64_t step = 1;
    int64_t extra = NO_EXTRA;
    int64_t clear = 0;
    bool holds(int64_t v) const {
        return v == extra || (v >= lo && v <= hi && (v - lo) % step == 0 && (v & clear) == 0);
    }
};

// The range the list gives the field at `field`, a member of m or a byte of
// one of its arrays (as the debugger's edits check their values). False when
// the list holds no such field.
bool state_field_range(const Machine& m, const void* field, FieldRange& out);

// What a load found. `impossible`: the bytes are whole but hold a machine no
// program can reach (a field out of its range, fields out of step), as
// against a form that is cut or of another kind. `why` names the field
// ("reg_pnt is 255") or the fault.
struct StateLoad {
    bool ok = false;
    bool impossible = false;
    char why[96] = {};
};

// Bytes of the in-memory form save_state writes (the same for every value;
// the machine is asked only for its fields' sizes).
size_t state_size(const Machine& m);
// Bytes of a machine section's fields alone, in a section of `version`
// (0 for a version a load does not take).
size_t machine_section_size(const Machine& m, uint16_t version);

// Writes the state into `out`; the bytes written (state_size(m)), or 0 when
// `capacity` is smaller.
size_t save_state(const Machine& m, uint8_t* out, size_t capacity);

// The same, except that the bytes of `skipped` and of `also` (arrays of the
// list, such as m.vdc.col; null for none) are left as they are in `out`:
// for a caller that knows they already hold those bytes, or that keeps
// them another way.
size_t save_state_except(const Machine& m, uint8_t* out, size_t capacity, const void* skipped,
                         const void* also = nullptr);

// Where the bytes of `field` (a member of m or one of its arrays) begin in
// the form save_state writes; 0 when the list holds no such field.
size_t state_offset_of(const Machine& m, const void* field);

// Checks every section and every field before it stores anything; on any
// refusal the machine is unchanged. Whatever it accepts, save_state gives
// back byte for byte (a version 1 section: with the sound clock at 0).
StateLoad load_state(Machine& m, const uint8_t* in, size_t size);

// Every field of the list set to 0 (the bank image stays selected): what
// power_on starts from, so nothing that no reset touches is left over.
void clear_state(Machine& m);

// The field that holds byte `offset` of the form save_state writes ("pc",
// "vscreen[1000]", or "section header"), for a comparison of two states to
// name the first difference. Written into `out`.
void state_field_at(const Machine& m, size_t offset, char* out, size_t out_size);
