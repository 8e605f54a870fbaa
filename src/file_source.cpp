/*
 * Reads whole files into memory, either from the disk or from a list held by the caller, and
 * reports failure as text instead of throwing it. The list and the record are kept as pointers, so
 * both must outlive the FileSource.
 */
#include "file_source.hpp"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

namespace corvane {

namespace {

FileRead from_disk(const std::filesystem::path& path) {
    FileRead r;
    std::error_code error;
    // Tested first because some systems open a folder as a stream without complaint.
    if (std::filesystem::is_directory(path, error)) {
        r.folder = true;
        r.why = std::strerror(EISDIR);
        return r;
    }
    // Cleared so that a stale error is not reported; EIO stands in when opening sets none.
    errno = 0;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        r.why = std::strerror(errno != 0 ? errno : EIO);
        return r;
    }
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
        r.why = std::strerror(EIO);
        return r;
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
    const std::string name = path.string();
    if (given_ != nullptr) {
        FileRead r;
        if (const SceneSource* f = find(*given_, name)) r.bytes = f->bytes;
        else r.why = std::strerror(ENOENT);
        return r;
    }
    FileRead r = from_disk(path);
    // Failed reads leave no record, while an empty file does, since its bytes are present.
    if (record_ != nullptr && r.bytes && find(*record_, name) == nullptr) record_->push_back({name, *r.bytes});
    return r;
}

}  // namespace corvane
