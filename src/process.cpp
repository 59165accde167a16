// The edges of the process: the standard descriptors, the termination
// signals and the exit tasks.
#include "process.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>

#include "main.h"

namespace {

constexpr int HANDLED[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int HANDLED_COUNT = sizeof HANDLED / sizeof HANDLED[0];

// The handler touches nothing but these and key_done: all lock-free.
static_assert(ATOMIC_INT_LOCK_FREE == 2, "the signal flag must be lock-free");
std::atomic<int> caught{0};
bool inherited_ignored[HANDLED_COUNT];
pthread_t main_thread;

int stdout_error = 0;  // the first failed write's errno

// Standard output's writes, each to its last byte.
ssize_t write_stdout(void*, const char* data, size_t size) {
    size_t done = 0;
    while (done < size) {
        const ssize_t n = write(STDOUT_FILENO, data + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (stdout_error == 0) stdout_error = n < 0 ? errno : ENOSPC;
            // Fewer bytes than asked marks the stream as failed; what is
            // left is dropped, never written twice.
            return static_cast<ssize_t>(done);
        }
        done += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(size);
}

constexpr int MAX_EXIT_TASKS = 8;
ExitTask exit_tasks[MAX_EXIT_TASKS];
int exit_task_count = 0;

sigset_t handled_set() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : HANDLED) sigaddset(&set, sig);
    return set;
}

// Async-signal-safe: lock-free stores, pthread_self and pthread_kill only.
void on_signal(int sig) {
    const int saved_errno = errno;
    // A request to end outranks a pending SIGINT, which would only stop a
    // debugger command. The three are masked while one is handled, so this
    // test and store cannot be split by another of them.
    if (sig != SIGINT || caught.load(std::memory_order_relaxed) == 0) caught.store(sig, std::memory_order_relaxed);
    machine.key_done = 1;
    // The library's threads may take the signal; the main thread must see it
    // too, so that a read it is blocked in returns.
    if (!pthread_equal(pthread_self(), main_thread)) pthread_kill(main_thread, sig);
    errno = saved_errno;
}

}  // namespace

void open_standard_descriptors() {
    for (int fd = 0; fd <= 2; fd++) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // The lowest free number is taken, and every lower one is open.
        const int got = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (got >= 0 && got != fd) {
            dup2(got, fd);
            close(got);
        }
    }
}

void watch_standard_output() {
    signal(SIGPIPE, SIG_IGN);
    cookie_io_functions_t io{};
    io.write = write_stdout;
    if (FILE* watched = fopencookie(nullptr, "w", io)) {
        std::fflush(stdout);
        stdout = watched;
    }
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
}

int standard_output_error() { return stdout_error; }

void note_inherited_signals() {
    for (int i = 0; i < HANDLED_COUNT; i++) {
        struct sigaction old {};
        inherited_ignored[i] = sigaction(HANDLED[i], nullptr, &old) == 0 && old.sa_handler == SIG_IGN;
    }
}

void init_signals() {
    main_thread = pthread_self();
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    sa.sa_mask = handled_set();
    // Restarted: a write to standard output cut by a signal must not fail.
    // The one wait that must end on a signal, wait_readable, uses ppoll,
    // which is never restarted.
    sa.sa_flags = SA_RESTART;
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    for (int i = 0; i < HANDLED_COUNT; i++) sigaction(HANDLED[i], inherited_ignored[i] ? &ignore : &sa, nullptr);
    // Standard output going away stays a failed write, whatever the
    // library did with SIGPIPE (watch_standard_output).
    sigaction(SIGPIPE, &ignore, nullptr);
    // The main thread takes them even if something started it with them blocked.
    const sigset_t set = handled_set();
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

int pending_signal() { return caught.load(std::memory_order_relaxed); }

bool take_interrupt() {
    int expected = SIGINT;
    return caught.compare_exchange_strong(expected, 0, std::memory_order_relaxed);
}

void raise_pending_signal(int sig) {
    caught.store(sig, std::memory_order_relaxed);
    machine.key_done = 1;
}

void clear_pending_signal() { caught.store(0, std::memory_order_relaxed); }

bool wait_readable(int fd) {
    // With the signals blocked from the test until ppoll unblocks them, a
    // signal arriving in between is delivered inside ppoll and ends it: it
    // cannot slip past the test and leave the wait blocked for ever.
    const sigset_t set = handled_set();
    sigset_t old;
    pthread_sigmask(SIG_BLOCK, &set, &old);
    bool readable = false;
    while (!readable && pending_signal() == 0) {
        pollfd p{fd, POLLIN, 0};
        const int n = ppoll(&p, 1, nullptr, &old);
        if (n > 0) readable = true;  // data, end of file or an error: the read will say
        if (n < 0 && errno != EINTR) readable = true;
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return readable;
}

bool add_exit_task(ExitTask task) {
    if (exit_task_count == MAX_EXIT_TASKS) return false;
    exit_tasks[exit_task_count++] = task;
    return true;
}

bool finish_exit_tasks() {
    bool ok = true;
    while (exit_task_count > 0) {
        const ExitTask task = exit_tasks[--exit_task_count];  // taken off first: each runs once
        if (!task()) ok = false;
    }
    return ok;
}
