// Output files written whole or not at all.
#include "out_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

std::string temp_name(const std::string& path) { return path + ".tmp" + std::to_string(getpid()); }

bool check_writable(const std::string& path, std::string& error) {
    if (path.empty()) {
        error = "no file name given";
        return false;
    }
    struct stat st;
    if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        error = "cannot write " + path + ": it is a folder";
        return false;
    }
    // Creating the temporary file is the one test that answers for every
    // cause at once: a missing folder, permissions, a read-only file system.
    const std::string temp = temp_name(path);
    const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (fd < 0) {
        error = "cannot write " + path + ": " + std::strerror(errno);
        return false;
    }
    close(fd);
    unlink(temp.c_str());
    return true;
}

bool commit_output(const std::string& temp, const std::string& path, std::string& error) {
    if (std::rename(temp.c_str(), path.c_str()) == 0) return true;
    error = "cannot write " + path + ": " + std::strerror(errno);
    unlink(temp.c_str());
    return false;
}
