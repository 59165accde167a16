// The -input timeline reader fed the input as a timeline file. Whatever the
// bytes, it ends with the events or with one message; either way it must
// agree with the file's own lines:
//   - read: one event per line that holds words (after '#' is cut off), in
//     file order, each line's frame number, verb and argument as the line
//     writes them (a key as key_by_name reads its name), and frames that
//     never go back;
//   - refused: "FILE:LINE: why", LINE a line of the file, and the events
//     those lines before it hold.
// The words are split here as the README writes the format: spaces, tabs
// and carriage returns between them, '#' to the end of the line a comment.
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "headless.h"

namespace {

[[noreturn]] void fault(const std::string& why) {
    std::fprintf(stderr, "timeline: %s\n", why.c_str());
    std::fflush(stderr);
    std::abort();
}

std::vector<std::string> words_of(std::string line) {
    const size_t hash = line.find('#');
    if (hash != std::string::npos) line.erase(hash);
    return fuzz_split(line.data(), line.size(), " \t\r", false);
}

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

const char* verb_of(TimelineAction a) {
    switch (a) {
        case TimelineAction::Press: return "press";
        case TimelineAction::Release: return "release";
        case TimelineAction::Shot: return "png";
        case TimelineAction::End: return "end";
        case TimelineAction::ExpectPng: return "expect-png";
        case TimelineAction::Hash: return "hash";
        case TimelineAction::ExpectHash: return "expect-hash";
    }
    return "?";
}

// Checks one event against the words of the line it came from.
void check_event(const TimelineEvent& e, const std::vector<std::string>& w) {
    const std::string where = "line " + std::to_string(e.line);
    if (w.empty()) fault(where + ": an event from a line with no words");
    for (char c : w[0])
        if (!std::isdigit(static_cast<unsigned char>(c))) fault(where + ": a frame number from \"" + w[0] + "\"");
    if (std::strtoll(w[0].c_str(), nullptr, 10) != e.frame)
        fault(where + ": frame " + std::to_string(e.frame) + " from \"" + w[0] + "\"");
    if (w.size() < 2 || lower(w[1]) != verb_of(e.action)) fault(where + ": the action is not the line's verb");
    const bool takes_argument = e.action != TimelineAction::End && e.action != TimelineAction::Hash;
    if (w.size() != (takes_argument ? 3u : 2u)) fault(where + ": an event from a line with other words");
    if ((e.action == TimelineAction::Shot || e.action == TimelineAction::ExpectPng) && e.file != w[2])
        fault(where + ": the picture file is not the line's");
    if (e.action == TimelineAction::ExpectHash && e.hash != std::strtoull(w[2].c_str(), nullptr, 16))
        fault(where + ": the hash is not the line's");
    if ((e.action == TimelineAction::Press || e.action == TimelineAction::Release) &&
        (e.key == 0 || e.key != key_by_name(w[2])))
        fault(where + ": the key is not the line's");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz_start_headless();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = fuzz_write_scratch("keys.txt", data, size);
    std::vector<TimelineEvent> events;
    std::string error;
    const bool ok = parse_timeline(path, events, error);

    // The file's lines, as a line-by-line reader sees them.
    const std::vector<std::string> lines = fuzz_split(reinterpret_cast<const char*>(data), size, "\n", true);

    size_t last_line = lines.size();  // the lines the events come from
    if (!ok) {
        const std::string prefix = path + ":";
        if (error.compare(0, prefix.size(), prefix) != 0) fault("a message that does not start with the file: " + error);
        char* end = nullptr;
        const long line = std::strtol(error.c_str() + prefix.size(), &end, 10);
        if (line < 1 || static_cast<size_t>(line) > lines.size() || end[0] != ':' || end[1] != ' ')
            fault("a message that names no line of the file: " + error);
        last_line = static_cast<size_t>(line - 1);
    }
    size_t next = 0;
    int32_t previous = 0;
    for (size_t i = 0; i < last_line; i++) {
        const std::vector<std::string> w = words_of(lines[i]);
        if (w.empty()) continue;
        if (next == events.size()) fault("line " + std::to_string(i + 1) + " gave no event");
        const TimelineEvent& e = events[next++];
        if (e.line != static_cast<int>(i + 1))
            fault("event " + std::to_string(next) + " names line " + std::to_string(e.line) + ", not " +
                  std::to_string(i + 1));
        check_event(e, w);
        if (e.frame < previous) fault("frames go back at line " + std::to_string(e.line));
        previous = e.frame;
    }
    if (next != events.size()) fault("more events than lines");
    fuzz_check_output();
    return 0;
}
