// A WAV file of the sound generator's output through libsndfile, which
// writes through out_file's descriptor so every byte is checked.
#include "wav_writer.h"

#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "audio.h"
#include "out_file.h"

namespace {

SNDFILE* file = nullptr;  // the open file; null when none
OutFile out;              // the temporary file it goes to
bool write_failed = false;
std::string write_error;  // libsndfile's reason for the first failed write

// libsndfile's file access, on the temporary file's descriptor: each write
// goes through OutFile::write, so a short write is retried and a failed one
// kept for wav_close.
sf_count_t io_length(void*) {
    struct stat st;
    return fstat(out.fd(), &st) == 0 ? st.st_size : -1;
}
sf_count_t io_seek(sf_count_t offset, int whence, void*) {
    const off_t at = lseek(out.fd(), offset, whence);
    if (at < 0) out.fail(errno);
    return at;
}
sf_count_t io_read(void* p, sf_count_t n, void*) {
    const ssize_t got = read(out.fd(), p, static_cast<size_t>(n));
    return got < 0 ? 0 : got;
}
sf_count_t io_write(const void* p, sf_count_t n, void*) {
    return out.write(p, static_cast<size_t>(n)) ? n : 0;
}
sf_count_t io_tell(void*) { return lseek(out.fd(), 0, SEEK_CUR); }

SF_VIRTUAL_IO io = {io_length, io_seek, io_read, io_write, io_tell};

}  // namespace

bool wav_open(const std::string& path, std::string& error) {
    if (file) wav_abandon();
    if (!out.open(path, error)) return false;
    SF_INFO info{};
    info.samplerate = SOUND_RATE;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_U8;
    file = sf_open_virtual(&io, SFM_WRITE, &info, nullptr);
    if (!file) {
        error = "cannot write " + path + ": " + sf_strerror(nullptr);
        out.abandon();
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
        // A failed write on the descriptor has the system's reason (a full
        // disk); libsndfile's own reason otherwise.
        const int why = out.error_number();
        error = "cannot write " + out.target() + ": " +
                (why ? std::string(std::strerror(why)) : write_failed ? write_error : std::string("closing failed"));
        out.abandon();
        return false;
    }
    return out.commit(error);
}

void wav_abandon() {
    if (!file) return;
    sf_close(file);
    file = nullptr;
    out.abandon();
}

bool wav_is_open() { return file != nullptr; }
