// The edges of the process: how the end status is made, the exit tasks, the
// termination signals and the standard descriptors. Each case runs in a death
// test's child, so handlers and closed descriptors stay out of this process.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <cstdlib>
#include <vector>

#include "main.h"
#include "main.h"
#include "process.h"
#include "vmachine.h"

namespace {

bool task_ok() { return true; }
bool task_fails() { return false; }
bool task_a() { return std::fputs("a", stderr) >= 0; }
bool task_b() { return std::fputs("b", stderr) >= 0; }

struct EndCase {
    const char* why;
    int status;     // given to end_process
    bool task_ok;   // the one exit task succeeds
    int signal;     // pending when the process ends; 0 none
    bool full;      // standard output on /dev/full
    int want;
};
constexpr EndCase END_CASES[] = {
    {"normal end", 0, true, 0, false, 0},
    {"a reported failure", 1, true, 0, false, 1},
    {"an exit task fails", 0, false, 0, false, 1},
    {"SIGTERM", 0, true, SIGTERM, false, 143},
    {"SIGHUP outranks a failed task", 0, false, SIGHUP, false, 129},
    {"SIGINT after a failure", 1, true, SIGINT, false, 130},
    {"standard output on a full device", 0, true, 0, true, 1},
};

TEST(EndProcess, StatusComesFromTheCauseOfTheEnd) {
    for (const EndCase& c : END_CASES) {
        SCOPED_TRACE(c.why);
        EXPECT_EXIT(
            {
                if (c.full && (!std::freopen("/dev/full", "w", stdout) || std::printf("last words\n") < 0)) {
                    std::_Exit(2);
                }
                add_exit_task(c.task_ok ? task_ok : task_fails);
                if (c.signal) raise_pending_signal(c.signal);
                end_process(c.status);
            },
            testing::ExitedWithCode(c.want), c.full ? "Could not write to standard output" : "");
    }
}

TEST(EndProcess, ExitTasksRunNewestFirstAndOnce) {
    EXPECT_EXIT(
        {
            add_exit_task(task_a);
            add_exit_task(task_b);
            finish_exit_tasks();  // a task must not run again at the end
            std::fputs("|", stderr);
            end_process(0);
        },
        testing::ExitedWithCode(0), "^ba\\|$");
}

TEST(Signals, HandlersNoteTheSignalAndStopTheRunLoop) {
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(sig);
        EXPECT_EXIT(
            {
                note_inherited_signals();
                init_signals();
                machine.key_done = 0;
                raise(sig);
                std::exit(pending_signal() == sig && machine.key_done == 1 ? 0 : 1);
            },
            testing::ExitedWithCode(0), "");
    }
}

TEST(Signals, InterruptIsTakenBackButAnEndingSignalIsNot) {
    EXPECT_EXIT(
        {
            init_signals();
            raise(SIGINT);
            const bool took = take_interrupt() && pending_signal() == 0;
            raise(SIGINT);
            raise(SIGTERM);  // a request to end outranks the pending SIGINT
            const bool kept = !take_interrupt() && pending_signal() == SIGTERM;
            raise(SIGINT);  // and a later SIGINT does not replace it
            std::exit(took && kept && pending_signal() == SIGTERM ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

TEST(Signals, InheritedIgnoreStays) {
    EXPECT_EXIT(
        {
            signal(SIGINT, SIG_IGN);
            note_inherited_signals();
            signal(SIGINT, SIG_DFL);  // as the library's start-up replaces it
            init_signals();
            raise(SIGINT);
            raise(SIGHUP);  // not ignored: handled
            std::exit(pending_signal() == SIGHUP ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

void* send_term(void*) {
    // Taken by another thread, as one of the library's threads may take a
    // signal sent to the process: the handler must still wake the main
    // thread's wait.
    pthread_kill(pthread_self(), SIGTERM);
    return nullptr;
}

TEST(Signals, WaitForInputEndsOnASignal) {
    EXPECT_EXIT(
        {
            init_signals();
            int fds[2];
            if (pipe(fds) != 0) std::exit(2);  // nothing is ever written: the wait would block for ever
            pthread_t t;
            if (pthread_create(&t, nullptr, send_term, nullptr) != 0) std::exit(2);
            const bool readable = wait_readable(fds[0]);
            pthread_join(t, nullptr);
            std::exit(!readable && pending_signal() == SIGTERM ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

TEST(Signals, WaitForInputSeesInputAndTheEnd) {
    EXPECT_EXIT(
        {
            init_signals();
            int fds[2];
            if (pipe(fds) != 0) std::exit(2);
            const bool data = write(fds[1], "x", 1) == 1 && wait_readable(fds[0]);
            close(fds[1]);
            char c;
            const bool drained = read(fds[0], &c, 1) == 1;
            const bool at_end = wait_readable(fds[0]);  // the end of input is readable too
            std::exit(data && drained && at_end ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

TEST(StandardDescriptors, ClosedOnesAreOpenedOnDevNull) {
    for (const std::vector<int>& closed : {std::vector<int>{0}, {1}, {2}, {0, 1, 2}, {1, 2}}) {
        SCOPED_TRACE(testing::Message() << closed.size() << " closed, first " << closed[0]);
        EXPECT_EXIT(
            {
                for (int fd : closed) close(fd);
                open_standard_descriptors();
                bool ok = true;
                for (int fd = 0; fd <= 2; fd++) ok = ok && fcntl(fd, F_GETFD) != -1;
                // A file opened now must not take a standard number.
                const int next = open("/dev/null", O_RDONLY);
                ok = ok && next > 2 && write(1, "", 0) == 0 && write(2, "", 0) == 0;
                std::_Exit(ok ? 0 : 1);
            },
            testing::ExitedWithCode(0), "");
    }
}

// Standard output that cannot be written: the message gives the real
// reason, a reader that went away does not end the process by SIGPIPE, the
// exit tasks still run, and the status is 1.
TEST(StandardOutput, AFailedWriteIsReportedWithItsReason) {
    const struct {
        const char* why;
        bool pipe;  // a pipe whose reader has gone; else /dev/full
        const char* reason;
    } cases[] = {
        {"a full device", false, "No space left on device"},
        {"a pipe with no reader", true, "Broken pipe"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        if (!c.pipe && access("/dev/full", W_OK) != 0) {
            std::fprintf(stderr, "no writable /dev/full here: case \"%s\" not run\n", c.why);
            continue;
        }
        EXPECT_EXIT(
            {
                int fd = -1;
                if (c.pipe) {
                    int ends[2];
                    if (pipe(ends) != 0) std::_Exit(2);
                    close(ends[0]);
                    fd = ends[1];
                } else {
                    fd = open("/dev/full", O_WRONLY);
                }
                if (fd < 0 || dup2(fd, 1) != 1) std::_Exit(2);
                watch_standard_output();
                std::printf("lost words\n");
                errno = 0;  // what the message must not report
                add_exit_task(task_a);
                end_process(0);
            },
            testing::ExitedWithCode(1), std::string("^aCould not write to standard output: ") + c.reason + "\n$");
    }
}

}  // namespace
