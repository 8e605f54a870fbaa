#include "scene_io/file_source.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace corvane {

namespace {

thread_local const std::atomic<bool>* current_stop = nullptr;

constexpr const char* kLoadStopped = "the load was stopped";

struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
};

FileRead from_disk(const std::filesystem::path& path) {
    FileRead r;
    // Non-blocking, so that opening a FIFO does not wait for a writer; what
    // the file is comes from the open descriptor, so nothing can take its
    // name between the look and the read.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        r.why = std::strerror(errno);
        return r;
    }
    const Closer closer{fd};
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        r.why = std::strerror(errno);
        return r;
    }
    if (S_ISDIR(status.st_mode)) {
        r.folder = true;
        r.why = std::strerror(EISDIR);
        return r;
    }
    // A FIFO, device or socket could block or never end (/dev/zero).
    if (!S_ISREG(status.st_mode)) {
        r.why = kNotRegularFile;
        return r;
    }
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(status.st_size));
    char buffer[1 << 16];
    for (;;) {
        if (stop_requested()) {
            r.why = kLoadStopped;
            return r;
        }
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            r.why = std::strerror(errno);
            return r;
        }
        if (n == 0) break;
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    r.bytes = std::move(bytes);
    return r;
}

const SceneSource* find(const std::vector<SceneSource>& files, const std::string& path) {
    for (const SceneSource& f : files) {
        if (f.path == path) return &f;
    }
    return nullptr;
}

}  // namespace

StopLoadsWhen::StopLoadsWhen(const std::atomic<bool>& stop) : previous_(current_stop) { current_stop = &stop; }

StopLoadsWhen::~StopLoadsWhen() { current_stop = previous_; }

bool stop_requested() { return current_stop != nullptr && current_stop->load(std::memory_order_relaxed); }

void stop_point() {
    if (stop_requested()) throw LoadStopped(kLoadStopped);
}

FileSource FileSource::disk(std::vector<SceneSource>* record) {
    FileSource s;
    s.record_ = record;
    return s;
}

FileSource FileSource::given(const std::vector<SceneSource>& files) {
    FileSource s;
    s.given_ = &files;
    return s;
}

FileRead FileSource::read(const std::filesystem::path& path) const {
    // Readers are called from inside the model parsers too: a stop is a
    // file that cannot be read, never an exception through their code.
    if (stop_requested()) return {std::nullopt, kLoadStopped};
    const std::string name = path.string();
    if (given_ != nullptr) {
        FileRead r;
        if (const SceneSource* f = find(*given_, name)) r.bytes = f->bytes;
        else r.why = std::strerror(ENOENT);
        return r;
    }
    FileRead r = from_disk(path);
    if (record_ != nullptr && r.bytes && find(*record_, name) == nullptr) record_->push_back({name, *r.bytes});
    return r;
}

}  // namespace corvane
