/*
 * Writes a finished byte buffer either straight to standard output or through a temporary file
 * that is renamed over the target once its contents are on disk. While the temporary file exists,
 * a SignalGuard routes the termination signals to a handler that deletes it. The handler can only
 * reach globals, so the path and a flag live in static storage, which allows one guarded write at
 * a time.
 */
#include "output_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace corvane::cli {

namespace {

// The temporary file being written, for the signal handler to remove.
char pending_temp[4096];
volatile std::sig_atomic_t pending = 0;

// Restoring the default action and raising the signal again lets the parent process see a death by
// that signal, not a normal exit.
extern "C" void remove_pending_and_reraise(int signal) {
    if (pending) unlink(pending_temp);
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

std::runtime_error write_error(const std::string& path, int error) {
    return std::runtime_error("cannot write " + path + ": " + std::strerror(error));
}

// Writes everything; false with errno set on a failure.
bool write_all(int fd, const std::vector<std::uint8_t>& bytes) {
    // write may accept only part of the data: if 4096 of 10000 bytes go through, the next call
    // starts at offset 4096 with 5904 left.
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

class SignalGuard {
public:
    explicit SignalGuard(const std::string& temp) {
        std::snprintf(pending_temp, sizeof pending_temp, "%s", temp.c_str());
        // Set only once the path is complete, and before the handlers are installed, so the
        // handler never reads a half-copied name.
        pending = 1;
        for (int s : kSignals) previous_[index(s)] = std::signal(s, remove_pending_and_reraise);
    }
    ~SignalGuard() {
        for (int s : kSignals) std::signal(s, previous_[index(s)]);
        pending = 0;
    }
    SignalGuard(const SignalGuard&) = delete;
    SignalGuard& operator=(const SignalGuard&) = delete;

private:
    static constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
    static int index(int s) { return s == SIGINT ? 0 : s == SIGTERM ? 1 : 2; }
    void (*previous_[3])(int) = {};
};

}  // namespace

void write_output(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    if (path == "-") {
        if (!write_all(STDOUT_FILENO, bytes)) throw write_error("standard output", errno);
        return;
    }

    const auto slash = path.find_last_of('/');
    const std::string dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.empty()) throw std::runtime_error("cannot write " + path + ": not a file name");
    std::string temp = dir + "." + name + ".tmp-XXXXXX";
    // Uses >= to leave room for the terminating zero; a cut-off name would make the handler unlink
    // the wrong path.
    if (temp.size() >= sizeof pending_temp) throw write_error(path, ENAMETOOLONG);

    // mkstemp replaces the X's inside temp, so the guard must be built after it to hold the real
    // name. The file sits in the target's folder because rename cannot cross file systems.
    const int fd = mkstemp(temp.data());
    if (fd < 0) throw write_error(path, errno);
    const SignalGuard guard(temp);
    // The mask can be read only by setting it. mkstemp creates files as 0600, so a mask of 022
    // widens this one to the usual 0644.
    const mode_t mask = umask(0);
    umask(mask);
    bool ok = fchmod(fd, 0666 & ~mask) == 0 && write_all(fd, bytes) && fsync(fd) == 0;
    // Saved before close and unlink, which may overwrite errno.
    int error = ok ? 0 : errno;
    // close can report a late write failure, but an earlier error takes precedence.
    if (close(fd) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (ok && std::rename(temp.c_str(), path.c_str()) != 0) {
        ok = false;
        error = errno;
    }
    if (!ok) {
        unlink(temp.c_str());
        throw write_error(path, error);
    }
}

}  // namespace corvane::cli
