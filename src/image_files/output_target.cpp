/*
 * Follows an output path one lstat at a time until it meets one of our own descriptors, an object
 * to open in place, or a regular or missing file to replace. Nothing is opened or created on the
 * way; the result only says how the path is to be written. Errors name the path as first given,
 * not the link reached, and the comparison with an input file reuses the same walk.
 */
#include "image_files/output_target.hpp"

#include <linux/magic.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <stdexcept>

#include "corvane/message_text.hpp"

namespace corvane::files {

namespace {

// The kernel's own limit on links followed in one lookup.
constexpr int kMaxLinks = 40;

// Splits by text alone: "a" gives ".", "/a" gives "/" and "d/a" gives "d".
std::string folder_of(const std::string& path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string name_of(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// readlink adds no terminator, so its count sets the length. An empty result stands for failure,
// which the caller reports from errno.
std::string read_link(const std::string& path) {
    std::string target(PATH_MAX, '\0');
    const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
    if (n < 0) return {};
    target.resize(static_cast<std::size_t>(n));
    return target;
}

// stat follows links, so /dev/fd and /proc/self/fd compare equal where one links to the other.
bool same_object(const std::string& a, const char* b) {
    struct stat sa {}, sb {};
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b, &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// /proc/self/fd/N (also reached as /dev/fd/N or /dev/stdout): descriptor N.
std::optional<int> own_descriptor(const std::string& link) {
    const std::string name = name_of(link);
    // With at most nine digits the value is 999999999 or less, which fits an int, so std::stoi
    // cannot throw.
    if (name.empty() || name.size() > 9 || name.find_first_not_of("0123456789") != std::string::npos) {
        return std::nullopt;
    }
    if (!same_object(folder_of(link), "/proc/self/fd")) return std::nullopt;
    return std::stoi(name);
}

// Links in /proc (another process's descriptors, /proc/self/cwd, ...) name
// what they point at in a form that is no path: open them as they are.
bool in_proc(const std::string& link) {
    struct statfs fs {};
    return ::statfs(folder_of(link).c_str(), &fs) == 0 && fs.f_type == PROC_SUPER_MAGIC;
}

}  // namespace

std::runtime_error output_error(const std::string& path, const std::string& reason) {
    return std::runtime_error("cannot write " + (path == "-" ? std::string("standard output") : quote(path)) + ": " +
                              reason);
}

std::runtime_error output_error(const std::string& path, int error) {
    return output_error(path, std::strerror(error));
}

OutputTarget find_output_target(const std::string& path) {
    OutputTarget target;
    if (path == "-") {
        target.kind = OutputTarget::Kind::descriptor;
        target.descriptor = STDOUT_FILENO;
        return target;
    }
    if (path.empty()) throw output_error(path, "no file name");

    std::string current = path;
    // Forty links may be followed; the last pass looks at what the fortieth leads to.
    for (int links = 0; links <= kMaxLinks; ++links) {
        struct stat st {};
        if (::lstat(current.c_str(), &st) != 0) {
            if (errno != ENOENT) throw output_error(path, errno);
            // A dangling link ends here too, so the new file belongs where the link points. A
            // trailing slash, as in "new/", leaves no name and is refused.
            target.kind = OutputTarget::Kind::replace;  // a new file
            target.folder = folder_of(current);
            target.name = name_of(current);
            if (target.name.empty()) throw output_error(path, ENOENT);
            return target;
        }
        if (S_ISLNK(st.st_mode)) {
            // Asked before in_proc, which holds for these links as well. /dev/stdout gets here on
            // a later pass, once it has been read as /proc/self/fd/1.
            if (const auto fd = own_descriptor(current)) {
                target.kind = OutputTarget::Kind::descriptor;
                target.descriptor = *fd;
                return target;
            }
            if (in_proc(current)) {
                target.kind = OutputTarget::Kind::through;
                target.path = current;
                return target;
            }
            const std::string link = read_link(current);
            if (link.empty()) throw output_error(path, errno);
            // A relative link counts from its own folder: /a/b holding ../c becomes /a/../c.
            current = link.front() == '/' ? link : folder_of(current) + "/" + link;
            continue;
        }
        if (S_ISDIR(st.st_mode)) throw output_error(path, "it is a folder");
        if (S_ISREG(st.st_mode)) {
            target.kind = OutputTarget::Kind::replace;
            target.folder = folder_of(current);
            target.name = name_of(current);
            target.existing = st;
            return target;
        }
        target.kind = OutputTarget::Kind::through;
        target.path = current;
        return target;
    }
    throw output_error(path, ELOOP);
}

bool would_replace(const std::string& output, const std::string& input) {
    struct stat in {};
    if (::stat(input.c_str(), &in) != 0) return false;
    try {
        const OutputTarget target = find_output_target(output);
        // existing is set only for a regular file already there, so a new output never matches.
        return target.kind == OutputTarget::Kind::replace && target.existing && target.existing->st_dev == in.st_dev &&
               target.existing->st_ino == in.st_ino;
    } catch (const std::runtime_error&) {
        return false;
    }
}

}  // namespace corvane::files
