// PNG files of 8-bit pictures through the library's PNG add-on.
#include "png_writer.h"

#include <loadpng.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "out_file.h"

// Rejects a null or non-8-bit bitmap, then has save_png fill a temporary file that commit_output
// renames onto the target.
bool write_png(const char* path, BITMAP* bmp, const RGB* palette, std::string& error) {
    if (!bmp || bitmap_color_depth(bmp) != 8) {
        error = std::string("cannot write ") + path + ": no 8-bit picture to write";
        return false;
    }
    const std::string temp = temp_name(path);
    // Cleared so that a failure which sets no errno adds no stale reason to the message.
    errno = 0;
    if (save_png(temp.c_str(), bmp, palette) != 0) {
        const int why = errno;
        error = std::string("cannot write ") + path + (why ? std::string(": ") + std::strerror(why) : std::string());
        unlink(temp.c_str());
        return false;
    }
    // If the rename fails, commit_output itself removes the temporary file.
    return commit_output(temp, path, error);
}
