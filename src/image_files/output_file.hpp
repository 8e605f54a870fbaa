// Writing a finished file so that a failed or interrupted run never leaves
// a truncated image or clobbers an existing one with half an image.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace corvane::files {

// How a replacement is staged before it takes the file's place.
enum class Staging {
    // An unnamed file in the target's folder (O_TMPFILE), named only once it
    // is complete and on disk, so that even a killed run leaves nothing
    // behind; a named temporary file where the file system refuses that.
    unnamed_where_possible,
    // Always a named temporary file, removed on an error or a fatal signal
    // (but not on SIGKILL).
    named,
};

// Checks, before any work is done, that `path` could be written: its folder
// exists and takes new files, it is no folder itself, and a descriptor it
// names is open for writing. Throws std::runtime_error like write_output.
void check_output(const std::string& path);

// Writes `bytes` to `path`:
// - "-", /dev/stdout and /dev/fd/N: straight to that descriptor;
// - an existing FIFO, device or socket: opened and written, never replaced;
// - otherwise the regular file at the end of any symbolic links (which stay)
//   is replaced as a whole, atomically: the new file is written and flushed
//   to disk beside it, then renamed over it. It takes the old file's mode
//   and, where permitted, its owner and group; other hard links to the old
//   file keep the old contents.
// Throws std::runtime_error "cannot write PATH: reason".
//
// A replacement's descriptor goes to `before_publish`, when given, once the
// file is complete and just before it takes the name: a lock taken on it
// there is held from the moment others can open the file. An exception
// thrown there leaves the old file in place.
using BeforePublish = std::function<void(int fd)>;
void write_output(const std::string& path, const std::vector<std::uint8_t>& bytes,
                  Staging staging = Staging::unnamed_where_possible, const BeforePublish& before_publish = {});

// A host that ends its process on a signal removes a named temporary file
// left behind (O_TMPFILE files vanish by themselves): `watch` is told the
// name in an open folder before the file exists, `forget` once it is gone
// or renamed. The library itself installs no signal handler.
struct TemporaryFileWatch {
    void (*watch)(int folder, const std::string& name) = nullptr;
    void (*forget)() = nullptr;
};
// Called once at start-up, before any file is written.
void set_temporary_file_watch(TemporaryFileWatch watch);

}  // namespace corvane::files
