// Runs for scripts and CI: the options, the input timeline, the frame count,
// and the picture and sound files.
#include "headless.h"

#include <allegro.h>

#include <cctype>
#include <climits>
#include <cstdio>
#include <algorithm>

#include "audio_out.h"
#include "display.h"
#include "hooks.h"
#include "host_input.h"
#include "in_file.h"
#include "keyboard.h"
#include "main.h"
#include "out_file.h"
#include "png_writer.h"
#include "process.h"
#include "resume.h"
#include "vmachine.h"
#include "wav_writer.h"

namespace {

constexpr size_t TIMELINE_LIMIT = size_t{16} << 20;  // far beyond any timeline a person or a script writes

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The run.
std::string input_path;             // the timeline file, for messages
int32_t frames_wanted;              // 0: no -frames
std::vector<TimelineEvent> events;  // in frame order
size_t next_event;                  // first event not yet applied
int32_t frames_seen;                // frame starts since headless_start
BITMAP* headless_screen;            // the picture of a headless run, the window's size
BITMAP* last_frame;                 // the last presented frame: the headless picture, or a copy of the window's
bool started, finished;
std::string run_end;                // what set key_done of the run's own ends, until taken
bool shot_failed;                   // a timeline shot could not be written: the run's status is 1

void on_sound(const uint8_t* samples, int count) { wav_write(samples, count); }

void take_shot(const TimelineEvent& e) {
    std::string error;
    if (!write_png(e.file.c_str(), last_frame, colors, error)) {
        std::printf("%s:%d: %s\n", input_path.c_str(), e.line, error.c_str());
        shot_failed = true;
    }
}

void apply_due_events() {
    while (next_event < events.size() && events[next_event].frame <= frames_seen) {
        const TimelineEvent& e = events[next_event++];
        switch (e.action) {
            case TimelineAction::Press: timeline_keys[e.key] = 1; break;
            case TimelineAction::Release: timeline_keys[e.key] = 0; break;
            case TimelineAction::Shot: take_shot(e); break;
            case TimelineAction::End:
                machine.key_done = 1;
                run_end = "the timeline's end (" + input_path + ":" + std::to_string(e.line) + ")";
                break;
        }
    }
}

// The decimal frame number at the start of a timeline line: digits only.
bool parse_frame(const std::string& text, int32_t& frame) {
    if (text.empty()) return false;
    int64_t v = 0;
    for (char c : text) {
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
        v = v * 10 + (c - '0');
        if (v > INT32_MAX) return false;
    }
    frame = static_cast<int32_t>(v);
    return true;
}

}  // namespace

HeadlessSettings headless_settings;
char timeline_keys[KEY_MAX];

int key_by_name(const std::string& name) {
    // The machine's key names, whatever the case; each one's library key.
    const InputKey k = input_key_by_name(name.c_str());
    return k == IK_NONE ? 0 : allegro_key(k);
}

bool parse_timeline(const std::string& path, std::vector<TimelineEvent>& out, std::string& error) {
    out.clear();
    std::vector<uint8_t> bytes;
    std::string why;
    if (!read_regular(path, TIMELINE_LIMIT, bytes, why)) {
        error = path + ": cannot read the input timeline: " + why;
        return false;
    }
    const std::string all(bytes.begin(), bytes.end());
    std::string text;
    int line = 0;
    int32_t previous = 0;
    for (size_t next = 0; next < all.size();) {
        const size_t end = std::min(all.find('\n', next), all.size());
        text.assign(all, next, end - next);
        next = end + 1;
        line++;
        const size_t hash = text.find('#');
        if (hash != std::string::npos) text.erase(hash);
        std::vector<std::string> words;
        size_t at = 0;
        while (true) {
            at = text.find_first_not_of(" \t\r", at);
            if (at == std::string::npos) break;
            const size_t end = text.find_first_of(" \t\r", at);
            words.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
            at = end;
        }
        if (words.empty()) continue;
        const std::string where = path + ":" + std::to_string(line) + ": ";

        TimelineEvent e{0, TimelineAction::End, 0, std::string(), line};
        if (!parse_frame(words[0], e.frame)) {
            error = where + "\"" + words[0] + "\" is not a frame number";
            return false;
        }
        if (e.frame < previous) {
            error = where + "frame " + std::to_string(e.frame) + " comes after frame " + std::to_string(previous);
            return false;
        }
        const std::string verb = words.size() > 1 ? lower(words[1]) : std::string();
        const bool takes_argument = verb == "press" || verb == "release" || verb == "png";
        if (verb == "end" && words.size() == 2) {
            e.action = TimelineAction::End;
        } else if (takes_argument && words.size() == 3) {
            if (verb == "png") {
                e.action = TimelineAction::Shot;
                e.file = words[2];
            } else {
                e.action = verb == "press" ? TimelineAction::Press : TimelineAction::Release;
                e.key = key_by_name(words[2]);
                if (e.key == 0) {
                    error = where + "unknown key name \"" + words[2] + "\"";
                    return false;
                }
            }
        } else {
            error = where + "expected FRAME press KEY, FRAME release KEY, FRAME png FILE or FRAME end";
            return false;
        }
        previous = e.frame;
        out.push_back(e);
    }
    return true;
}

