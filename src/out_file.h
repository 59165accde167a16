// Output files written whole or not at all: the data goes to a temporary
// name beside the target, which replaces the target only once complete.
// A failed or interrupted run never leaves a half-written file in place of
// a good one.
#pragma once

#include <string>

// The temporary name beside `path` that a writer fills before commit_output.
// It carries the process id, so two runs writing the same target do not
// share it.
std::string temp_name(const std::string& path);

// Whether `path` can be written: the target is not a folder and a file can
// be created beside it. Leaves nothing behind. On failure `error` says why.
bool check_writable(const std::string& path, std::string& error);

// Moves the finished temporary file onto `path`; on failure removes it and
// says why in `error`.
bool commit_output(const std::string& temp, const std::string& path, std::string& error);
