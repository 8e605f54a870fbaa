/*
 * Turns a render's settings, pass count and pixel sums into one checksummed block of bytes and
 * back. Saving encodes everything in memory and hands it to write_output. Loading goes from cheap
 * checks to costly ones: file type, header, length and image size come first, then the sums are
 * read into their final storage, the CRC is compared and the remaining settings are matched. A
 * file that is refused leaves as CheckpointError, while a missing one gives an empty result.
 */
#include "checkpoint.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "output_file.hpp"

namespace corvane::cli {

namespace {

// Layout, all little-endian: magic, then u32 fields: format version, scene
// (0 cornell, 1 sky), width, height, yaw bits, pitch bits, passes; then
// width * height * 3 float sums; then the CRC-32 of everything before it.
constexpr char kMagic[8] = {'C', 'O', 'R', 'V', 'S', 'T', 'A', 'T'};
constexpr std::uint32_t kVersion = 1;
constexpr std::size_t kFields = 7;
// 8 + 4 * 7 = 36 bytes, so with the checksum no valid file is shorter than 40.
constexpr std::size_t kHeaderBytes = sizeof kMagic + 4 * kFields;
constexpr std::size_t kChecksumBytes = 4;

// Lowest byte first on every machine: 513 is stored as 01 02 00 00.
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

// Nine significant digits tell any two finite floats apart, so a view that differs only in its
// last bit still shows two different numbers in the message.
std::string angle_text(float value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.9g", static_cast<double>(value));
    return text;
}

struct Header {
    std::uint32_t scene = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    float yaw = 0.0f;
    float pitch = 0.0f;
    std::uint32_t passes = 0;
};

// Checks magic and version, and the sizes against the file's length, before
// anything else trusts them.
Header parse_header(std::span<const std::uint8_t> start, std::uint64_t file_size, const std::string& path) {
    // Compares no more bytes than the file has, so a file cut off inside the magic is reported
    // below as truncated, not as foreign. Zero bytes would compare equal, hence the separate test
    // for an empty file.
    const std::size_t magic = std::min(start.size(), sizeof kMagic);
    if (file_size == 0 || std::memcmp(start.data(), kMagic, magic) != 0) {
        throw CheckpointError(path + " is not a Corvane state file");
    }
    if (file_size < kHeaderBytes + kChecksumBytes) {
        throw CheckpointError(path + " is truncated: " + std::to_string(file_size) + " bytes, shorter than a header");
    }
    const std::uint8_t* field = start.data() + sizeof kMagic;
    const std::uint32_t version = get_u32(field);
    // The field offsets below hold for this version only, so it is checked before they are used.
    if (version != kVersion) {
        throw CheckpointError(path + " has state format version " + std::to_string(version) +
                              "; this corvane reads version " + std::to_string(kVersion));
    }
    Header h;
    h.scene = get_u32(field + 4);
    h.width = get_u32(field + 8);
    h.height = get_u32(field + 12);
    h.yaw = float_of(get_u32(field + 16));
    h.pitch = float_of(get_u32(field + 20));
    h.passes = get_u32(field + 24);

    // Two 32-bit factors cannot overflow 64 bits; their product times 12 can.
    const std::uint64_t pixels = std::uint64_t{h.width} * h.height;
    const std::uint64_t body = file_size - kHeaderBytes - kChecksumBytes;
    // A 320x240 image has 76800 pixels and needs a body of 921600 bytes. With 921596 the division
    // rounds down to 76799 and the file is refused here. Past this test `pixels * 12` is at most
    // `body`, so the product and the subtraction below cannot wrap.
    if (pixels > body / 12) {
        throw CheckpointError(path + " is truncated: " + std::to_string(file_size) + " bytes for a " +
                              std::to_string(h.width) + "x" + std::to_string(h.height) + " image");
    }
    if (pixels * 12 != body) {
        throw CheckpointError(path + " is damaged: " + std::to_string(body - pixels * 12) +
                              " bytes more than its header says");
    }
    // Later code only asks whether the scene is 1, so any other number would pass for cornell.
    if (h.scene > 1) throw CheckpointError(path + " is damaged: unknown scene " + std::to_string(h.scene));
    return h;
}

// One line naming every setting of the file that differs from this run's.
void require_same_settings(const Header& h, const RenderSettings& expected, const std::string& path) {
    std::string differences;
    // Builds text such as " --width 320 (this run: 640), --height 240 (this run: 480)"; the
    // leading space follows the colon of the message.
    const auto differ = [&differences](const std::string& option, const std::string& saved, const std::string& here) {
        differences += (differences.empty() ? " " : ", ") + option + " " + saved + " (this run: " + here + ")";
    };
    const auto scene_name = [](bool sky) { return std::string(sky ? "sky" : "cornell"); };
    if ((h.scene == 1) != expected.sky) differ("--scene", scene_name(h.scene == 1), scene_name(expected.sky));
    if (h.width != expected.width) differ("--width", std::to_string(h.width), std::to_string(expected.width));
    if (h.height != expected.height) differ("--height", std::to_string(h.height), std::to_string(expected.height));
    // The exact bits: a view that differs in the last place renders other samples.
    if (bits_of(h.yaw) != bits_of(expected.yaw)) differ("--yaw", angle_text(h.yaw), angle_text(expected.yaw));
    if (bits_of(h.pitch) != bits_of(expected.pitch)) {
        differ("--pitch", angle_text(h.pitch), angle_text(expected.pitch));
    }
    if (!differences.empty()) throw CheckpointError(path + " was saved for another render:" + differences);
}

}  // namespace

std::vector<std::uint8_t> encode_checkpoint(const RenderSettings& s, std::uint32_t passes,
                                            std::span<const Vec3> sums) {
    std::vector<std::uint8_t> out(kMagic, kMagic + sizeof kMagic);
    out.reserve(kHeaderBytes + sums.size() * 12 + kChecksumBytes);
    put_u32(out, kVersion);
    put_u32(out, s.sky ? 1 : 0);
    put_u32(out, s.width);
    put_u32(out, s.height);
    put_u32(out, bits_of(s.yaw));
    put_u32(out, bits_of(s.pitch));
    put_u32(out, passes);
    for (const Vec3& sum : sums) {
        put_u32(out, bits_of(sum.x));
        put_u32(out, bits_of(sum.y));
        put_u32(out, bits_of(sum.z));
    }
    // The argument is computed before put_u32 appends to `out`, so the CRC covers everything but
    // itself.
    put_u32(out, crc_of(out));
    return out;
}

namespace {

// Closes the descriptor on every way out of load_checkpoint, including the throws.
struct FileDescriptor {
    int fd;
    ~FileDescriptor() {
        if (fd >= 0) close(fd);
    }
};

// `error` is passed in as a number, so building the message cannot change it through errno.
CheckpointError read_error(const std::string& path, int error) {
    return CheckpointError("cannot read " + path + ": " + std::strerror(error));
}

CheckpointError shrank(const std::string& path) {
    return CheckpointError(path + " is truncated: it shrank while being read");
}

// Fills `out` from the current position; false at a premature end.
bool read_all(int fd, std::uint8_t* out, std::size_t size, const std::string& path) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::read(fd, out + done, size - done);
        // A signal arrived before any byte was read; the same request is made again. A short read
        // is no error either: `done` advances and the loop asks for the rest.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw read_error(path, errno);
        if (n == 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

std::optional<Checkpoint> load_checkpoint(const std::string& path, const RenderSettings& expected) {
    const FileDescriptor file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    // Only a missing file counts as having no checkpoint. Other failures throw, so that a state
    // which exists but cannot be opened is not mistaken for a fresh start.
    if (file.fd < 0 && errno == ENOENT) return std::nullopt;
    if (file.fd < 0) throw read_error(path, errno);
    struct stat info {};
    // Asks the open descriptor, not the path, so type and size belong to the file being read even
    // if another is renamed over it meanwhile.
    if (fstat(file.fd, &info) != 0) throw read_error(path, errno);
    if (!S_ISREG(info.st_mode)) throw CheckpointError(path + " is not a Corvane state file");
    const auto size = static_cast<std::uint64_t>(info.st_size);

    // The header alone first: the sums are read only for a file of the
    // length its header gives and the size of this run.
    std::vector<std::uint8_t> header(std::min<std::uint64_t>(size, kHeaderBytes));
    if (!read_all(file.fd, header.data(), header.size(), path)) throw shrank(path);
    const Header h = parse_header(header, size, path);
    // One of the sizes differs, so this call throws. Past it the allocation below is bounded by
    // this run's own image, whatever the header claims.
    if (h.width != expected.width || h.height != expected.height) require_same_settings(h, expected, path);

    // The sums straight into their own storage: no second copy of the image.
    static_assert(sizeof(Vec3) == 12, "sums are stored as three packed floats");
    Checkpoint c;
    c.sums.resize(std::size_t{h.width} * h.height);
    auto* body = reinterpret_cast<std::uint8_t*>(c.sums.data());
    const std::size_t body_bytes = c.sums.size() * sizeof(Vec3);
    std::uint8_t checksum[kChecksumBytes];
    if (!read_all(file.fd, body, body_bytes, path) || !read_all(file.fd, checksum, kChecksumBytes, path)) {
        throw shrank(path);
    }
    // Continues the header's CRC over the sums, which equals one CRC over both in file order. It
    // must run on the bytes as stored, before any swap to the machine's order.
    const auto crc = crc32_z(crc_of(header), body, body_bytes);
    if (static_cast<std::uint32_t>(crc) != get_u32(checksum)) {
        throw CheckpointError(path + " fails its checksum: the file is damaged");
    }
    // Compared only after the checksum, so that a damaged angle or scene is reported as damage and
    // not as another render.
    require_same_settings(h, expected, path);
    if constexpr (std::endian::native == std::endian::big) {
        // Reverses each float within its own four bytes; the order of x, y and z stays.
        for (std::size_t i = 0; i < body_bytes; i += 4) std::reverse(body + i, body + i + 4);
    }
    c.settings = {h.scene == 1, h.width, h.height, h.yaw, h.pitch};
    c.passes = h.passes;
    return c;
}

void save_checkpoint(const std::string& path, const RenderSettings& settings, std::uint32_t passes,
                     std::span<const Vec3> sums) {
    write_output(path, encode_checkpoint(settings, passes, sums));
}

}  // namespace corvane::cli
