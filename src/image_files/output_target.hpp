// Where an output path leads: a descriptor, something to write through, or a
// regular file to replace.
#pragma once

#include <sys/stat.h>

#include <optional>
#include <stdexcept>
#include <string>

namespace corvane::files {

struct OutputTarget {
    enum class Kind {
        descriptor,  // one of our own open descriptors: "-", /dev/stdout, /dev/fd/N
        through,     // an existing FIFO, device or socket: opened and written as it is
        replace,     // a regular file, existing or not: replaced as a whole
    };
    Kind kind = Kind::replace;
    int descriptor = -1;                 // Kind::descriptor
    std::string path;                    // Kind::through: the object, symbolic links followed
    std::string folder;                  // Kind::replace: the folder of the file ...
    std::string name;                    // ... and its name there
    std::optional<struct stat> existing;  // Kind::replace: the file being replaced
};

// Follows symbolic links one by one, so that a link to a link ends at the
// file itself and a link into our own descriptor table (/dev/stdout) is seen
// as such rather than as the file behind it. Throws std::runtime_error
// "cannot write PATH: reason" for a folder, a link loop or an unreadable path.
OutputTarget find_output_target(const std::string& path);

// Whether writing `output` would replace the existing file `input`: the
// same file after following links (the same device and inode), whatever
// the names. False for standard output and for an output that cannot be
// written (refused on its own).
bool would_replace(const std::string& output, const std::string& input);

// "cannot write 'PATH': reason", the path quoted as the user gave it
// ("standard output" for "-").
std::runtime_error output_error(const std::string& path, int error);
std::runtime_error output_error(const std::string& path, const std::string& reason);

}  // namespace corvane::files
