#include "hostkit/checkpoint.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "corvane/api.hpp"
#include "image_files/output_file.hpp"
#include "image_files/output_target.hpp"
#include "terminal/terminal_text.hpp"

namespace corvane::cli {

using files::find_output_target;
using files::output_error;
using files::OutputTarget;
using files::Staging;
using files::write_output;

namespace {

// Layout, all little-endian: magic, then u32 fields: format version, scene
// (0 cornell, 1 sky, from version 4 kSceneFile), width, height, yaw bits,
// pitch bits, passes, from version 2 the seed, from version 3 the passes
// the features hold, from version 4 the bytes of the scene record, from
// version 5 the bytes of the change record; then the scene record: for a
// scene file (from version 5 also a built-in scene with an --env map) a u32
// count and per file read a u32 length, its path and the u64 hash of its
// bytes; then the change record: the scene changes' arguments, each ended
// by a NUL, which no argument holds; then width * height * 3
// float sums; from version 3 width * height feature sums of 10 floats (odd
// passes' sum, albedo, normal, inverse distance); then the CRC-32 of
// everything before it. Versions 1 and 2 still resume: their features start
// afresh. Versions before 5 hold no changes.
constexpr char kMagic[8] = {'C', 'O', 'R', 'V', 'S', 'T', 'A', 'T'};
constexpr std::uint32_t kNewestVersion = 5;
constexpr std::size_t kChecksumBytes = 4;
constexpr std::uint32_t kSceneFile = 0xffffffffu;
// Paths of a few hundred files at most; a larger record is damage.
constexpr std::uint32_t kMaxSceneRecord = 1u << 24;

constexpr std::size_t header_bytes(std::uint32_t version) {
    return sizeof kMagic + 4 * (version >= 5 ? 11 : version >= 4 ? 10 : version >= 3 ? 9 : version >= 2 ? 8 : 7);
}
constexpr std::size_t kShortestHeader = header_bytes(1);
constexpr std::uint64_t pixel_bytes(std::uint32_t version) { return version >= 3 ? 12 + 40 : 12; }
static_assert(sizeof(FeatureSums) == 40, "feature sums are stored as ten packed floats");

void put_u32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

std::uint32_t get_u32(const std::uint8_t* in) {
    return std::uint32_t{in[0]} | std::uint32_t{in[1]} << 8 | std::uint32_t{in[2]} << 16 |
           std::uint32_t{in[3]} << 24;
}

std::uint32_t bits_of(float value) {
    std::uint32_t bits = 0;
    std::memcpy(&bits, &value, 4);
    return bits;
}

float float_of(std::uint32_t bits) {
    float value = 0.0f;
    std::memcpy(&value, &bits, 4);
    return value;
}

std::uint32_t crc_of(std::span<const std::uint8_t> bytes) {
    return static_cast<std::uint32_t>(crc32_z(crc32_z(0, nullptr, 0), bytes.data(), bytes.size()));
}

// FNV-1a: enough to tell a changed file from the same one.
std::uint64_t hash_of(const std::string& bytes) {
    std::uint64_t hash = 0xcbf29ce484222325u;
    for (const char c : bytes) hash = (hash ^ static_cast<unsigned char>(c)) * 0x100000001b3u;
    return hash;
}

std::vector<std::uint8_t> scene_record(const std::vector<SceneFileStamp>& files) {
    std::vector<std::uint8_t> out;
    if (files.empty()) return out;
    put_u32(out, static_cast<std::uint32_t>(files.size()));
    for (const SceneFileStamp& f : files) {
        put_u32(out, static_cast<std::uint32_t>(f.path.size()));
        out.insert(out.end(), f.path.begin(), f.path.end());
        put_u32(out, static_cast<std::uint32_t>(f.hash));
        put_u32(out, static_cast<std::uint32_t>(f.hash >> 32));
    }
    return out;
}

std::vector<SceneFileStamp> parse_scene_record(std::span<const std::uint8_t> record, const std::string& path) {
    std::size_t at = 0;
    const auto u32 = [&] {
        if (record.size() - at < 4) throw CheckpointError(quote(path) + " is damaged: its scene record is cut short");
        const std::uint32_t value = get_u32(record.data() + at);
        at += 4;
        return value;
    };
    const std::uint32_t count = u32();
    if (count == 0) throw CheckpointError(quote(path) + " is damaged: its scene record names no file");
    // A file takes at least its length and its hash: a count the record
    // cannot hold is damage, found before anything is allocated for it.
    constexpr std::size_t kLeastPerFile = 4 + 8;
    if (count > (record.size() - at) / kLeastPerFile) {
        throw CheckpointError(quote(path) + " is damaged: its scene record names " + std::to_string(count) +
                              " files, more than its " + std::to_string(record.size()) + " bytes can hold");
    }
    std::vector<SceneFileStamp> files(count);
    for (SceneFileStamp& f : files) {
        const std::uint32_t length = u32();
        if (record.size() - at < length) throw CheckpointError(quote(path) + " is damaged: its scene record is cut short");
        f.path.assign(reinterpret_cast<const char*>(record.data() + at), length);
        at += length;
        f.hash = u32();
        f.hash |= std::uint64_t{u32()} << 32;
    }
    if (at != record.size()) throw CheckpointError(quote(path) + " is damaged: its scene record is too long");
    return files;
}

std::vector<std::uint8_t> change_record(const std::vector<std::string>& arguments) {
    std::vector<std::uint8_t> out;
    for (const std::string& a : arguments) {
        out.insert(out.end(), a.begin(), a.end());
        out.push_back(0);
    }
    return out;
}

std::vector<std::string> parse_change_record(std::span<const std::uint8_t> record, const std::string& path) {
    std::vector<std::string> arguments;
    if (!record.empty() && record.back() != 0) {
        throw CheckpointError(quote(path) + " is damaged: its record of the scene's changes is cut short");
    }
    std::string argument;
    for (const std::uint8_t byte : record) {
        if (byte != 0) {
            argument += static_cast<char>(byte);
            continue;
        }
        arguments.push_back(std::move(argument));
        argument.clear();
    }
    return arguments;
}

// A built-in scene's number in the file belongs to its name, so that the
// files saved so far keep naming their scene whatever order the library
// lists its scenes in. A new built-in scene takes the next number.
struct SavedScene {
    std::string_view name;
    std::uint32_t number;
};
constexpr std::array<SavedScene, 2> kSavedScenes = {{{"cornell", 0}, {"sky", 1}}};

std::uint32_t scene_number(const std::string& name) {
    const auto known = std::find_if(kSavedScenes.begin(), kSavedScenes.end(),
                                    [&](const SavedScene& s) { return s.name == name; });
    if (known == kSavedScenes.end()) throw std::invalid_argument("only built-in scenes can be saved, not '" + name + "'");
    return known->number;
}

// The built-in scene a file's number names; nothing for an unknown number.
const SavedScene* saved_scene(std::uint32_t number) {
    const auto known = std::find_if(kSavedScenes.begin(), kSavedScenes.end(),
                                    [&](const SavedScene& s) { return s.number == number; });
    return known == kSavedScenes.end() ? nullptr : &*known;
}

struct Header {
    std::uint32_t scene = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    float yaw = 0.0f;
    float pitch = 0.0f;
    std::uint32_t passes = 0;
    std::uint32_t seed = 0;
    std::uint32_t feature_passes = 0;
    std::uint32_t scene_bytes = 0;  // of the scene record after the header
    std::uint32_t change_bytes = 0;  // of the change record after it
    std::uint64_t pixel_bytes = 12;
};

// The format version, from the first kShortestHeader bytes (or fewer, in a
// short file): checks magic, version and that the file holds its header.
std::uint32_t version_of(std::span<const std::uint8_t> start, std::uint64_t file_size, const std::string& path) {
    const std::size_t magic = std::min(start.size(), sizeof kMagic);
    if (file_size == 0 || std::memcmp(start.data(), kMagic, magic) != 0) {
        throw CheckpointError(quote(path) + " is not a Corvane state file");
    }
    const auto truncated = [&] {
        return CheckpointError(quote(path) + " is truncated: " + std::to_string(file_size) +
                               " bytes, shorter than a header");
    };
    if (file_size < kShortestHeader + kChecksumBytes) throw truncated();
    const std::uint32_t version = get_u32(start.data() + sizeof kMagic);
    if (version < 1 || version > kNewestVersion) {
        throw CheckpointError(quote(path) + " has state format version " + std::to_string(version) +
                              "; this corvane reads versions 1 to " + std::to_string(kNewestVersion));
    }
    if (file_size < header_bytes(version) + kChecksumBytes) throw truncated();
    return version;
}

// The fields of a whole header of `version`, and the sizes against the
// file's length, before anything else trusts them.
Header parse_header(std::span<const std::uint8_t> start, std::uint32_t version, std::uint64_t file_size,
                    const std::string& path) {
    const std::uint8_t* field = start.data() + sizeof kMagic;
    Header h;
    h.scene = get_u32(field + 4);
    h.width = get_u32(field + 8);
    h.height = get_u32(field + 12);
    h.yaw = float_of(get_u32(field + 16));
    h.pitch = float_of(get_u32(field + 20));
    h.passes = get_u32(field + 24);
    if (version >= 2) h.seed = get_u32(field + 28);
    if (version >= 3) h.feature_passes = get_u32(field + 32);
    if (version >= 4) h.scene_bytes = get_u32(field + 36);
    if (version >= 5) h.change_bytes = get_u32(field + 40);
    h.pixel_bytes = pixel_bytes(version);

    const bool named_file = version >= 4 && h.scene == kSceneFile;
    if (!named_file && saved_scene(h.scene) == nullptr) {
        throw CheckpointError(quote(path) + " is damaged: unknown scene " + std::to_string(h.scene));
    }
    // From version 5 a built-in scene may read a map too.
    const bool record_fits = named_file ? h.scene_bytes != 0 : h.scene_bytes == 0 || version >= 5;
    if (!record_fits || h.scene_bytes > kMaxSceneRecord) {
        throw CheckpointError(quote(path) + " is damaged: a scene record of " + std::to_string(h.scene_bytes) +
                              " bytes for scene " + std::to_string(h.scene));
    }
    std::uint64_t body = file_size - header_bytes(version) - kChecksumBytes;
    if (h.scene_bytes > body) {
        throw CheckpointError(quote(path) + " is truncated: " + std::to_string(file_size) +
                              " bytes, shorter than its scene record");
    }
    body -= h.scene_bytes;
    if (h.change_bytes > kMaxSceneRecord) {
        throw CheckpointError(quote(path) + " is damaged: a record of the scene's changes of " +
                              std::to_string(h.change_bytes) + " bytes");
    }
    if (h.change_bytes > body) {
        throw CheckpointError(quote(path) + " is truncated: " + std::to_string(file_size) +
                              " bytes, shorter than its record of the scene's changes");
    }
    body -= h.change_bytes;

    // Two 32-bit factors cannot overflow 64 bits; their product times 52 can.
    const std::uint64_t pixels = std::uint64_t{h.width} * h.height;
    if (pixels > body / h.pixel_bytes) {
        throw CheckpointError(quote(path) + " is truncated: " + std::to_string(file_size) + " bytes for a " +
                              std::to_string(h.width) + "x" + std::to_string(h.height) + " image");
    }
    if (pixels * h.pixel_bytes != body) {
        throw CheckpointError(quote(path) + " is damaged: " + std::to_string(body - pixels * h.pixel_bytes) +
                              " bytes more than its header says");
    }
    return h;
}

// The first file that differs between two renders of one scene file: read
// by one of them only, or with other bytes.
const std::string* changed_file(const std::vector<SceneFileStamp>& saved, const std::vector<SceneFileStamp>& here) {
    for (std::size_t i = 0; i < std::max(saved.size(), here.size()); ++i) {
        if (i >= saved.size()) return &here[i].path;
        if (i >= here.size() || saved[i] != here[i]) return &saved[i].path;
    }
    return nullptr;
}

// The scene's name: a built-in scene's, or the path of the file read first.
std::string saved_scene_name(const Header& h, const std::vector<SceneFileStamp>& files) {
    return h.scene != kSceneFile ? std::string(saved_scene(h.scene)->name) : files.front().path;
}

// Change arguments as options and their values: {"--env", "a.hdr"},
// {"--ground", ""}. A value never starts with "--".
std::vector<std::pair<std::string, std::vector<std::string>>> options_in(const std::vector<std::string>& arguments) {
    std::vector<std::pair<std::string, std::vector<std::string>>> options;
    for (const std::string& a : arguments) {
        if (a.starts_with("--") || options.empty()) options.push_back({a, {}});
        else options.back().second.push_back(a);
    }
    return options;
}

// Each option whose values differ between the saved changes and this
// run's, as "--env 'a.hdr' (this run: not given)".
template <class Differ>
void compare_changes(const std::vector<std::string>& saved, const std::vector<std::string>& here, const Differ& differ) {
    const auto saved_options = options_in(saved);
    const auto here_options = options_in(here);
    const auto find = [](const auto& options, const std::string& name) {
        return std::find_if(options.begin(), options.end(), [&](const auto& o) { return o.first == name; });
    };
    const auto text = [](const auto& options, const auto& found, bool flag) -> std::string {
        if (found == options.end()) return flag ? "off" : "not given";
        if (found->second.empty()) return "on";
        std::string values;
        // Two appends, not " " + quote(v): GCC 12 under LTO takes that copy
        // for one of more than PTRDIFF_MAX bytes (a false -Wstringop-overflow).
        for (const std::string& v : found->second) {
            values += values.empty() ? "" : " ";
            values += quote(v);
        }
        return values;
    };
    std::vector<std::string> names;
    for (const auto& options : {saved_options, here_options}) {
        for (const auto& o : options) {
            if (std::find(names.begin(), names.end(), o.first) == names.end()) names.push_back(o.first);
        }
    }
    for (const std::string& name : names) {
        const auto in_saved = find(saved_options, name);
        const auto in_here = find(here_options, name);
        const bool both = in_saved != saved_options.end() && in_here != here_options.end();
        if (both && in_saved->second == in_here->second) continue;
        const bool flag = (in_saved != saved_options.end() ? in_saved : in_here)->second.empty();
        differ(name, text(saved_options, in_saved, flag), text(here_options, in_here, flag));
    }
}

// One line naming every setting of the file that differs from this run's.
void require_same_settings(const Header& h, const std::vector<SceneFileStamp>& saved_files,
                           const std::vector<std::string>& saved_changes, const RenderSettings& expected,
                           const std::string& path) {
    std::string differences;
    const auto note = [&differences](const std::string& difference) {
        differences += (differences.empty() ? " " : ", ") + difference;
    };
    const auto differ = [&note](const std::string& option, const std::string& saved, const std::string& here) {
        note(option + " " + saved + " (this run: " + here + ")");
    };
    const std::string saved_scene = saved_scene_name(h, saved_files);
    // Other changes read other files (an --env map): only the files of the
    // same changes can tell a file that has changed since.
    const bool same_changes = saved_changes == expected.scene_changes;
    if (saved_scene != expected.scene) {
        differ("--scene", saved_scene, expected.scene);
    } else if (const std::string* file = same_changes ? changed_file(saved_files, expected.scene_files) : nullptr) {
        note(quote(*file) + " has changed since");
    }
    compare_changes(saved_changes, expected.scene_changes, differ);
    if (h.width != expected.width) differ("--width", std::to_string(h.width), std::to_string(expected.width));
    if (h.height != expected.height) differ("--height", std::to_string(h.height), std::to_string(expected.height));
    // The exact bits: a view that differs in the last place renders other samples.
    if (bits_of(h.yaw) != bits_of(expected.yaw)) differ("--yaw", shortest_text(h.yaw), shortest_text(expected.yaw));
    if (bits_of(h.pitch) != bits_of(expected.pitch)) {
        differ("--pitch", shortest_text(h.pitch), shortest_text(expected.pitch));
    }
    if (h.seed != expected.seed) differ("--seed", std::to_string(h.seed), std::to_string(expected.seed));
    if (!differences.empty()) throw CheckpointError(quote(path) + " was saved for another render:" + differences);
}

}  // namespace

std::vector<SceneFileStamp> stamps_of(const std::vector<SceneSource>& files) {
    std::vector<SceneFileStamp> stamps;
    for (const SceneSource& f : files) stamps.push_back({f.path, hash_of(f.bytes)});
    return stamps;
}

std::vector<std::uint8_t> encode_checkpoint(const RenderSettings& s, const Film& film) {
    const std::span<const Vec3> sums = film.sums();
    const std::uint32_t version = kNewestVersion;
    std::vector<std::uint8_t> out(kMagic, kMagic + sizeof kMagic);
    const std::vector<std::uint8_t> record = scene_record(s.scene_files);
    const std::vector<std::uint8_t> changes = change_record(s.scene_changes);
    out.reserve(header_bytes(version) + record.size() + changes.size() + sums.size() * pixel_bytes(version) +
                kChecksumBytes);
    put_u32(out, version);
    put_u32(out, s.scene_files.empty() || !is_scene_file(s.scene) ? scene_number(s.scene) : kSceneFile);
    put_u32(out, s.width);
    put_u32(out, s.height);
    put_u32(out, bits_of(s.yaw));
    put_u32(out, bits_of(s.pitch));
    put_u32(out, film.passes());
    put_u32(out, s.seed);
    put_u32(out, film.feature_passes());
    put_u32(out, static_cast<std::uint32_t>(record.size()));
    put_u32(out, static_cast<std::uint32_t>(changes.size()));
    out.insert(out.end(), record.begin(), record.end());
    out.insert(out.end(), changes.begin(), changes.end());
    const auto put_vec3 = [&out](Vec3 v) {
        put_u32(out, bits_of(v.x));
        put_u32(out, bits_of(v.y));
        put_u32(out, bits_of(v.z));
    };
    for (const Vec3& sum : sums) put_vec3(sum);
    const auto put_features = [&](const FeatureSums& f) {
        put_vec3(f.odd);
        put_vec3(f.albedo);
        put_vec3(f.normal);
        put_u32(out, bits_of(f.inverse_distance));
    };
    // A film that keeps no features is saved as one whose features hold none
    // of its passes: one format, which resumes into any run.
    if (film.keeps_features()) {
        for (const FeatureSums& f : film.features()) put_features(f);
    } else {
        out.resize(out.size() + sums.size() * sizeof(FeatureSums), 0);
    }
    put_u32(out, crc_of(out));
    return out;
}

namespace {

CheckpointError read_error(const std::string& path, int error) {
    return CheckpointError("cannot read " + quote(path) + ": " + std::strerror(error));
}

CheckpointError shrank(const std::string& path) {
    return CheckpointError(quote(path) + " is truncated: it shrank while being read");
}

// Fills `out` from the current position; false at a premature end.
bool read_all(int fd, std::uint8_t* out, std::size_t size, const std::string& path) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::read(fd, out + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw read_error(path, errno);
        if (n == 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

// Why passes and sums are a state no render could have made, however
// intact the file: the one rule a save, a load and a restore share, so that
// a run never saves what it would refuse to resume.
std::optional<std::string> impossible_state(std::uint32_t passes, std::uint32_t feature_passes, std::uint64_t width,
                                            std::span<const Vec3> sums, std::span<const FeatureSums> features) {
    if (passes > kMaxPasses) {
        return "it holds " + std::to_string(passes) + " passes, more than the " + std::to_string(kMaxPasses) +
               " a render takes";
    }
    const auto pixel = [width](std::size_t i) {
        return "pixel (" + std::to_string(i % width) + ", " + std::to_string(i / width) + ")";
    };
    for (std::size_t i = 0; i < sums.size(); ++i) {
        const Vec3& sum = sums[i];
        for (const float value : {sum.x, sum.y, sum.z}) {
            // Also false for NaN.
            if (!(value >= 0.0f && value <= std::numeric_limits<float>::max())) {
                return pixel(i) + " holds " + shortest_text(value) + ", not a finite non-negative sum";
            }
            if (passes == 0 && value != 0.0f) return pixel(i) + " holds light after 0 passes";
        }
    }
    if (feature_passes > passes) {
        return "its features hold " + std::to_string(feature_passes) + " passes of " + std::to_string(passes);
    }
    for (std::size_t i = 0; i < features.size(); ++i) {
        const FeatureSums& f = features[i];
        for (const float value : {f.odd.x, f.odd.y, f.odd.z, f.albedo.x, f.albedo.y, f.albedo.z, f.normal.x, f.normal.y,
                                  f.normal.z, f.inverse_distance}) {
            if (!std::isfinite(value)) return "the features of " + pixel(i) + " hold " + shortest_text(value);
        }
    }
    return std::nullopt;
}

namespace {

struct stat status_of(int fd, const std::string& path) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) throw read_error(path, errno);
    return info;
}

bool same_inode(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Whether two paths name one file, after following links: the same inode
// for files that exist, the same name in the same folder for files to come.
bool same_file(const std::string& a, const std::string& b) {
    try {
        const OutputTarget ta = find_output_target(a);
        const OutputTarget tb = find_output_target(b);
        if (ta.kind != OutputTarget::Kind::replace || tb.kind != OutputTarget::Kind::replace) return false;
        if (ta.existing || tb.existing) return ta.existing && tb.existing && same_inode(*ta.existing, *tb.existing);
        struct stat fa {}, fb {};
        return ta.name == tb.name && ::stat(ta.folder.c_str(), &fa) == 0 && ::stat(tb.folder.c_str(), &fb) == 0 &&
               same_inode(fa, fb);
    } catch (const std::runtime_error&) {
        return false;  // an output that cannot be written is refused on its own
    }
}

}  // namespace

CheckpointFile::CheckpointFile(std::string path, const std::string& output) : path_(std::move(path)) {
    // Non-blocking, so that a FIFO is seen for what it is instead of waiting for a writer.
    held_ = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (held_ < 0 && errno != ENOENT) throw read_error(path_, errno);
    try {
        if (held_ >= 0) {
            const struct stat info = status_of(held_, path_);
            if (S_ISDIR(info.st_mode)) throw CheckpointError(quote(path_) + " is a folder; name a file in it");
            if (!S_ISREG(info.st_mode)) throw CheckpointError(quote(path_) + " is not a regular file");
        }
        if (same_file(path_, output)) {
            throw CheckpointError("--checkpoint: " + quote(path_) + " is the output too; name another file");
        }
        if (held_ >= 0 && ::flock(held_, LOCK_EX | LOCK_NB) != 0) {
            if (errno == EWOULDBLOCK) throw CheckpointError(quote(path_) + " is in use by another render");
            throw read_error(path_, errno);
        }
    } catch (...) {
        ::close(held_);
        throw;
    }
}

CheckpointFile::~CheckpointFile() {
    if (held_ >= 0) ::close(held_);
}

std::optional<Checkpoint> CheckpointFile::load(const RenderSettings& expected) const {
    if (held_ < 0) return std::nullopt;
    const std::string& path = path_;
    const auto size = static_cast<std::uint64_t>(status_of(held_, path).st_size);
    if (::lseek(held_, 0, SEEK_SET) != 0) throw read_error(path, errno);

    // The header alone first: the sums are read only for a file of the
    // length its header gives and the size of this run.
    std::vector<std::uint8_t> header(std::min<std::uint64_t>(size, kShortestHeader));
    if (!read_all(held_, header.data(), header.size(), path)) throw shrank(path);
    const std::uint32_t version = version_of(header, size, path);
    const std::size_t rest = header_bytes(version) - header.size();
    header.resize(header_bytes(version));
    if (!read_all(held_, header.data() + kShortestHeader, rest, path)) throw shrank(path);
    const Header h = parse_header(header, version, size, path);
    std::vector<std::uint8_t> record(h.scene_bytes);
    if (!read_all(held_, record.data(), record.size(), path)) throw shrank(path);
    const std::vector<SceneFileStamp> saved_files = record.empty() ? std::vector<SceneFileStamp>{}
                                                                   : parse_scene_record(record, path);
    std::vector<std::uint8_t> change_bytes(h.change_bytes);
    if (!read_all(held_, change_bytes.data(), change_bytes.size(), path)) throw shrank(path);
    const std::vector<std::string> saved_changes = parse_change_record(change_bytes, path);
    if (h.width != expected.width || h.height != expected.height) {
        require_same_settings(h, saved_files, saved_changes, expected, path);
    }

    // The sums straight into their own storage: no second copy of the image.
    static_assert(sizeof(Vec3) == 12, "sums are stored as three packed floats");
    Checkpoint c;
    const std::size_t pixels = std::size_t{h.width} * h.height;
    c.sums.resize(pixels);
    c.features.resize(pixels);  // an older version's state: no features yet, none of its passes
    std::uint32_t crc = crc_of(header);
    for (const std::vector<std::uint8_t>* bytes : {&record, &change_bytes}) {
        if (!bytes->empty()) crc = static_cast<std::uint32_t>(crc32_z(crc, bytes->data(), bytes->size()));
    }
    const auto read_body = [&](auto& values) {
        if (values.empty()) return;  // crc32_z of no buffer restarts the checksum
        auto* body = reinterpret_cast<std::uint8_t*>(values.data());
        const std::size_t bytes = values.size() * sizeof(values[0]);
        if (!read_all(held_, body, bytes, path)) throw shrank(path);
        crc = static_cast<std::uint32_t>(crc32_z(crc, body, bytes));
        if constexpr (std::endian::native == std::endian::big) {
            for (std::size_t i = 0; i < bytes; i += 4) std::reverse(body + i, body + i + 4);
        }
    };
    read_body(c.sums);
    if (version >= 3) read_body(c.features);
    std::uint8_t checksum[kChecksumBytes];
    if (!read_all(held_, checksum, kChecksumBytes, path)) throw shrank(path);
    if (crc != get_u32(checksum)) throw CheckpointError(quote(path) + " fails its checksum: the file is damaged");
    require_same_settings(h, saved_files, saved_changes, expected, path);
    // A state the renderer could never have saved, however intact the file:
    // refused rather than rendered on as a garbage image.
    if (const std::optional<std::string> problem = impossible_state(h.passes, h.feature_passes, h.width, c.sums, c.features)) {
        throw CheckpointError(quote(path) + " is damaged: " + *problem);
    }
    c.settings = {saved_scene_name(h, saved_files), h.width, h.height, h.yaw, h.pitch, h.seed, saved_files, saved_changes};
    c.passes = h.passes;
    c.feature_passes = h.feature_passes;
    return c;
}

void CheckpointFile::save(const RenderSettings& settings, const Film& film) {
    if (const auto problem =
            impossible_state(film.passes(), film.feature_passes(), film.width(), film.sums(), film.features())) {
        throw std::runtime_error("cannot save " + quote(path_) + ": " + *problem +
                                 " (a state no run could resume; the previous one is kept)");
    }
    int fresh = -1;
    const auto hold = [&](int fd) {
        // The file at the path must still be the one this run holds (or none
        // yet): another render's state is never replaced without a word.
        struct stat now {};
        const bool exists = ::stat(path_.c_str(), &now) == 0;
        if (exists != (held_ >= 0) || (exists && !same_inode(now, status_of(held_, path_)))) {
            throw output_error(path_, "another render has replaced it");
        }
        fresh = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
        if (fresh < 0 || ::flock(fresh, LOCK_EX | LOCK_NB) != 0) throw output_error(path_, errno);
    };
    try {
        write_output(path_, encode_checkpoint(settings, film), Staging::unnamed_where_possible, hold);
    } catch (...) {
        if (fresh >= 0) ::close(fresh);
        throw;
    }
    if (fresh < 0) return;  // written through, as a file that is no regular one would be
    if (held_ >= 0) ::close(held_);
    held_ = fresh;
}

}  // namespace corvane::cli
