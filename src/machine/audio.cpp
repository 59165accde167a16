// The sound generator. The VDC shifts a 24-bit pattern out of its sound
// registers one bit at a time and drives the speaker at a set volume while
// the bit is 1. Here a whole buffer is rendered at once, at the
// vertical blank, from the register values of that moment: the CPU is not
// running while a buffer is made, so there is no finer interleaving.
#include "audio.h"

#include <cstring>

#include "cpu.h"
#include "vdc.h"

namespace {

// Sound control register bits.
constexpr uint8_t SOUND_ON = 0x80;     // the generator plays
constexpr uint8_t SOUND_LOOP = 0x40;   // the shifted-out bit re-enters at bit 23
constexpr uint8_t SOUND_FAST = 0x20;   // 6 samples per bit instead of 21
constexpr uint8_t SOUND_VOLUME = 0x0F;

// A bit is held for HOLD + 1 samples: the counter runs up past HOLD, then
// the pattern shifts.
constexpr int HOLD_SLOW = 20;  // 21 samples, 1.05 ms at 20000 Hz
constexpr int HOLD_FAST = 5;   // 6 samples, 0.3 ms

}  // namespace

void update_audio(Machine& m) {
    // A window's host answers as its stream plays: most frames get no
    // buffer and add no sound.
    if (!m.host.sound_buffer) return;
    uint8_t* buffer = m.host.sound_buffer(m.host.context);
    if (!buffer) return;
    audio_process(m, buffer);
    if (m.host.sound_done) m.host.sound_done(m.host.context, buffer, SOUND_BUFFER_SAMPLES);
}

void audio_process(Machine& m, uint8_t* buffer) {
    const uint8_t* const VDCwrite = m.vdc.VDCwrite;
    const uint8_t control = VDCwrite[VDC_SOUND];
    if (!(control & SOUND_ON)) {
        std::memset(buffer, 0, SOUND_BUFFER_SAMPLES);
        return;
    }
    const uint8_t level = static_cast<uint8_t>((control & SOUND_VOLUME) * 16);
    const bool loop = (control & SOUND_LOOP) != 0;
    const int hold = (control & SOUND_FAST) ? HOLD_FAST : HOLD_SLOW;

    // A local copy: the registers keep what the CPU wrote, and every buffer
    // starts again from them.
    uint32_t pattern = (uint32_t{VDCwrite[VDC_SHIFT_HIGH]} << 16) | (uint32_t{VDCwrite[VDC_SHIFT_MID]} << 8) |
                       VDCwrite[VDC_SHIFT_LOW];
    int count = 0;
    for (int j = 0; j < SOUND_BUFFER_SAMPLES; j++) {
        const uint32_t bit = pattern & 1;
        buffer[j] = bit ? level : 0;
        if (++count <= hold) continue;
        count = 0;
        pattern >>= 1;
        if (loop) pattern |= bit << 23;
        // One request per shift at most, and none while the latch is set:
        // the latch is only cleared by the CPU reading the status register,
        // which cannot happen inside a buffer.
        if ((VDCwrite[VDC_CONTROL] & CONTROL_SOUND_IRQ) && m.sound.sound_IRQ == 0) {
            m.sound.sound_IRQ = 1;
            ext_IRQ(m);
        }
    }
}

