// Input files read only when regular, and only up to a limit.
#include "in_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

// Loads a file's bytes into memory: read_regular gets a descriptor from open_regular, which has
// already turned away anything but a regular file, then reads it in chunks and closes it. A
// descriptor returned by open_regular is the caller's to close.
int open_regular(const std::string& path, std::string& why) {
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        why = std::strerror(errno);
        return -1;
    }
    struct stat st;
    const bool known = fstat(fd, &st) == 0;
    if (!known || !S_ISREG(st.st_mode)) {
        // The reason is taken before close, which may change errno.
        why = !known ? std::strerror(errno) : S_ISDIR(st.st_mode) ? "it is a folder" : "not a regular file";
        close(fd);
        return -1;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

bool read_regular(const std::string& path, size_t limit, std::vector<uint8_t>& out, std::string& why, Longer longer) {
    out.clear();
    const int fd = open_regular(path, why);
    if (fd < 0) return false;
    // One byte past the limit is enough to know the file is longer; a file
    // that grows while it is read stops there too.
    const size_t most = limit + 1;
    struct stat st;
    // Only a hint for the allocation: a file that reports size 0 is still read by the loop.
    if (fstat(fd, &st) == 0 && st.st_size > 0) out.reserve(std::min(most, static_cast<size_t>(st.st_size)));
    uint8_t chunk[65536];
    bool ok = true;
    while (out.size() < most) {
        // With a limit of 100000, a full first read of 65536 leaves 34465 to ask for, so out never
        // passes 100001.
        const ssize_t n = read(fd, chunk, std::min(sizeof chunk, most - out.size()));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            why = std::strerror(errno);
            ok = false;
        }
        if (n <= 0) break;
        out.insert(out.end(), chunk, chunk + n);
    }
    close(fd);
    if (ok && out.size() > limit && longer == Longer::Refused) {
        why = "larger than " + size_text(limit);
        ok = false;
    }
    if (!ok) out.clear();
    return ok;
}

std::string size_text(size_t bytes) {
    constexpr size_t MB = size_t{1} << 20;
    // 1572864 is one and a half megabytes and stays in bytes; 0 gives "0 bytes", not "0 MB".
    if (bytes > 0 && bytes % MB == 0) return std::to_string(bytes / MB) + " MB";
    return std::to_string(bytes) + " bytes";
}
