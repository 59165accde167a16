// A WAV file of the sound generator's output through libsndfile.
#include "wav_writer.h"

#include <sndfile.h>
#include <unistd.h>

#include "audio.h"
#include "out_file.h"

namespace {

SNDFILE* file = nullptr;  // the open file; null when none
std::string target;       // where the finished file goes
std::string temp;         // where it is written meanwhile
bool write_failed = false;
std::string write_error;  // libsndfile's reason for the first failed write

}  // namespace

bool wav_open(const std::string& path, std::string& error) {
    if (file) wav_abandon();
    if (!check_writable(path, error)) return false;
    SF_INFO info{};
    info.samplerate = SOUND_RATE;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_U8;
    target = path;
    temp = temp_name(path);
    file = sf_open(temp.c_str(), SFM_WRITE, &info);
    if (!file) {
        error = "cannot write " + path + ": " + sf_strerror(nullptr);
        unlink(temp.c_str());
        return false;
    }
    write_failed = false;
    write_error.clear();
    return true;
}

void wav_write(const uint8_t* samples, int count) {
    if (!file || write_failed || count <= 0) return;
    // The samples are already the file's unsigned 8-bit form: raw bytes.
    if (sf_write_raw(file, samples, count) != count) {
        write_failed = true;
        write_error = sf_strerror(file);
    }
}

bool wav_close(std::string& error) {
    if (!file) return true;
    const bool closed = sf_close(file) == 0;  // writes the final sizes
    file = nullptr;
    if (write_failed || !closed) {
        error = "cannot write " + target + ": " + (write_failed ? write_error : std::string("closing failed"));
        unlink(temp.c_str());
        return false;
    }
    return commit_output(temp, target, error);
}

void wav_abandon() {
    if (!file) return;
    sf_close(file);
    file = nullptr;
    unlink(temp.c_str());
}

bool wav_is_open() { return file != nullptr; }
