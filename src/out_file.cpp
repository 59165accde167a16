// Output files written whole or not at all.
#include "out_file.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/statfs.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

std::string folder_of(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Whether `path`, or a link it leads through, is in the process file
// system: /dev/stdout leads to /proc/self/fd/1, which names an open
// descriptor (a terminal, a pipe, any file), not a file to replace.
bool leads_into_proc(std::string path) {
    for (int hop = 0; hop < 40; hop++) {
        struct statfs fs;
        if (statfs(folder_of(path).c_str(), &fs) == 0 && fs.f_type == PROC_SUPER_MAGIC) return true;
        struct stat st;
        if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return false;
        char to[4096];
        const ssize_t n = readlink(path.c_str(), to, sizeof to - 1);
        if (n <= 0) return false;
        const std::string next(to, static_cast<size_t>(n));
        path = next[0] == '/' ? next : folder_of(path) + "/" + next;
    }
    return false;
}

// Why `path` must not be replaced, or empty. An absent name (a dangling
// link too) is fine, and so is a name stat cannot reach: creating the
// temporary file beside it then gives the reason.
std::string target_problem(const std::string& path) {
    if (leads_into_proc(path)) return "not a regular file";
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return "";
    if (S_ISDIR(st.st_mode)) return "it is a folder";
    if (!S_ISREG(st.st_mode)) return "not a regular file";
    return "";
}

std::string cannot(const std::string& path, const std::string& why) { return "cannot write " + path + ": " + why; }

// Creates `temp` new, never through a link; -1 with `error` set on failure.
int create_new(const std::string& path, const std::string& temp, std::string& error) {
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd >= 0) return fd;
    if (errno == EEXIST) {
        error = cannot(path, temp + " is in the way (something else already has that name)");
    } else {
        error = cannot(path, std::strerror(errno));
    }
    return -1;
}

// The second try of commit_new where the file system has no hard links:
// the name is claimed by creating it, then the finished file moved onto it.
bool claim_and_rename(const std::string& temp, const std::string& path, bool& taken, std::string& error) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        taken = errno == EEXIST;
        if (!taken) error = cannot(path, std::strerror(errno));
        return false;
    }
    ::close(fd);
    if (std::rename(temp.c_str(), path.c_str()) == 0) return true;
    error = cannot(path, std::strerror(errno));
    ::unlink(path.c_str());  // the empty file claimed above is ours
    return false;
}

}  // namespace

std::string temp_name(const std::string& path) { return path + ".tmp" + std::to_string(getpid()); }

bool check_writable(const std::string& path, std::string& error) {
    if (path.empty()) {
        error = "no file name given";
        return false;
    }
    const std::string problem = target_problem(path);
    if (!problem.empty()) {
        error = cannot(path, problem);
        return false;
    }
    // Creating the temporary file is the one test that answers for every
    // cause at once: a missing folder, permissions, a read-only file system.
    const std::string temp = temp_name(path);
    const int fd = create_new(path, temp, error);
    if (fd < 0) return false;
    ::close(fd);
    ::unlink(temp.c_str());
    return true;
}

bool OutFile::open(const std::string& path, std::string& error) {
    abandon();
    if (!check_writable(path, error)) return false;
    const std::string temp = temp_name(path);
    fd_ = create_new(path, temp, error);
    if (fd_ < 0) return false;
    target_ = path;
    temp_ = temp;
    error_ = 0;
    return true;
}

bool OutFile::write(const void* data, size_t size) {
    if (fd_ < 0 || error_ != 0) return false;
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd_, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A write that stores nothing and reports no error would repeat
            // for ever: a full device is the one cause known to do that.
            fail(n < 0 ? errno : ENOSPC);
            return false;
        }
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

void OutFile::fail(int error_number) {
    if (error_ == 0) error_ = error_number ? error_number : EIO;
}

bool OutFile::close_checked(std::string& error) {
    if (fd_ >= 0) {
        // Some file systems report a failed write only when the file closes.
        if (::close(fd_) != 0) fail(errno);
        fd_ = -1;
    }
    if (error_ == 0) return true;
    error = cannot(target_, std::strerror(error_));
    abandon();
    return false;
}

bool OutFile::commit(std::string& error) {
    if (temp_.empty()) {
        error = cannot(target_, "no file open");
        return false;
    }
    if (!close_checked(error)) return false;
    const std::string problem = target_problem(target_);
    if (!problem.empty()) {
        error = cannot(target_, problem);
        abandon();
        return false;
    }
    if (std::rename(temp_.c_str(), target_.c_str()) != 0) {
        error = cannot(target_, std::strerror(errno));
        abandon();
        return false;
    }
    temp_.clear();
    return true;
}

bool OutFile::commit_new(const std::string& path, bool& taken, std::string& error) {
    taken = false;
    if (temp_.empty()) {
        error = cannot(path, "no file open");
        return false;
    }
    if (!close_checked(error)) return false;
    // A hard link is made only where the name is free, so no other file is
    // ever replaced, and the finished file appears at once.
    bool done = ::link(temp_.c_str(), path.c_str()) == 0;
    if (!done && errno == EEXIST) {
        taken = true;
        return false;
    }
    if (!done && (errno == EPERM || errno == EOPNOTSUPP || errno == ENOSYS || errno == EMLINK)) {
        if (claim_and_rename(temp_, path, taken, error)) {
            temp_.clear();
            return true;
        }
        if (taken) return false;
    } else if (!done) {
        error = cannot(path, std::strerror(errno));
    }
    abandon();
    return done;
}

void OutFile::abandon() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (!temp_.empty()) ::unlink(temp_.c_str());
    temp_.clear();
}

bool write_whole_file(const std::string& path, const void* data, size_t size, std::string& error) {
    OutFile out;
    if (!out.open(path, error)) return false;
    out.write(data, size);
    return out.commit(error);
}
