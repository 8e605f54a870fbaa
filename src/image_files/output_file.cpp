#include "image_files/output_file.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <iterator>
#include <stdexcept>
#include <utility>

#include "image_files/descriptor.hpp"
#include "image_files/output_target.hpp"

namespace corvane::files {

namespace {

// Writes everything; false with errno set on a failure.
bool write_all(int fd, const std::vector<std::uint8_t>& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// ---- Removing a named temporary file when a signal ends the process ----

// While it lives, the name it watches is removed should a signal end the
// process (not SIGKILL: nothing can).
TemporaryFileWatch temporary_file_watch;  // set once, before any file is written

class CleanupOnSignal {
public:
    explicit CleanupOnSignal(int folder) : folder_(folder) {}
    ~CleanupOnSignal() { forget(); }
    CleanupOnSignal(const CleanupOnSignal&) = delete;
    CleanupOnSignal& operator=(const CleanupOnSignal&) = delete;

    void watch(const std::string& name) {
        if (temporary_file_watch.watch != nullptr) temporary_file_watch.watch(folder_, name);
    }
    void forget() {
        if (temporary_file_watch.forget != nullptr) temporary_file_watch.forget();
    }

private:
    int folder_;
};

// ---- Temporary names ----

// ".NAME.tmp-XXXXXX" with NAME shortened, at a character boundary, so that
// the whole fits the folder's name limit however long the target's name is.
std::string temporary_name(int folder, const std::string& name) {
    static constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    static constexpr std::size_t kRandom = 6;
    const std::string suffix = ".tmp-";
    long limit = ::fpathconf(folder, _PC_NAME_MAX);
    if (limit <= 0 || limit > NAME_MAX) limit = NAME_MAX;
    const std::size_t fixed = 1 + suffix.size() + kRandom;
    const std::size_t room = static_cast<std::size_t>(limit) > fixed ? static_cast<std::size_t>(limit) - fixed : 0;
    std::size_t keep = std::min(name.size(), room);
    while (keep > 0 && keep < name.size() && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) --keep;

    unsigned char random[kRandom];
    if (::getrandom(random, sizeof random, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof random)) {
        const auto seed = static_cast<unsigned long>(std::time(nullptr)) ^ static_cast<unsigned long>(::getpid()) ^
                          reinterpret_cast<std::uintptr_t>(&keep);
        for (std::size_t i = 0; i < kRandom; ++i) random[i] = static_cast<unsigned char>(seed >> (i * 5));
    }
    std::string temp = ".";  // appended, not "." + ...: GCC 12 at -O3 warns falsely of overlapping copies there
    temp.append(name, 0, keep);
    temp += suffix;
    for (const unsigned char r : random) temp += kLetters[r % (sizeof kLetters - 1)];
    return temp;
}

// ---- The new file's contents and properties ----

// Owner and group first: changing them may clear set-user-ID bits that the
// mode then restores where allowed. Ownership is kept only where permitted.
void take_properties(int fd, const struct stat& old) {
    if (::fchown(fd, old.st_uid, old.st_gid) != 0) (void)::fchown(fd, static_cast<uid_t>(-1), old.st_gid);
    (void)::fchmod(fd, old.st_mode & 07777);
}

// What a replacement is written from.
struct Contents {
    const std::vector<std::uint8_t>& bytes;
    const BeforePublish& before_publish;
};

void fill(const std::string& path, int fd, const OutputTarget& target, const Contents& contents) {
    if (target.existing) take_properties(fd, *target.existing);
    if (!write_all(fd, contents.bytes) || ::fsync(fd) != 0) throw output_error(path, errno);
    if (contents.before_publish) contents.before_publish(fd);
}

// A new file may be seen by others as soon as it has its final mode; a
// replacement is private until it has the old file's.
mode_t creation_mode(const OutputTarget& target) { return target.existing ? 0600 : 0666; }

// ---- Staging in an unnamed file ----

// Errors that mean the file system or the kernel cannot do it this way.
bool unsupported(int error) {
    return error == EOPNOTSUPP || error == EISDIR || error == EINVAL || error == ENOENT || error == EPERM;
}

// Gives the unnamed file `fd` a name in `folder`; 0 or the error. Linking by
// descriptor needs a capability; the /proc form of it does not.
int link_unnamed(int fd, int folder, const std::string& name) {
    if (::linkat(fd, "", folder, name.c_str(), AT_EMPTY_PATH) == 0) return 0;
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    if (::linkat(AT_FDCWD, self.c_str(), folder, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
    return errno;
}

// False, having changed nothing, where unnamed files are not to be had.
bool replace_via_unnamed(const std::string& path, const OutputTarget& target, const Contents& contents, int folder) {
    const Descriptor file(::openat(folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, creation_mode(target)));
    if (!file) {
        if (unsupported(errno)) return false;
        throw output_error(path, errno);
    }
    fill(path, file.get(), target, contents);

    if (!target.existing) {
        // Nothing to replace: the finished file takes its name directly.
        const int error = link_unnamed(file.get(), folder, target.name);
        if (error == 0) return true;
        if (error != EEXIST) {
            if (unsupported(error)) return false;
            throw output_error(path, error);
        }
    }
    CleanupOnSignal cleanup(folder);
    std::string temp;
    int error = EEXIST;
    for (int attempt = 0; attempt < 100 && error == EEXIST; ++attempt) {
        temp = temporary_name(folder, target.name);
        cleanup.watch(temp);
        error = link_unnamed(file.get(), folder, temp);
    }
    if (error != 0) {
        if (unsupported(error)) return false;
        throw output_error(path, error);
    }
    if (::renameat(folder, temp.c_str(), folder, target.name.c_str()) != 0) {
        error = errno;
        ::unlinkat(folder, temp.c_str(), 0);
        throw output_error(path, error);
    }
    return true;
}

// ---- Staging in a named temporary file ----

void replace_via_named(const std::string& path, const OutputTarget& target, const Contents& contents, int folder) {
    CleanupOnSignal cleanup(folder);
    std::string temp;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temp = temporary_name(folder, target.name);
        cleanup.watch(temp);
        fd = ::openat(folder, temp.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, creation_mode(target));
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) {
        cleanup.forget();
        throw output_error(path, errno);
    }
    Descriptor file(fd);
    try {
        fill(path, file.get(), target, contents);
        if (!file.close()) throw output_error(path, errno);
        if (::renameat(folder, temp.c_str(), folder, target.name.c_str()) != 0) throw output_error(path, errno);
    } catch (...) {
        ::unlinkat(folder, temp.c_str(), 0);
        throw;
    }
}

void replace(const std::string& path, const OutputTarget& target, const Contents& contents, Staging staging) {
    const Descriptor folder(::open(target.folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!folder) throw output_error(path, errno);
    if (staging == Staging::unnamed_where_possible && replace_via_unnamed(path, target, contents, folder.get())) {
        return;
    }
    replace_via_named(path, target, contents, folder.get());
}

}  // namespace

void set_temporary_file_watch(TemporaryFileWatch watch) { temporary_file_watch = watch; }

void check_output(const std::string& path) {
    const OutputTarget target = find_output_target(path);
    switch (target.kind) {
    case OutputTarget::Kind::descriptor: {
        const int flags = ::fcntl(target.descriptor, F_GETFL);
        if (flags < 0) throw output_error(path, errno);
        if ((flags & O_ACCMODE) == O_RDONLY) throw output_error(path, EBADF);
        return;
    }
    case OutputTarget::Kind::through:
        // Opening a FIFO here would wait for its reader: ask instead.
        if (::faccessat(AT_FDCWD, target.path.c_str(), W_OK, AT_EACCESS) != 0) throw output_error(path, errno);
        return;
    case OutputTarget::Kind::replace: {
        const Descriptor folder(::open(target.folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!folder) throw output_error(path, errno);
        // An unnamed file vanishes when closed: the surest test that leaves no trace.
        const Descriptor probe(::openat(folder.get(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
        if (probe) return;
        if (!unsupported(errno)) throw output_error(path, errno);
        if (::faccessat(folder.get(), ".", W_OK | X_OK, AT_EACCESS) != 0) throw output_error(path, errno);
        return;
    }
    }
}

void write_output(const std::string& path, const std::vector<std::uint8_t>& bytes, Staging staging,
                  const BeforePublish& before_publish) {
    const OutputTarget target = find_output_target(path);
    switch (target.kind) {
    case OutputTarget::Kind::descriptor:
        if (!write_all(target.descriptor, bytes)) throw output_error(path, errno);
        return;
    case OutputTarget::Kind::through: {
        Descriptor file(::open(target.path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC));
        if (!file || !write_all(file.get(), bytes) || !file.close()) throw output_error(path, errno);
        return;
    }
    case OutputTarget::Kind::replace: replace(path, target, {bytes, before_publish}, staging); return;
    }
}

}  // namespace corvane::files