bool headless_check() {
    const HeadlessSettings& h = headless_settings;
    bool ok = true;
    frames_wanted = 0;
    events.clear();
    next_event = 0;
    if (h.frames) {
        // The number is read as the other numeric options are read.
        int32_t n = 0;
        if (!scan_number(h.frames->c_str(), 10, n) || n <= 0) {
            std::printf("-frames=%s: the number of frames must be 1 or more\n", h.frames->c_str());
            ok = false;
        }
        frames_wanted = n;
    }
    // A misspelt option would otherwise be dropped, and a run meant to stop
    // go on for ever; the window keeps ignoring it, as it always has.
    if (h.headless)
        for (const std::string& option : h.unknown) {
            std::printf("%s: unknown option\n", option.c_str());
            ok = false;
        }
    const struct {
        const std::optional<std::string>& path;
        const char* option;
    } outputs[] = {{h.png, "-png"}, {h.wav, "-wav"}};
    for (const auto& o : outputs) {
        std::string error;
        if (o.path && !check_writable(*o.path, error)) {
            std::printf("%s=%s: %s\n", o.option, o.path->c_str(), error.c_str());
            ok = false;
        }
    }
    input_path = h.input.value_or("");
    if (h.input) {
        std::string error;
        if (input_path.empty()) {
            std::printf("-input: no timeline file given\n");
            ok = false;
        } else if (!parse_timeline(input_path, events, error)) {
            std::printf("%s\n", error.c_str());
            ok = false;
        } else {
            for (const TimelineEvent& e : events) {
                if (e.action == TimelineAction::Shot && !check_writable(e.file, error)) {
                    std::printf("%s:%d: %s\n", input_path.c_str(), e.line, error.c_str());
                    ok = false;
                }
            }
        }
    }
    if (h.headless && !h.limit) app_data.limit = 0;
    if (h.limit) app_data.limit = 1;
    return ok;
}

bool headless_mode() { return headless_settings.headless; }

bool headless_make_screen() {
    headless_screen = create_bitmap_ex(8, window_width(), window_height());
    if (!headless_screen) return false;
    clear_bitmap(headless_screen);
    return true;
}

BITMAP* headless_picture() { return headless_screen; }

bool headless_start() {
    frames_seen = 0;
    next_event = 0;
    finished = false;
    run_end.clear();
    shot_failed = false;
    bool shots = headless_settings.png.has_value();
    for (const TimelineEvent& e : events) shots = shots || e.action == TimelineAction::Shot;
    last_frame = headless_screen;
    if (!headless_screen && shots) {
        // A window cannot be read once it is closed: keep each presented
        // frame in a bitmap of its own, black until the first one (a start
        // in the debugger presents none).
        last_frame = create_bitmap_ex(8, window_width(), window_height());
        if (last_frame) clear_bitmap(last_frame);
    }
    if (headless_settings.wav) {
        std::string error;
        if (!wav_open(*headless_settings.wav, error)) {
            std::printf("-wav=%s: %s\n", headless_settings.wav->c_str(), error.c_str());
            return false;
        }
        sound_sink = on_sound;
    }
    hooks_add_frame(headless_frame_start);
    started = true;
    // Every end of the process, a signal's included, goes through the exit
    // tasks: that is where the files are completed.
    static bool task_added = false;
    if (!task_added && !(task_added = add_exit_task(headless_finish))) {
        std::printf("Could not arrange for the output files to be completed at the end.\n");
        return false;
    }
    apply_due_events();
    return true;
}

bool headless_finish() {
    if (!started || finished) return true;
    finished = true;
    hooks_remove_frame(headless_frame_start);
    const HeadlessSettings& h = headless_settings;
    bool ok = !shot_failed;  // said when it happened
    std::string error;
    if (h.png && !write_png(h.png->c_str(), last_frame, colors, error)) {
        std::fprintf(stderr, "-png=%s: %s\n", h.png->c_str(), error.c_str());
        ok = false;
    }
    sound_sink = nullptr;
    if (!wav_close(error)) {
        std::fprintf(stderr, "-wav=%s: %s\n", h.wav.value_or("").c_str(), error.c_str());
        ok = false;
    }
    return ok;
}

void headless_frame_start() {
    if (!started || finished) return;
    frames_seen++;
    // Only a frame start with a presentation has a new frame in the window;
    // once the debugger has taken over, frames still start but the window
    // is gone.
    if (last_frame && app_data.debug_mode == 0) present_to(last_frame);
    apply_due_events();
    if (frames_wanted > 0 && frames_seen >= frames_wanted) {
        machine.key_done = 1;
        run_end = "-frames=" + std::to_string(frames_wanted);
    }
}

std::string headless_take_end() {
    std::string end;
    end.swap(run_end);
    return end;
}

void headless_run() {
    run_loop(machine);
    app_data.debug_mode = 1;  // from here on no frame is presented
    int status = 0;
    if (machine.key_debug) {
        // The machine asks for the debugger, but without -debug no one is
        // there to answer it: say why the run stopped, and end it with the
        // status that tells a script so. The files are completed as on
        // every other end.
        if (!report_runaway(machine))
            std::fprintf(stderr, "Stopped: F4 from the timeline at frame %d (the debugger needs -debug)\n", frames_seen);
        status = STATUS_STOPPED;
    }
    close_display();
    close_audio();
    end_process(status);
}

int32_t headless_frames() { return frames_seen; }
