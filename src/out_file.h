// Output files written whole or not at all: the data goes to a temporary
// file beside the target, which replaces the target only once every byte is
// written and the file is closed without error. A failed or interrupted
// run never leaves a half-written file in place of a good one.
//
//     OutFile out;
//     std::string error;
//     if (!out.open("out.bin", error) || !out.write(data, size) || !out.commit(error)) ...;
//
// Every output of the program goes through here: -png, -wav, timeline
// shots, F12 screenshots and F2 save states.
//
// - Only a regular file is ever replaced: a device, a FIFO, a socket or a
//   folder at the target (or a symbolic link to one) is refused with
//   "cannot write PATH: not a regular file" (a folder: "it is a folder").
//   A symbolic link to a regular file is itself replaced; nothing is
//   written through it. A name that leads into /proc (/dev/stdout, a
//   link to /proc/self/fd/1) stands for an open descriptor and is refused
//   as not a regular file too.
// - The temporary file is created new (O_CREAT | O_EXCL | O_NOFOLLOW):
//   whatever already has its name, a planted link included, fails the
//   write with a message and is left alone.
// - A write that cannot be made to its last byte (a full disk), or a close
//   that fails, keeps the old target and says why.
#pragma once

#include <cstddef>
#include <string>

// The temporary name beside `path` that an OutFile fills before commit. It
// carries the process id, so two runs writing the same target do not share
// it.
std::string temp_name(const std::string& path);

// Whether `path` may be written: a name is given, the target is absent or a
// regular file (through links), and a file can be created beside it.
// Leaves nothing behind. On failure `error` says why, starting with
// "cannot write PATH: " (the empty name: "no file name given").
bool check_writable(const std::string& path, std::string& error);

class OutFile {
   public:
    OutFile() = default;
    OutFile(const OutFile&) = delete;
    OutFile& operator=(const OutFile&) = delete;
    ~OutFile() { abandon(); }

    // Checks the target as check_writable does and creates the temporary
    // file. False, with the reason in `error`, when either fails; nothing is
    // left behind then.
    bool open(const std::string& path, std::string& error);

    // Appends all `size` bytes, retrying short writes. The first failure is
    // kept and reported by commit; later writes then do nothing. False once
    // a write has failed.
    bool write(const void* data, size_t size);

    // The open temporary file's descriptor, for a writer that seeks (the
    // WAV header); -1 when none is open. A failure on it is reported
    // through fail().
    int fd() const { return fd_; }
    void fail(int error_number);
    int error_number() const { return error_; }  // errno of the first failure, or 0

    // Closes the file and moves it onto the target. False, with the reason
    // in `error`, when a write or the close failed, or the target has
    // become something that is not a regular file; the temporary file is
    // removed then and the target is as it was.
    bool commit(std::string& error);

    // As commit, but onto a name that must not exist yet: a name already
    // taken is never replaced, and `taken` is set (the temporary file is
    // kept for another name). Used to number screenshots.
    bool commit_new(const std::string& path, bool& taken, std::string& error);

    // Closes and removes the temporary file, if any.
    void abandon();

    bool is_open() const { return fd_ >= 0 || !temp_.empty(); }
    const std::string& target() const { return target_; }

   private:
    bool close_checked(std::string& error);

    int fd_ = -1;
    int error_ = 0;       // errno of the first failed write
    std::string target_;  // where the finished file goes
    std::string temp_;    // where it is written meanwhile; empty when none
};

// A whole file at once: open, write, commit.
bool write_whole_file(const std::string& path, const void* data, size_t size, std::string& error);
