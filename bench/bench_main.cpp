// Performance benchmark of the machine, headless.
//
// Runs the program's own modules with the library started without a display
// and `screen` pointed at a memory bitmap, and prints one table: whole frames
// of a busy cartridge (against the console's 60 frames per second and against
// the bare memory work a frame needs), the CPU alone on a cartridge of tight
// loops (against the console's 358,000 machine cycles per second), the
// presentation in both modes and the window's at 32 bits (normal, scanlines,
// -scale=3, per window pixel), heap allocations while frames run, the peak
// resident memory, and a hash of the frame buffer and the CPU state after
// 1000 frames that shows whether a change to the hot path is exact. Frames
// run as the run loop runs them (exec_frames); the CPU case also gives the
// figure of the same work stepped one exec() at a time, as the debugger runs
// it, and both engines must end in the same state.
//
// Use: zorvic_bench [--roms DIR] [--hash-only] [--cpu-only] [--frames-only] [--stops-only]
//                   [--rewind-only] [--cpu-steps N] [--cpu-frames N] [--frame-steps N] [--stepped]
//                   [--picture FILE.bmp]
//   DIR holds zorvicrom.bin, bench_frames.bin and bench_cpu.bin (default: the
//   build's ROM folder). --picture saves the frame buffer after the hash run,
//   to see what the frames case draws. --cpu-only, --frames-only,
//   --stops-only (the debugger's breakpoints in the run loop, and the
//   trace) and --rewind-only (the rewind ring's cost) run one case alone, for a profiler or a quick comparison. --cpu-steps,
//   --cpu-frames and --frame-steps run a fixed amount of work untimed (N
//   instructions of the CPU cartridge stepped with exec(), N frames of the
//   CPU cartridge, or N frames of the frames cartridge) and print the hashes,
//   so that instruction counts under callgrind compare from build to build;
//   --stepped runs the frames of those two one exec() at a time.
#include <allegro.h>
#include <sys/resource.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "alloc_count.h"
#include "breakpoints.h"
#include "condition.h"
#include "fnv.h"
#include "known_hashes.h"
#include "cpu.h"
#include "display.h"
#include "hooks.h"
#include "limiter.h"
#include "main.h"
#include "present.h"
#include "state.h"
#include "hooks.h"
#include "rewind.h"
#include "trace.h"
#include "vdc.h"
#include "vmachine.h"

#ifndef ZORVIC_BENCH_ROMS
#define ZORVIC_BENCH_ROMS "roms"
#endif

