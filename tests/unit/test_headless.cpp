// Headless runs: the input timeline, the options and their checks, and what
// happens at each frame start.
#include <allegro.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "headless.h"
#include "test_machine.h"
#include "main.h"
#include "vmachine.h"

namespace {

// Runs the headless code without an emulation loop, inside a temporary folder made for each test.
// A typical test writes a timeline there, sends options through parse_args and headless_check,
// then calls headless_start, counts frames by calling headless_frame_start itself, and closes with
// headless_finish. Settings, key arrays and the machine are globals shared with other tests, so
// they are reset both before and after each test.
class HeadlessTest : public ::testing::Test {
   protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the six X's, so this has to be a writable array and
        // not a pointer to a literal; dir is copied from it only afterwards.
        char pattern[] = "/tmp/zorvic-headless.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        reset_machine();
        headless_settings = HeadlessSettings{};
        for (int k = 0; k < KEY_MAX; k++) key[k] = timeline_keys[k] = 0;
    }
    void TearDown() override {
        // Comes first because several tests leave their run open, and its outputs may lie in the
        // folder deleted below. The result is ignored: a test that cares about it calls
        // headless_finish itself.
        headless_finish();
        headless_settings = HeadlessSettings{};
        for (int k = 0; k < KEY_MAX; k++) key[k] = timeline_keys[k] = 0;
        // A run that reached its end leaves this at 1, which would look like a finished run to the
        // next user of the machine.
        machine.key_done = 0;
        std::system(("rm -rf " + dir).c_str());
    }
    // Creates the file or replaces its content, and returns the full path for use in options. The
    // unnamed stream is destroyed at the end of its statement, so the text is flushed and closed
    // before the path is returned.
    std::string write(const std::string& name, const std::string& text) {
        const std::string path = dir + "/" + name;
        std::ofstream(path) << text;
        return path;
    }
    // The command-line walk and the checks; returns what they printed.
    std::string parse_and_check(std::vector<std::string> args, bool& ok) {
        // Puts a program name at index 0 so the options start at index 1, as on a real command
        // line. This must precede the loop below, since inserting moves the strings that argv
        // points into.
        args.insert(args.begin(), "zorvic");
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        std::string cart;
        parse_args(static_cast<int>(argv.size()), argv.data(), cart);
        // Only what headless_check prints is captured; output from parse_args is not part of the
        // returned text. The verdict travels through ok because the return value is taken by that
        // text.
        return capture_stdout([&] { ok = headless_check(); });
    }
    std::string dir;
};

