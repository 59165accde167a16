// The recording of a run's keys, kept in memory as the timeline's lines and
// written at the end.
#include "record.h"

#include <cstdio>
#include <vector>

#include "keyboard.h"
#include "out_file.h"
#include "process.h"

namespace {

struct Change {
    int32_t frame;
    uint8_t key;   // InputKey
    uint8_t down;  // 1 press, 0 release
};

std::string path;
bool active, finished;
std::vector<Change> changes;  // in frame order
uint8_t held[INPUT_KEYS];     // the keys as the changes so far leave them
int32_t last_frame;           // the last frame noted
bool ends_at_start;           // the run ends at last_frame's frame start

}  // namespace

bool record_check(const std::string& p, std::string& error) {
    path = p;
    return check_writable(p, error);
}

bool recording() { return active; }

// Can be called again for a fresh recording: the exit task is registered only once, because the
// static flag outlives the call, and a refused registration is tried again at the next start.
bool record_start() {
    active = true;
    finished = false;
    changes.clear();
    changes.reserve(4096);
    // Every key counts as up at the start, so one already down at the first record_keys is noted
    // as a press.
    for (uint8_t& h : held) h = 0;
    last_frame = 0;
    ends_at_start = false;
    static bool task_added = false;
    if (!task_added && !(task_added = add_exit_task(record_finish))) {
        std::printf("Could not arrange for the recording to be written at the end.\n");
        return false;
    }
    return true;
}

void record_keys(int32_t frame, const uint8_t down[INPUT_KEYS]) {
    if (!active || finished) return;
    last_frame = frame;
    for (int k = 0; k < INPUT_KEYS; k++) {
        const uint8_t d = down[k] ? 1 : 0;
        // Only differences are stored: a key down from frame 5 to 8 and up at 9 gives two entries,
        // 5 press and 9 release.
        if (d == held[k]) continue;
        held[k] = d;
        changes.push_back(Change{frame, static_cast<uint8_t>(k), d});
    }
}

void record_cut(int32_t frame) {
    if (!active || finished) return;
    while (!changes.empty() && changes.back().frame > frame) changes.pop_back();
    for (uint8_t& h : held) h = 0;
    // Replaying what is left rebuilds held. With a press at 10 and a release at 14, a cut to 12
    // drops the release and leaves the key down; changes at the cut frame itself stay.
    for (const Change& c : changes) held[c.key] = c.down;
    last_frame = frame;
}

void record_ends_here() { ends_at_start = true; }

bool record_finish() {
    if (!active || finished) return true;
    // Set before the write, so a failed write is not tried again and a later call returns true.
    finished = true;
    std::string text = "# recorded by zorvic: replay with -input\n";
    char line[64];
    for (const Change& c : changes) {
        std::snprintf(line, sizeof line, "%d %s %s\n", c.frame, c.down ? "press" : "release",
                      input_key_name(static_cast<InputKey>(c.key)));
        text += line;
    }
    // With last_frame 99 this writes "99 end" when the run ended at the frame start, otherwise
    // "100 end".
    std::snprintf(line, sizeof line, "%d end\n", ends_at_start ? last_frame : last_frame + 1);
    text += line;
    std::string error;
    if (!write_whole_file(path, text.data(), text.size(), error)) {
        std::fprintf(stderr, "-record=%s: %s\n", path.c_str(), error.c_str());
        return false;
    }
    return true;
}
