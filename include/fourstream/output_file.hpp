// The --output file: written beside the target under a unique temporary name and renamed
// over it only once everything is on disk, so that the target is either the old file or the
// complete new one. The program's --output and the Python package's output files go through
// these, so that both refuse the same targets with the same messages.
//
// Thread safety: check_output_target is; write_output_file installs process-wide signal
// handlers for its duration (one at a time). Link: fourstream_column_io.
#pragma once

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace fourstream::io {

// Why an output file cannot be (or was not) written; the text names the file.
struct OutputError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Throws OutputError unless `path` can take the results: a new name in an existing folder,
// or an existing regular file that the user may write. Refused: an empty name, a name ending
// in '/', a symbolic link (not followed: the link itself would be replaced), a directory, a
// FIFO, a device, a socket, and a file without write permission (access(W_OK), or no write
// bit at all, which holds even for the superuser), and one of `inputs` under any name (the
// same device and inode: the input itself, or a hard link to it).
void check_output_target(const std::string& path, const std::vector<std::string>& inputs = {});

// Writes `text` to `path`: checks the target as above, creates ".NAME.XXXXXX" (mkstemp) in
// the target's folder, gives it the target's permission bits (a new name: 0666 less the
// umask), writes everything, fsyncs, and renames it over `path`. On any failure the
// temporary file is removed, `path` is left as it was, and OutputError says what failed.
// SIGINT, SIGTERM and SIGHUP while the temporary file exists remove it, then end the program
// by the signal's default action (a signal the program ignores stays ignored).
// before_rename runs just before the rename (for tests).
void write_output_file(const std::string& path, const std::string& text,
                       const std::function<void()>& before_rename = {});

}  // namespace fourstream::io