// A name that is not a key gives 0. The table pins near misses: "Shift" is refused although
// "RSHIFT" is known, and "AA" does not match on its first letter.
TEST_F(HeadlessTest, KeyNamesAreTheReadmeNamesInAnyCase) {
    const struct {
        const char* name;
        int key;
    } cases[] = {{"A", KEY_A},         {"a", KEY_A},       {"0", KEY_0},          {"9", KEY_9},
                 {"Space", KEY_SPACE}, {"Right", KEY_RIGHT}, {"RSHIFT", KEY_RSHIFT}, {"F5", KEY_F5},
                 {"Esc", KEY_ESC},     {"Stop", KEY_STOP}, {"PadPlus", KEY_PLUS_PAD}, {"Enter", KEY_ENTER},
                 {"Shift", 0},         {"", 0},            {"AA", 0},             {"F6", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(key_by_name(c.name), c.key);
    }
}

TEST_F(HeadlessTest, TimelineReadsEveryFormInFileOrder) {
    const std::string path = write("keys.txt",
                                   "# warm up\n"
                                   "\n"
                                   "0 press Right\n"
                                   "  30\tRELEASE right   # done moving\r\n"
                                   "30 png shot.png\n"
                                   "45 press RShift\n"
                                   "60 end\n");
    std::vector<TimelineEvent> events;
    std::string error;
    ASSERT_TRUE(parse_timeline(path, events, error)) << error;
    // Has to stop the test on a mismatch, because the loop below indexes want by the number of
    // events read.
    ASSERT_EQ(events.size(), 5u);
    const struct {
        int32_t frame;
        TimelineAction action;
        int key;
        const char* file;
        int line;
    } want[] = {{0, TimelineAction::Press, KEY_RIGHT, "", 3},
                {30, TimelineAction::Release, KEY_RIGHT, "", 4},
                {30, TimelineAction::Shot, 0, "shot.png", 5},
                {45, TimelineAction::Press, KEY_RSHIFT, "", 6},
                {60, TimelineAction::End, 0, "", 7}};
    for (size_t i = 0; i < events.size(); i++) {
        SCOPED_TRACE("event " + std::to_string(i));
        EXPECT_EQ(events[i].frame, want[i].frame);
        EXPECT_EQ(events[i].action, want[i].action);
        EXPECT_EQ(events[i].key, want[i].key);
        EXPECT_EQ(events[i].file, want[i].file);
        EXPECT_EQ(events[i].line, want[i].line);
    }
}

TEST_F(HeadlessTest, BadTimelineLinesNameFileLineAndWhy) {
    const struct {
        const char* why;
        const char* text;
        const char* message;  // after "FILE:"
    } cases[] = {
        {"unknown key", "1 press A\n2 press Shift\n", "2: unknown key name \"Shift\""},
        {"frames out of order", "20 press A\n10 release A\n", "2: frame 10 comes after frame 20"},
        {"no frame number", "press A\n", "1: \"press\" is not a frame number"},
        {"negative frame", "-1 press A\n", "1: \"-1\" is not a frame number"},
        {"frame past 32 bits", "99999999999 end\n", "1: \"99999999999\" is not a frame number"},
        {"unknown word", "5 hold A\n", "1: expected FRAME press KEY, FRAME release KEY, FRAME png FILE or FRAME end"},
        {"missing key", "5 press\n", "1: expected FRAME press KEY"},
        {"extra word", "5 end now\n", "1: expected FRAME press KEY"},
        {"frame alone", "# c\n\n7\n", "3: expected FRAME press KEY"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const std::string path = write("bad.txt", c.text);
        std::vector<TimelineEvent> events;
        std::string error;
        EXPECT_FALSE(parse_timeline(path, events, error));
        // rfind with position 0 can match only at the start, which makes this a prefix test. It
        // lets some rows give just the beginning of the long "expected FRAME ..." message.
        EXPECT_EQ(error.rfind(path + ":" + c.message, 0), 0u) << error;
    }
    // A file that cannot be opened has no line to blame, so the message carries the path alone,
    // followed by the system's reason.
    std::vector<TimelineEvent> events;
    std::string error;
    EXPECT_FALSE(parse_timeline(dir + "/none.txt", events, error));
    EXPECT_EQ(error, dir + "/none.txt: cannot read the input timeline: No such file or directory");
}

TEST_F(HeadlessTest, OptionChecksReportEachFaultAndLeaveNothing) {
    const std::string good = write("good.txt", "1 press A\n");
    const std::string bad = write("bad.txt", "1 press Nope\n");
    const std::string shot_missing = write("shot.txt", "3 png " + dir + "/none/s.png\n");
    const std::string fifo = dir + "/fifo", device_link = dir + "/device-link", file_link = dir + "/file-link";
    // Opening a FIFO for reading normally blocks until a writer appears, so a check that opened
    // the path before looking at its type would hang here.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    ASSERT_EQ(symlink("/dev/null", device_link.c_str()), 0);
    // The target is relative and resolves against the folder holding the link, so it leads to the
    // good.txt written above.
    ASSERT_EQ(symlink("good.txt", file_link.c_str()), 0);
    const std::string shot_fifo = write("shot-fifo.txt", "3 png " + fifo + "\n");
    // One byte past the limit; sparse, so it costs no disk.
    const std::string huge = write("huge.txt", "");
    // The limit is 16 * 1048576 = 16777216 bytes, and this file is 16777217 bytes long.
    ASSERT_EQ(truncate(huge.c_str(), (off_t{16} << 20) + 1), 0);
    const struct {
        const char* why;
        std::vector<std::string> args;
        std::string message;  // empty: accepted
    } cases[] = {
        {"all good", {"-HEADLESS", "-frames=300", "-png=" + dir + "/o.png", "-wav=" + dir + "/o.wav", "-input=" + good}, ""},
        {"frames as the other numbers read", {"-frames=12x"}, ""},
        {"frames 0", {"-frames=0"}, "-frames=0: the number of frames must be 1 or more\n"},
        {"frames no number", {"-frames=abc"}, "-frames=abc: the number of frames must be 1 or more\n"},
        {"frames bare", {"-frames"}, "-frames=: the number of frames must be 1 or more\n"},
        {"frames negative", {"-frames=-5"}, "-frames=-5: the number of frames must be 1 or more\n"},
        {"png folder missing", {"-png=" + dir + "/none/o.png"},
         "-png=" + dir + "/none/o.png: cannot write " + dir + "/none/o.png: No such file or directory\n"},
        {"wav is a folder", {"-wav=" + dir}, "-wav=" + dir + ": cannot write " + dir + ": it is a folder\n"},
        {"bad timeline", {"-input=" + bad}, bad + ":1: unknown key name \"Nope\"\n"},
        {"shot path", {"-input=" + shot_missing},
         shot_missing + ":1: cannot write " + dir + "/none/s.png: No such file or directory\n"},
        {"no timeline", {"-input=" + dir + "/none.txt"},
         dir + "/none.txt: cannot read the input timeline: No such file or directory\n"},
        // What is not a regular file is refused before the run: a device
        // or a FIFO is never replaced, never read from for ever.
        {"png onto a device", {"-png=/dev/null"}, "-png=/dev/null: cannot write /dev/null: not a regular file\n"},
        {"wav onto a FIFO", {"-wav=" + fifo}, "-wav=" + fifo + ": cannot write " + fifo + ": not a regular file\n"},
        {"png onto a link to a device", {"-png=" + device_link},
         "-png=" + device_link + ": cannot write " + device_link + ": not a regular file\n"},
        {"png onto a link to a file", {"-png=" + file_link}, ""},
        {"shot onto a FIFO", {"-input=" + shot_fifo}, shot_fifo + ":1: cannot write " + fifo + ": not a regular file\n"},
        {"timeline from a device", {"-input=/dev/zero"},
         "/dev/zero: cannot read the input timeline: not a regular file\n"},
        {"timeline from a FIFO", {"-input=" + fifo}, fifo + ": cannot read the input timeline: not a regular file\n"},
        {"timeline from a folder", {"-input=" + dir}, dir + ": cannot read the input timeline: it is a folder\n"},
        {"timeline past 16 MB", {"-input=" + huge}, huge + ": cannot read the input timeline: larger than 16 MB\n"},
        {"unknown options under -headless", {"-frame=50", "-headless", "-Nosuch", "-"},
         "-frame=50: unknown option\n-Nosuch: unknown option\n-: unknown option\n"},
        {"unknown options in the window", {"-frame=50"}, ""},
        {"every option the program reads, in any case",
         {"-headless", "-SCANLINES", "-nolimit", "-nosound", "-debug", "-s1=1", "-s2=2", "-bios=b.bin", "-sym=s.sym",
          "-limit", "-scale=2", "-fullscreen", "-frames=5", "-png=" + dir + "/o.png", "-wav=" + dir + "/o.wav",
          "-input=" + good},
         ""},
    };
    // The fixture resets the settings once per test, not per row, so the exact messages also
    // depend on parsing starting afresh: a missing -png folder carried over from one row would add
    // its complaint to the next.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        bool ok = false;
        const std::string out = parse_and_check(c.args, ok);
        // An empty message means acceptance, so a refusal that prints nothing fails here, and an
        // acceptance that prints something fails on the next line.
        EXPECT_EQ(ok, c.message.empty());
        EXPECT_EQ(out, c.message);
    }
    // -A also lists dot files, so a leftover temporary file would show up, as would an o.png or
    // o.wav created by one of the accepted rows.
    FILE* p = popen(("ls -A " + dir).c_str(), "r");
    std::string listing;
    char line[512];
    while (p && std::fgets(line, sizeof line, p)) listing += line;
    if (p) pclose(p);
    EXPECT_EQ(listing, "bad.txt\ndevice-link\nfifo\nfile-link\ngood.txt\nhuge.txt\nshot-fifo.txt\nshot.txt\n")
        << "checking writes nothing";
    // lstat describes the link itself; stat would follow it and report the regular file good.txt.
    struct stat st;
    EXPECT_EQ(lstat(file_link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << "a link is only replaced when a file is written";
}

TEST_F(HeadlessTest, LimiterIsOffHeadlessUnlessAskedFor) {
    // The fourth row shows that -limit is not a matter of the last option winning: it holds under
    // -headless even with -nolimit after it.
    const struct {
        std::vector<std::string> args;
        int32_t limit;
    } cases[] = {
        {{}, 1}, {{"-headless"}, 0}, {{"-headless", "-limit"}, 1}, {{"-limit", "-nolimit", "-headless"}, 1}, {{"-nolimit"}, 0},
    };
    for (const auto& c : cases) {
        std::string joined;
        for (const std::string& a : c.args) joined += a + " ";
        SCOPED_TRACE(joined);
        bool ok = false;
        parse_and_check(c.args, ok);
        EXPECT_TRUE(ok);
        EXPECT_EQ(app_data.limit, c.limit);
    }
}

// The timeline acts at frame starts: keys are held from their press frame up
// to their release frame, and the run ends at the frame -frames names.
TEST_F(HeadlessTest, FrameStartsApplyTheTimelineAndEndTheRun) {
    const std::string timeline = write("keys.txt", "0 press Up\n2 press Right\n4 release Right\n4 press Esc\n");
    bool ok = false;
    parse_and_check({"-frames=6", "-input=" + timeline}, ok);
    ASSERT_TRUE(ok);
    ASSERT_TRUE(headless_start());
    EXPECT_TRUE(timeline_keys[KEY_UP]) << "frame 0 applies before the run";
    // Row f - 1 is the state after call f. Right, pressed at frame 2 and released at 4, is held
    // after calls 2 and 3 only. Esc goes down at frame 4 without ending the run; done turns true
    // at frame 6, from -frames=6.
    const struct {
        bool right, esc, done;
    } after[] = {{false, false, false}, {true, false, false}, {true, false, false},
                 {false, true, false},  {false, true, false}, {false, true, true}};
    for (int f = 1; f <= 6; f++) {
        SCOPED_TRACE("frame " + std::to_string(f));
        headless_frame_start();
        EXPECT_EQ(headless_frames(), f);
        EXPECT_EQ(timeline_keys[KEY_RIGHT] != 0, after[f - 1].right);
        EXPECT_EQ(timeline_keys[KEY_ESC] != 0, after[f - 1].esc);
        EXPECT_EQ(machine.key_done != 0, after[f - 1].done);
    }
    // Reading the reason also clears it, so the first call has to be the one that compares the
    // text.
    EXPECT_EQ(headless_take_end(), "-frames=6");
    EXPECT_EQ(headless_take_end(), "") << "taken back";
}

TEST_F(HeadlessTest, TimelineEndStopsBeforeFramesRunOut) {
    const std::string timeline = write("keys.txt", "3 end\n");
    bool ok = false;
    parse_and_check({"-frames=10", "-input=" + timeline}, ok);
    ASSERT_TRUE(ok);
    ASSERT_TRUE(headless_start());
    // The checks come before the call, so pass f sees the state after f - 1 frame starts. The
    // third call reaches frame 3, where the timeline's end takes effect well before the limit of
    // 10.
    for (int f = 1; f <= 3; f++) {
        EXPECT_EQ(machine.key_done, 0) << "frame " << f;
        EXPECT_EQ(headless_take_end(), "");
        headless_frame_start();
    }
    EXPECT_EQ(machine.key_done, 1);
    EXPECT_EQ(headless_take_end(), "the timeline's end (" + timeline + ":1)");
}

// A picture that cannot be written at the end (its folder went away during
// the run) is reported, and the end reports a failure; the WAV is still
// completed.
TEST_F(HeadlessTest, FinishReportsAnOutputThatCannotBeCompleted) {
    // The folder must exist while the options are checked, or the -png path would be refused
    // before the run could start.
    ASSERT_EQ(mkdir((dir + "/sub").c_str(), 0755), 0);
    bool ok = false;
    parse_and_check({"-png=" + dir + "/sub/o.png", "-wav=" + dir + "/o.wav"}, ok);
    ASSERT_TRUE(ok);
    ASSERT_TRUE(headless_start());
    // rmdir removes only an empty folder, so this also shows that starting the run put nothing
    // into it.
    ASSERT_EQ(rmdir((dir + "/sub").c_str()), 0);
    // Failures at the end of a run are reported on stderr, unlike the option checks and timeline
    // shots, whose messages these tests capture from stdout.
    testing::internal::CaptureStderr();
    EXPECT_FALSE(headless_finish());
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("-png=" + dir + "/sub/o.png: cannot write"), std::string::npos) << said;
    EXPECT_FALSE(read_file(dir + "/o.wav").empty()) << "the WAV is completed all the same";
    EXPECT_TRUE(headless_finish()) << "a second end finds nothing left to do";
}

// A timeline shot that cannot be written (a full disk) is said when it
// happens, keeps the old picture, and makes the end a failure.
TEST_F(HeadlessTest, AShotThatCannotBeWrittenFailsTheEnd) {
    const std::string shot = dir + "/shot.png";
    // The shot is set for frame 1 because frame 0 events are applied by headless_start, before the
    // size limit below is in place.
    const std::string timeline = write("keys.txt", "1 png " + shot + "\n");
    // Text that is no PNG makes it plain later whether the file was touched. The option check
    // accepts the path since an existing regular file may be replaced.
    write("shot.png", "old picture");
    bool ok = false;
    parse_and_check({"-input=" + timeline}, ok);
    ASSERT_TRUE(ok);
    ASSERT_TRUE(headless_start());
    std::string out;
    {
        FileSizeLimit full(400);  // below the palette alone, above the message captured
        out = capture_stdout([] { headless_frame_start(); });
    }
    EXPECT_EQ(out, timeline + ":1: cannot write " + shot + ": File too large\n");
    // The old bytes survive only if the target is not truncated or overwritten before the new
    // picture has been written in full.
    const std::vector<uint8_t> kept = read_file(shot);
    EXPECT_EQ(std::string(kept.begin(), kept.end()), "old picture");
    // The failed shot is remembered until the end, even though this run has neither a -png nor a
    // -wav output to complete.
    EXPECT_FALSE(headless_finish());
}

}  // namespace
