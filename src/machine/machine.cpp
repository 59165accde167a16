// Power-on and the run of a number of frames.
#include "host.h"

#include "cpu.h"
#include "state.h"
#include "vmachine.h"

void power_on(Machine& m) {
    clear_state(m);
    init_cpu(m);
    init_system(m);
}

bool run_frames(Machine& m, int32_t frames) {
    const int32_t first = m.bus.frame;
    for (;;) {
        if (m.hook_instructions) {
            // The hook sees the pc before key_done is tested, so a feature
            // that sets key_done here stops the run before this pc.
            if (m.hook) m.hook(m.hook_context, HookEvent::Instruction, m.cpu.pc, 0);
            if (m.key_done) break;
            exec(m);
        } else {
            if (m.key_done) break;
            // Many instructions per call; back here once a feature asks to
            // see each instruction.
            exec_frames(m, frames > 0 ? frames - frames_since(m.bus, first) : 0);
        }
        if (frames > 0 && frames_since(m.bus, first) >= frames) break;
    }
    return m.key_done != 0;
}