namespace {

using Clock = std::chrono::steady_clock;

// The console's own pace.
constexpr double CONSOLE_FPS = 60.0;
constexpr double CONSOLE_CYCLES_PER_SECOND = 358000.0;

// Targets on the benchmark machine.
constexpr double TARGET_FRAME_SPEEDUP = 600.0;    // at least, times the console
constexpr double TARGET_MEMORY_RATIO = 6.0;       // at most, times the bare memory work
constexpr double AIM_MEMORY_RATIO = 4.0;
constexpr double TARGET_CPU_SPEEDUP = 1000.0;     // at least, times the console's cycle rate
constexpr double AIM_CPU_SPEEDUP = 2000.0;
constexpr double TARGET_PEAK_RSS_MB = 16.0;       // at most, headless
constexpr double TARGET_STATE_US = 20.0;          // a save and a load in memory together, at most
constexpr int STATE_FRAMES = 100;                 // frames run with a save and a load between each two
constexpr int BACK_FRAMES = 600;                  // frame starts going back through the rewind ring
constexpr double TARGET_REWIND_RATIO = 1.25;      // frame time with the rewind ring, at most, times without
constexpr double TARGET_RING_MB = 64.0;           // a 30-second ring, at most
constexpr double MAX_LIMITED_FPS = 1e9 / FRAME_MIN_NS;  // the limiter's ceiling, 66.7

constexpr int HASH_FRAMES = KNOWN_HASH_FRAMES;
constexpr int LIMITED_FRAMES = 100;  // 1.5 s at the limiter's pace
// Each figure is the best of many short runs: on a shared machine the
// shortest run is the one least disturbed by other work.
constexpr int REPEATS = 15;
constexpr double RUN_SECONDS = 0.05;  // length of one run, roughly

constexpr const char* FRAMES_CART = "bench_frames.bin";
constexpr const char* DEMO_CART = "demo.bin";
constexpr const char* CPU_CART = "bench_cpu.bin";

BITMAP* screen_normal;    // 320 x 200: the window of the normal presentation
BITMAP* screen_scanline;  // 640 x 480: the window of the scanline presentation
BITMAP* fb_copy;          // 320 x 250: the frame buffer as a library bitmap, for its own calls

double seconds_since(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// Keeps the compiler from dropping stores whose result nobody reads.
inline void clobber_memory() { asm volatile("" ::: "memory"); }

uint64_t hash_vscreen() {
    Fnv f;
    f.bytes(machine.vdc.vscreen, FB_SIZE);
    return f.h;
}

uint64_t hash_cpu() {
    Fnv f;
    for (uint8_t v : {machine.cpu.acc, machine.cpu.cy, machine.cpu.ac, machine.cpu.f0, machine.cpu.f1, machine.cpu.bs, machine.cpu.psw, machine.cpu.sp, machine.cpu.reg_pnt, machine.cpu.irq_ex, machine.cpu.xirq_en, machine.cpu.tirq_en, machine.cpu.timer, machine.cpu.timer_on, machine.cpu.count_on,
                      machine.cpu.t_flag, machine.cpu.t0, machine.cpu.p1, machine.cpu.p2})
        f.value(v);
    for (uint16_t v : {machine.cpu.pc, machine.cpu.lastpc, machine.cpu.A11, machine.cpu.A11ff}) f.value(v);
    f.bytes(machine.cpu.intRAM, sizeof machine.cpu.intRAM);
    return f.h;
}

// The rest of the machine: the clocks, the VDC registers and external RAM.
uint64_t hash_machine() {
    Fnv f;
    for (int32_t v : {machine.bus.master_clk, machine.bus.h_clk, machine.bus.master_count}) f.value(v);
    f.value(machine.bus.state);
    f.bytes(machine.vdc.VDCwrite, sizeof machine.vdc.VDCwrite);
    f.bytes(machine.bus.extRAM, sizeof machine.bus.extRAM);
    return f.h;
}

// Runs fn with standard output sent to /dev/null: the loaders report on it.
template <typename Fn>
void quietly(Fn fn) {
    std::fflush(stdout);
    const int saved = dup(1);
    const int null = open("/dev/null", O_WRONLY);
    if (saved >= 0 && null >= 0) dup2(null, 1);
    fn();
    std::fflush(stdout);
    if (saved >= 0) {
        dup2(saved, 1);
        close(saved);
    }
    if (null >= 0) close(null);
}

[[noreturn]] void fail(const std::string& why) {
    std::fprintf(stderr, "zorvic_bench: %s\n", why.c_str());
    std::exit(1);
}

// Loads the BIOS and a cartridge through the program's own loaders (they
// read from the working directory, which main() made the ROM folder) and
// puts the machine in its power-on state. The clocks that no reset touches
// are zeroed too, so that every start is the same start.
void start_machine(const char* cart) {
    if (access(BIOS_FILE_NAME, R_OK) != 0) fail(std::string("no ") + BIOS_FILE_NAME + " in the ROM folder");
    if (access(cart, R_OK) != 0) fail(std::string("no ") + cart + " in the ROM folder");
    quietly([cart] {
        load_bios();
        load_cart(cart);
    });
    machine.host = window_host();
    init_cpu(machine);
    init_system(machine);
    machine.bus.master_count = 0;
    machine.sound.sound_IRQ = 0;
    machine.bus.y_latch = machine.bus.x_latch = 0;
    machine.bus.frame = 0;
    machine.key_done = machine.key_debug = 0;
}

// At each frame start of the rewind case: the state into the ring.
void keep_rewind_state() { rewind_frame_start(false); }

// Heap allocations counted while frames ran (loaders and set-up excluded).
long frame_allocations = 0;

long steps_run = 0;  // instructions of the last stepped run_frames

// n frames as the run loop runs them, or stepped one exec() at a time.
void run_frames(int n, bool stepped = false) {
    const long allocs = alloc_count();
    if (stepped) {
        const int32_t target = machine.bus.frame + n;
        steps_run = 0;
        while (machine.bus.frame < target) {
            exec(machine);
            steps_run++;
        }
    } else {
        exec_frames(machine, n);
    }
    frame_allocations += alloc_count() - allocs;
}

// Best time of one frame, in seconds, over REPEATS runs of the machine as it stands.
double time_frames() {
    // Calibrate: frames in about RUN_SECONDS.
    auto t0 = Clock::now();
    run_frames(100);
    double per = seconds_since(t0) / 100;
    const int n = std::max(100, static_cast<int>(RUN_SECONDS / per));
    double best = 1e30;
    for (int r = 0; r < REPEATS; r++) {
        t0 = Clock::now();
        run_frames(n);
        best = std::min(best, seconds_since(t0) / n);
    }
    return best;
}

// Best time of one call of fn, in seconds.
template <typename Fn>
double time_calls(Fn fn) {
    auto t0 = Clock::now();
    for (int i = 0; i < 100; i++) fn();
    double per = seconds_since(t0) / 100;
    const long n = std::max(100L, static_cast<long>(RUN_SECONDS / std::max(per, 1e-9)));
    double best = 1e30;
    for (int r = 0; r < REPEATS; r++) {
        t0 = Clock::now();
        for (long i = 0; i < n; i++) fn();
        best = std::min(best, seconds_since(t0) / n);
    }
    return best;
}

struct CpuFigures {
    double instructions_per_second;
    double cycles_per_second;
};

struct Hashes {
    uint64_t vscreen, cpu, machine;
    bool operator==(const Hashes& o) const { return vscreen == o.vscreen && cpu == o.cpu && machine == o.machine; }
};

Hashes hashes() { return {hash_vscreen(), hash_cpu(), hash_machine()}; }

// The CPU cartridge from its start for `frames` frames, frames not presented
// (debug mode): the interpreter and the frame clock. Returns the seconds.
double cpu_run(int frames, bool stepped) {
    start_machine(CPU_CART);
    app_data.debug_mode = 1;
    const auto t0 = Clock::now();
    run_frames(frames, stepped);
    const double s = seconds_since(t0);
    app_data.debug_mode = 0;
    return s;
}

// Instructions and machine cycles per second, best of REPEATS runs of the
// same frames from the same start. The cycles are those of the frames; the
// instructions are counted once, in a stepped run of them. `exact` tells
// whether that run and the last timed one ended in the same state.
CpuFigures time_cpu(bool stepped, bool& exact) {
    const int frames = std::max(100, static_cast<int>(RUN_SECONDS / (cpu_run(100, false) / 100)));
    start_machine(CPU_CART);
    app_data.debug_mode = 1;
    long instructions = 0;
    while (machine.bus.frame < frames) {
        exec(machine);
        instructions++;
    }
    app_data.debug_mode = 0;
    const Hashes by_steps = hashes();
    const double cycles = static_cast<double>(frames) * CYCLES_PER_FRAME + machine.bus.master_clk;
    double best = 1e30;
    for (int r = 0; r < REPEATS; r++) best = std::min(best, cpu_run(frames, stepped));
    exact = by_steps == hashes();
    return {instructions / best, cycles / best};
}

// Per-frame settings of a headless run: frames presented to the memory screen.
void present_mode(int scanlines) {
    app_data.scanlines = scanlines;
    screen = scanlines ? screen_scanline : screen_normal;
}

Hashes hash_run(bool stepped = false) {
    start_machine(FRAMES_CART);
    present_mode(0);
    app_data.debug_mode = 0;
    run_frames(HASH_FRAMES, stepped);
    return hashes();
}

void print_hashes(const Hashes& h) {
    std::printf("frame hash after %d frames of %s (FNV-1a, 64 bits):\n", HASH_FRAMES, FRAMES_CART);
    std::printf("  vscreen  %016llx\n", static_cast<unsigned long long>(h.vscreen));
    std::printf("  cpu      %016llx\n", static_cast<unsigned long long>(h.cpu));
    std::printf("  machine  %016llx   (clocks, VDC registers, external RAM)\n",
                static_cast<unsigned long long>(h.machine));
}

const char* verdict(bool met) { return met ? "met" : "MISSED"; }

// The debugger's stops in the run loop: frames of the CPU cartridge run by
// run_loop(), which steps through the instruction hook while a breakpoint is
// set, ended after a number of frames by a frame callback.
int32_t loop_frames_left = 0;
void count_loop_frame() {
    if (--loop_frames_left <= 0) machine.key_done = 1;
}

double run_loop_seconds(int frames) {
    start_machine(CPU_CART);
    app_data.debug_mode = 1;
    loop_frames_left = frames;
    hooks_add_frame(count_loop_frame);
    arm_stops(machine.cpu.pc);
    const auto t0 = Clock::now();
    run_loop(machine);
    const double s = seconds_since(t0);
    hooks_remove_frame(count_loop_frame);
    machine.key_done = machine.key_debug = 0;
    app_data.debug_mode = 0;
    return s;
}

double best_run_loop(int frames) {
    double best = 1e30;
    for (int r = 0; r < REPEATS; r++) best = std::min(best, run_loop_seconds(frames));
    return best;
}

// The pc the CPU cartridge executes most often in its first frames: where a
// breakpoint costs the most.
uint16_t hottest_pc() {
    std::vector<uint32_t> seen(0x10000);
    start_machine(CPU_CART);
    app_data.debug_mode = 1;
    while (machine.bus.frame < 20) {
        seen[machine.cpu.pc]++;
        exec(machine);
    }
    app_data.debug_mode = 0;
    uint16_t hot = 0;
    for (uint32_t a = 0; a < 0x10000; a++)
        if (seen[a] > seen[hot]) hot = static_cast<uint16_t>(a);
    return hot;
}

struct StopFigures {
    double nothing, plain, conditional;  // seconds for the frames
    uint16_t hot;
};

// The run loop with nothing set, with one breakpoint that is never reached,
// and with one breakpoint on the hottest instruction whose condition never
// holds (two reads, two comparisons, an or: evaluated every time).
StopFigures time_stops() {
    const int frames = std::max(50, static_cast<int>(RUN_SECONDS / (cpu_run(100, false) / 100)));
    StopFigures f{};
    f.hot = hottest_pc();
    f.nothing = best_run_loop(frames);
    add_breakpoint(0xFFF);
    f.plain = best_run_loop(frames);
    delete_all_breakpoints();
    Condition never;
    std::string error;
    if (!compile_condition("a > 0xff || i[3f] == 0x100", never, error)) fail("condition: " + error);
    add_point(PointKind::Breakpoint, f.hot, &never);
    f.conditional = best_run_loop(frames);
    if (point(PointKind::Breakpoint, 0).hits != 0) fail("the condition held");
    delete_all_breakpoints();
    f.nothing /= frames;
    f.plain /= frames;
    f.conditional /= frames;
    return f;
}

// Seconds for 10^6 instructions traced to a file in /tmp, as the debugger
// steps them, the file completed.
double time_trace() {
    constexpr long TRACED = 1000000;
    const std::string path = "/tmp/zorvic-bench-trace-" + std::to_string(getpid()) + ".txt";
    start_machine(CPU_CART);
    app_data.debug_mode = 1;
    std::string error;
    const auto t0 = Clock::now();
    if (!trace_start(path, error)) fail("trace: " + error);
    for (long i = 0; i < TRACED; i++) {
        trace_instruction();
        exec(machine);
    }
    if (!trace_stop(error)) fail("trace: " + error);
    const double s = seconds_since(t0);
    unlink(path.c_str());
    app_data.debug_mode = 0;
    return s;
}

// Rewind: whole frames with a state kept at every frame start in a ring of
// 30 seconds, against the same frames without; the ring's memory after
// 1800 frames (30 s) of `cart`; allocations once the ring is full; a frame
// start going back (F6 held: one state back, its picture replayed).
struct RingFigures {
    double off_s, on_s, mb, back_s;
    long allocs;
};

RingFigures time_ring(const char* cart) {
    RingFigures r{};
    start_machine(cart);
    present_mode(0);
    app_data.debug_mode = 0;
    r.off_s = time_frames();
    std::string error;
    rewind_check(std::string("30"), false, error);
    rewind_start();
    hooks_add_frame(keep_rewind_state);
    r.on_s = time_frames();
    start_machine(cart);
    rewind_start();
    exec_frames(machine, REWIND_DEFAULT_SECONDS * REWIND_FRAMES_PER_SECOND);
    r.mb = rewind_ring().bytes_in_use() / 1048576.0;
    const long allocs_before = alloc_count();
    exec_frames(machine, STATE_FRAMES);
    const auto t0 = Clock::now();
    for (int i = 0; i < BACK_FRAMES; i++) rewind_frame_start(true);
    r.back_s = seconds_since(t0) / BACK_FRAMES;
    r.allocs = alloc_count() - allocs_before;
    hooks_remove_frame(keep_rewind_state);
    rewind_check(std::string("0"), false, error);
    rewind_start();
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    std::string roms = ZORVIC_BENCH_ROMS;
    std::string picture;
    bool hash_only = false;
    bool cpu_only = false;
    bool frames_only = false;
    bool stepped = false;
    bool stops_only = false;
    bool rewind_only = false;
    long cpu_steps = 0;
    long cpu_frames = 0;
    long frame_steps = 0;
    for (int i = 1; i < argc; i++) {
        const std::string a = argv[i];
        if (a == "--roms" && i + 1 < argc) {
            roms = argv[++i];
        } else if (a == "--picture" && i + 1 < argc) {
            picture = argv[++i];
            // Relative to where the bench was started, not the ROM folder.
            if (picture[0] != '/') {
                char cwd[4096];
                if (getcwd(cwd, sizeof cwd)) picture = std::string(cwd) + "/" + picture;
            }
        } else if (a == "--hash-only") {
            hash_only = true;
        } else if (a == "--cpu-only") {
            cpu_only = true;
        } else if (a == "--frames-only") {
            frames_only = true;
        } else if (a == "--stepped") {
            stepped = true;
        } else if (a == "--stops-only") {
            stops_only = true;
        } else if (a == "--rewind-only") {
            rewind_only = true;
        } else if ((a == "--cpu-steps" || a == "--cpu-frames" || a == "--frame-steps") && i + 1 < argc) {
            char* end = nullptr;
            const long n = std::strtol(argv[++i], &end, 10);
            if (*end != '\0' || n <= 0 || n > 1000000000L) fail("not a positive count: " + std::string(argv[i]));
            (a == "--cpu-steps" ? cpu_steps : a == "--cpu-frames" ? cpu_frames : frame_steps) = n;
        } else {
            std::fprintf(stderr,
                         "use: %s [--roms DIR] [--hash-only] [--cpu-only] [--frames-only]"
                         " [--stops-only] [--rewind-only] [--cpu-steps N] [--cpu-frames N] [--frame-steps N] [--stepped] [--picture FILE.bmp]\n",
                         argv[0]);
            return 2;
        }
    }
    if (chdir(roms.c_str()) != 0) fail("cannot enter the ROM folder " + roms + ": " + std::strerror(errno));

    if (install_allegro(SYSTEM_NONE, &errno, atexit) != 0) fail("could not start the library headless");
    set_color_depth(8);
    screen_normal = create_bitmap(320, 200);
    screen_scanline = create_bitmap(640, 480);
    fb_copy = create_bitmap(FB_WIDTH, FB_HEIGHT);
    if (!screen_normal || !screen_scanline || !fb_copy) fail("could not create the memory screens");
    clear_to_color(screen_normal, 0);
    clear_to_color(screen_scanline, 0);

    // Settings of a headless run: no limiter, no sound, keyboard controls.
    // The buffers are set up in debug mode, which allocates them without
    // entering a graphics mode; frames are then presented (debug mode off).
    app_data = default_settings();
    app_data.limit = 0;
    app_data.sound_en = 0;
    app_data.debug_mode = 1;
    present_mode(0);
    init_display();
    app_data.debug_mode = 0;

    // The allocation count below is only worth something if the hook sees
    // allocations at all.
    if (alloc_counting()) {
        const long before = alloc_count();
        void* volatile probe = std::malloc(16);
        std::free(probe);
        if (alloc_count() == before) fail("the allocation counter does not see malloc");
    }

    // Fixed work, untimed, for an instruction-counting profiler.
    if (cpu_steps > 0 || cpu_frames > 0 || frame_steps > 0) {
        if (cpu_steps > 0) {
            start_machine(CPU_CART);
            app_data.debug_mode = 1;
            for (long i = 0; i < cpu_steps; i++) exec(machine);
            app_data.debug_mode = 0;
            std::printf("%ld instructions of %s: cpu %016llx  machine %016llx\n", cpu_steps, CPU_CART,
                        static_cast<unsigned long long>(hash_cpu()), static_cast<unsigned long long>(hash_machine()));
        }
        if (cpu_frames > 0) {
            cpu_run(static_cast<int>(cpu_frames), stepped);
            std::printf("%ld frames of %s: cpu %016llx  machine %016llx", cpu_frames, CPU_CART,
                        static_cast<unsigned long long>(hash_cpu()), static_cast<unsigned long long>(hash_machine()));
            if (stepped) std::printf("  (%ld instructions)", steps_run);
            std::printf("\n");
        }
        if (frame_steps > 0) {
            start_machine(FRAMES_CART);
            present_mode(0);
            run_frames(static_cast<int>(frame_steps), stepped);
            std::printf("%ld frames of %s: vscreen %016llx  cpu %016llx  machine %016llx\n", frame_steps, FRAMES_CART,
                        static_cast<unsigned long long>(hash_vscreen()), static_cast<unsigned long long>(hash_cpu()),
                        static_cast<unsigned long long>(hash_machine()));
        }
        return 0;
    }

    if (stops_only) {
        const StopFigures st = time_stops();
        std::printf("run loop per frame: nothing set %.2f us, one breakpoint %.2f us, one conditional breakpoint "
                    "at %03x %.2f us (%.2f x the plain one)\n",
                    st.nothing * 1e6, st.plain * 1e6, st.hot, st.conditional * 1e6, st.conditional / st.plain);
        std::printf("trace of 10^6 instructions to a file: %.2f s\n", time_trace());
        return 0;
    }

    if (cpu_only) {
        bool exact = false;
        const CpuFigures cpu = time_cpu(stepped, exact);
        std::printf("CPU alone%s: %.1f Mi/s, %.1f Mc/s, %.1f x the console's cycle rate%s\n",
                    stepped ? ", stepped" : "", cpu.instructions_per_second / 1e6, cpu.cycles_per_second / 1e6,
                    cpu.cycles_per_second / CONSOLE_CYCLES_PER_SECOND, exact ? "" : "  (NOT THE STEPPED STATE)");
        return exact ? 0 : 1;
    }

    // 1. Exactness: the same 1000 frames from the same start, once as the run
    // loop runs them and once stepped one exec() at a time.
    // Both must be the committed hashes (known_hashes.h).
    const Hashes h1 = hash_run();
    const Hashes h2 = hash_run(true);
    const Hashes known{BENCH_FRAMES_HASHES.vscreen, BENCH_FRAMES_HASHES.cpu, BENCH_FRAMES_HASHES.machine};
    const bool repeatable = h1 == h2;
    const bool as_known = h1 == known;
    print_hashes(h1);
    std::printf("  the same frames stepped with exec() give %s\n", repeatable ? "the same hashes" : "OTHER HASHES");
    std::printf("  the committed hashes (bench/known_hashes.h): %s\n", as_known ? "the same" : "OTHER HASHES");
    if (!as_known) {
        std::printf("  committed:\n");
        print_hashes(known);
    }
    const bool exact = repeatable && as_known;
    if (!picture.empty()) {
        for (int l = 0; l < FB_HEIGHT; l++) std::memcpy(fb_copy->line[l], machine.vdc.vscreen + l * FB_WIDTH, FB_WIDTH);
        if (save_bitmap(picture.c_str(), fb_copy, colors) != 0) fail("could not save " + picture);
        std::printf("  frame buffer saved to %s\n", picture.c_str());
    }
    if (hash_only) return exact ? 0 : 1;
    if (frames_only) {
        present_mode(0);
        const double s = time_frames();
        std::printf("whole frames: %.0f fps, %.2f us per frame, %.1f x the console\n", 1 / s, s * 1e6,
                    1 / s / CONSOLE_FPS);
        return 0;
    }
    if (rewind_only) {
        for (const char* cart : {DEMO_CART, FRAMES_CART}) {
            const RingFigures r = time_ring(cart);
            std::printf("rewind ring, %s: %.2f us per frame with it, %.2f us without, %.3f x; %.1f MB; %ld allocations; "
                        "%.2f us a frame going back\n",
                        cart, r.on_s * 1e6, r.off_s * 1e6, r.on_s / r.off_s, r.mb, r.allocs, r.back_s * 1e6);
        }
        return 0;
    }
    long frames_run = 2L * HASH_FRAMES;

    // 2. Whole frames, both presentations, the machine running on from the hash run.
    const int32_t f_before = machine.bus.frame;
    present_mode(0);
    const double frame_s = time_frames();
    present_mode(1);
    const double frame_scan_s = time_frames();
    present_mode(0);
    frames_run += machine.bus.frame - f_before;
    const long allocs_frames = frame_allocations;

    // 3. The bare memory work of a frame: one 80000-byte fill, one 80000-byte
    // clear and one 310 x 200 blit, on buffers of the same shapes.
    BITMAP* mem_src = create_bitmap(FB_WIDTH, FB_HEIGHT);
    BITMAP* mem_dst = create_bitmap(320, 200);
    uint8_t* mem_clear = static_cast<uint8_t*>(std::malloc(FB_SIZE));
    if (!mem_src || !mem_dst || !mem_clear) fail("could not allocate the memory-work buffers");
    uint8_t* mem_fill = mem_src->line[0];
    uint8_t fill_colour = 1;
    const double memory_s = time_calls([&] {
        std::memset(mem_fill, fill_colour, FB_SIZE);
        std::memset(mem_clear, 0, FB_SIZE);
        blit(mem_src, mem_dst, 0, 24, 10, 0, 310, 200);
        fill_colour ^= 3;
        clobber_memory();
    });

    // 4. Presentation on its own: finish_display in both modes, and the
    // library's calls alone.
    present_mode(0);
    const double present_s = time_calls([] { finish_display(); });
    present_mode(1);
    const double present_scan_s = time_calls([] { finish_display(); });
    present_mode(0);
    const double blit_s = time_calls([] {
        blit(fb_copy, screen_normal, 0, 24, 10, 0, 310, 200);
        clobber_memory();
    });
    const double stretch_s = time_calls([] {
        for (int l = 0; l < FB_HEIGHT; l++) stretch_blit(fb_copy, screen_scanline, 0, l, 310, 1, 0, 2 * l - 10, 640, 1);
        clobber_memory();
    });

    // 4a. The window at a true-colour depth, into memory bitmaps of the
    // window's size at 32 bits: the picture normal, with scanlines and at
    // -scale=3, each the whole presentation (palette lookup, scale, one
    // blit); then the same three made the library's way (8-bit picture,
    // stretched, converted to 32 bits in the blit), as the window was shown
    // before. Compared per output pixel, with the allocations they make.
    struct DeepCase {
        const char* name;
        int scanlines, factor;
        double seconds, library_seconds;
        long allocations;
    };
    DeepCase deep[] = {{"normal", 0, 1, 0, 0, 0}, {"scanlines", 1, 1, 0, 0, 0}, {"-scale=3", 0, 3, 0, 0, 0}};
    for (DeepCase& c : deep) {
        present_mode(c.scanlines);
        const int w = present_width(c.scanlines), h = present_height(c.scanlines);
        BITMAP* const window = create_bitmap_ex(32, w * c.factor, h * c.factor);
        BITMAP* const indices = create_bitmap_ex(8, w, h);
        BITMAP* const stretched = create_bitmap_ex(8, w * c.factor, h * c.factor);
        if (!window || !indices || !stretched) fail("could not create the window-depth bitmaps");
        clear_to_color(indices, 0);
        select_palette(colors);
        set_window_layout(window->w, window->h, c.factor, 0, 0);
        present_window(window);  // its picture made once, as at the mode set
        const long before = alloc_count();
        c.seconds = time_calls([window] {
            present_window(window);
            clobber_memory();
        });
        c.allocations = alloc_count() - before;
        c.library_seconds = time_calls([&] {
            present_to(indices);
            stretch_blit(indices, stretched, 0, 0, w, h, 0, 0, stretched->w, stretched->h);
            blit(stretched, window, 0, 0, 0, 0, window->w, window->h);
            clobber_memory();
        });
        destroy_bitmap(stretched);
        destroy_bitmap(indices);
        destroy_bitmap(window);
        c.seconds /= static_cast<double>(w) * h * c.factor * c.factor;
        c.library_seconds /= static_cast<double>(w) * h * c.factor * c.factor;
    }
    present_mode(0);
    set_window_layout(0, 0, 1, 0, 0);

    // 4b. The state in memory: a save and a load of it together, the
    // machine as the frames left it; then frames with a save and a load
    // between each two, with the allocations they make and whether a load
    // gives back the bytes saved.
    std::vector<uint8_t> state_bytes(state_size(machine)), state_again(state_bytes.size());
    const double state_s = time_calls([&] {
        save_state(machine, state_bytes.data(), state_bytes.size());
        load_state(machine, state_bytes.data(), state_bytes.size());
        clobber_memory();
    });
    bool state_round_trip = true;
    const long allocs_state_before = alloc_count();
    for (int f = 0; f < STATE_FRAMES; f++) {
        exec_frames(machine, 1);
        const size_t n = save_state(machine, state_bytes.data(), state_bytes.size());
        state_round_trip = state_round_trip && n == state_bytes.size() &&
                           load_state(machine, state_bytes.data(), n).ok &&
                           save_state(machine, state_again.data(), state_again.size()) == n &&
                           std::memcmp(state_bytes.data(), state_again.data(), n) == 0;
    }
    const long allocs_state = alloc_count() - allocs_state_before;

    // 5. The CPU alone. Frames are not presented here (debug mode), so the
    // figure is the interpreter and the frame clock; the vertical blank
    // still fills the background of the empty picture. The same frames
    // stepped one exec() at a time give the debugger's speed.
    const long allocs_cpu_before = frame_allocations;
    bool cpu_exact = false, cpu_stepped_exact = false;
    const CpuFigures cpu = time_cpu(false, cpu_exact);
    const CpuFigures cpu_stepped = time_cpu(true, cpu_stepped_exact);
    const long allocs_cpu = frame_allocations - allocs_cpu_before;

    // 5b. The debugger's stops in the run loop, and the trace.
    const StopFigures stops = time_stops();
    const double trace_s = time_trace();

    // 6. Speed-limited frames of the frames cartridge: the limiter's pace on
    // the wall clock and the processor time the whole process spends on it
    // (the wait sleeps, so this is the emulation and the presentation).
    start_machine(FRAMES_CART);
    present_mode(0);
    app_data.limit = 1;
    run_frames(2);  // the first wait ends at once
    rusage limited0{};
    getrusage(RUSAGE_SELF, &limited0);
    const auto limited_t0 = Clock::now();
    run_frames(LIMITED_FRAMES);
    const double limited_wall = seconds_since(limited_t0);
    rusage limited1{};
    getrusage(RUSAGE_SELF, &limited1);
    app_data.limit = 0;
    auto cpu_seconds = [](const rusage& r) {
        return r.ru_utime.tv_sec + r.ru_stime.tv_sec + (r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
    };
    const double limited_fps = LIMITED_FRAMES / limited_wall;
    const double limited_cpu = (cpu_seconds(limited1) - cpu_seconds(limited0)) / limited_wall;

    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    const double peak_mb = ru.ru_maxrss / 1024.0;  // ru_maxrss is in kilobytes

    // 7. Rewind, for the demo and the frames cartridge. After the peak
    // above, which is the program without rewind.
    const RingFigures ring_demo = time_ring(DEMO_CART);
    const RingFigures ring_busy = time_ring(FRAMES_CART);

    const double fps = 1.0 / frame_s;
    const double fps_scan = 1.0 / frame_scan_s;
    const double frame_speedup = fps / CONSOLE_FPS;
    const double memory_ratio = frame_s / memory_s;
    const double cpu_speedup = cpu.cycles_per_second / CONSOLE_CYCLES_PER_SECOND;

    std::printf("\n%-44s %18s   %s\n", "case", "figure", "ratio");
    std::printf("%-44s %18s   %s\n", "----", "------", "-----");
    std::printf("%-44s %12.0f fps   %8.1f x the console's %.0f fps\n", "whole frames, normal presentation", fps,
                frame_speedup, CONSOLE_FPS);
    std::printf("%-44s %13.2f us   %8.2f x the bare memory work of a frame\n", "  time per frame", frame_s * 1e6,
                memory_ratio);
    std::printf("%-44s %12.0f fps   %8.1f x the console's %.0f fps\n", "whole frames, scanline presentation", fps_scan,
                fps_scan / CONSOLE_FPS, CONSOLE_FPS);
    std::printf("%-44s %13.2f us   %8.2f x the bare memory work of a frame\n", "  time per frame",
                frame_scan_s * 1e6, frame_scan_s / memory_s);
    std::printf("%-44s %13.2f us\n", "bare memory work (fill, clear, 310x200 blit)", memory_s * 1e6);
    std::printf("%-44s %11.1f Mi/s\n", "CPU alone: instructions", cpu.instructions_per_second / 1e6);
    std::printf("%-44s %11.1f Mc/s   %8.1f x the console's 358,000 cycles/s\n", "CPU alone: machine cycles",
                cpu.cycles_per_second / 1e6, cpu_speedup);
    std::printf("%-44s %11.1f Mi/s\n", "  the same stepped with exec(): instructions", cpu_stepped.instructions_per_second / 1e6);
    std::printf("%-44s %11.1f Mc/s   %8.1f x the console's cycles; run loop %.2f x this\n",
                "  the same stepped with exec(): cycles", cpu_stepped.cycles_per_second / 1e6,
                cpu_stepped.cycles_per_second / CONSOLE_CYCLES_PER_SECOND,
                cpu.cycles_per_second / cpu_stepped.cycles_per_second);
    std::printf("%-44s %18s\n", "  both end in the state of a stepped run",
                cpu_exact && cpu_stepped_exact ? "yes" : "NO");
    std::printf("%-44s %13.2f us\n", "run loop per frame, nothing set", stops.nothing * 1e6);
    std::printf("%-44s %13.2f us   %8.2f x nothing set\n", "  one breakpoint, never reached", stops.plain * 1e6,
                stops.plain / stops.nothing);
    std::printf("%-44s %13.2f us   %8.2f x one plain breakpoint (at %03x)\n",
                "  one conditional one on the hottest pc", stops.conditional * 1e6, stops.conditional / stops.plain,
                stops.hot);
    std::printf("%-44s %14.2f s\n", "trace of 10^6 instructions to a file", trace_s);
    std::printf("%-44s %13.2f us\n", "presentation, normal (finish_display)", present_s * 1e6);
    std::printf("%-44s %13.2f us   %8.2f x the normal presentation\n", "presentation, scanlines (finish_display)",
                present_scan_s * 1e6, present_scan_s / present_s);
    std::printf("%-44s %13.2f us\n", "  library: one 310x200 blit", blit_s * 1e6);
    for (const DeepCase& c : deep) {
        const double ratio = c.seconds / deep[0].seconds;
        std::printf("%-44s %13.3f ns   %8.2f x normal per pixel%s%s; %ld allocations\n",
                    (std::string("window at 32 bits, ") + c.name + ", per pixel").c_str(), c.seconds * 1e9, ratio,
                    &c == deep ? "" : ", at most 0.75: ", &c == deep ? "" : verdict(ratio <= 0.75), c.allocations);
        std::printf("%-44s %13.3f ns   %8.2f x normal per pixel\n", "  the library's way (8 bits, stretch, blit)",
                    c.library_seconds * 1e9, c.library_seconds / deep[0].library_seconds);
    }
    std::printf("%-44s %13.2f us   %zu bytes\n", "save + load of the state in memory", state_s * 1e6,
                state_bytes.size());
    std::printf("%-44s %18s\n", "  a load gives back the bytes saved", state_round_trip ? "yes" : "NO");
    std::printf("%-44s %13.2f us   %8.2f x the blit\n", "  library: 250 one-line stretch_blits", stretch_s * 1e6,
                stretch_s / blit_s);
    if (alloc_counting()) {
        std::printf("%-44s %14ld     over %ld frames (%.3f per frame)\n", "heap allocations while frames ran",
                    allocs_frames, frames_run, static_cast<double>(allocs_frames) / frames_run);
        std::printf("%-44s %14ld\n", "heap allocations while the CPU case ran", allocs_cpu);
        std::printf("%-44s %14ld     over %d frames\n", "heap allocations, frames with saves in memory",
                    allocs_state, STATE_FRAMES);
    } else {
        std::printf("%-44s %18s\n", "heap allocations while frames ran", "not counted");
    }
    std::printf("%-44s %12.1f fps   %8.2f %% of a core over %d frames\n", "speed-limited frames", limited_fps,
                100 * limited_cpu, LIMITED_FRAMES);
    std::printf("%-44s %13.1f MB\n", "peak resident memory", peak_mb);
    for (const auto& [name, r] : {std::pair<const char*, const RingFigures&>{DEMO_CART, ring_demo},
                                  std::pair<const char*, const RingFigures&>{FRAMES_CART, ring_busy}}) {
        std::printf("rewind ring of 30 s, %s:\n", name);
        std::printf("%-44s %13.2f us   %8.3f x without (%.2f us)\n", "  time per frame with the ring", r.on_s * 1e6,
                    r.on_s / r.off_s, r.off_s * 1e6);
        std::printf("%-44s %13.1f MB\n", "  ring memory after 1800 frames", r.mb);
        std::printf("%-44s %13.2f us\n", "  a frame start going back (F6 held)", r.back_s * 1e6);
        if (alloc_counting())
            std::printf("%-44s %14ld     over %d frames and %d back\n", "  heap allocations, the ring full", r.allocs,
                        STATE_FRAMES, BACK_FRAMES);
    }

    std::printf("\ntargets:\n");
    std::printf("  whole frames >= %.0f x the console          %8.1f x   %s\n", TARGET_FRAME_SPEEDUP, frame_speedup,
                verdict(frame_speedup >= TARGET_FRAME_SPEEDUP));
    std::printf("  time per frame <= %.0f x bare memory work     %8.2f x   %s%s\n", TARGET_MEMORY_RATIO, memory_ratio,
                verdict(memory_ratio <= TARGET_MEMORY_RATIO),
                memory_ratio <= AIM_MEMORY_RATIO ? ", and the aim of 4 x" : "");
    std::printf("  CPU alone >= %.0f x the console's cycles     %8.1f x   %s%s\n", TARGET_CPU_SPEEDUP, cpu_speedup,
                verdict(cpu_speedup >= TARGET_CPU_SPEEDUP),
                cpu_speedup >= AIM_CPU_SPEEDUP ? ", and the aim of 2000 x" : "");
    if (alloc_counting())
        std::printf("  0 allocations per frame                      %8ld     %s\n", allocs_frames + allocs_cpu,
                    verdict(allocs_frames + allocs_cpu == 0));
    else
        std::printf("  0 allocations per frame                      not counted in a sanitizer build\n");
    std::printf("  conditional breakpoint <= 2 x a plain one    %8.2f x   %s\n", stops.conditional / stops.plain,
                verdict(stops.conditional <= 2 * stops.plain));
    std::printf("  trace of 10^6 instructions <= 3 s            %8.2f s   %s\n", trace_s, verdict(trace_s <= 3));
    std::printf("  save + load in memory <= %.0f us              %8.2f us  %s\n", TARGET_STATE_US, state_s * 1e6,
                verdict(state_s * 1e6 <= TARGET_STATE_US));
    if (alloc_counting())
        std::printf("  0 allocations with saves in memory           %8ld     %s\n", allocs_state,
                    verdict(allocs_state == 0));
    std::printf("  speed-limited frames <= %.1f fps              %8.1f     %s\n", MAX_LIMITED_FPS, limited_fps,
                verdict(limited_fps <= MAX_LIMITED_FPS));
    std::printf("  peak resident memory < %.0f MB                %8.1f MB  %s\n", TARGET_PEAK_RSS_MB, peak_mb,
                verdict(peak_mb < TARGET_PEAK_RSS_MB));
    for (const auto& [name, r] : {std::pair<const char*, const RingFigures&>{DEMO_CART, ring_demo},
                                  std::pair<const char*, const RingFigures&>{FRAMES_CART, ring_busy}}) {
        std::printf("  rewind on <= %.2f x off, %-16s %8.3f x   %s\n", TARGET_REWIND_RATIO, name, r.on_s / r.off_s,
                    verdict(r.on_s / r.off_s <= TARGET_REWIND_RATIO));
        std::printf("  30 s ring <= %.0f MB, %-20s %8.1f MB  %s\n", TARGET_RING_MB, name, r.mb,
                    verdict(r.mb <= TARGET_RING_MB));
        if (alloc_counting())
            std::printf("  0 allocations, the ring full, %-14s %8ld     %s\n", name, r.allocs, verdict(r.allocs == 0));
    }

    destroy_bitmap(mem_src);
    destroy_bitmap(mem_dst);
    std::free(mem_clear);
    // The speed targets depend on the machine and its load; these are rules
    // of the program: the same state from both engines and the committed
    // hashes, no allocation while frames run, and a limiter that never runs
    // faster than its ceiling.
    const bool rules_met = exact && cpu_exact && cpu_stepped_exact && state_round_trip &&
                           (!alloc_counting() || allocs_frames + allocs_cpu + allocs_state + ring_demo.allocs + ring_busy.allocs == 0) && limited_fps <= MAX_LIMITED_FPS;
    if (!rules_met) std::printf("\na rule of the program is broken: see OTHER HASHES, NO or MISSED above\n");
    return rules_met ? 0 : 1;
}
