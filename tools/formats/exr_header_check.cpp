/*
 * Moves one cursor over the header bytes of a file in memory and throws ImageError at the first
 * thing that does not fit. An attribute is a name, a type, a size and a value: the size is held
 * against the bytes left and, for a type of fixed size, against the table. The cursor must then
 * stand exactly at the value's stated end before the next name is read.
 */
#include "formats/exr_header_check.hpp"

#include <algorithm>
#include <map>
#include <string>

#include "formats/image.hpp"

namespace corvane::cli {

namespace {

constexpr std::uint8_t kMagic[] = {0x76, 0x2f, 0x31, 0x01};
constexpr std::uint8_t kMultiPartFlag = 0x10;  // bit 12 of the version field
constexpr std::size_t kMaxNameLength = 255;

// The types whose values OpenEXR reads at a fixed size.
const std::map<std::string, std::uint32_t>& fixed_sizes() {
    static const std::map<std::string, std::uint32_t> sizes = {
        {"box2i", 16},   {"box2f", 16},     {"chromaticities", 32}, {"compression", 1}, {"deepImageState", 1},
        {"double", 8},   {"envmap", 1},     {"float", 4},           {"int", 4},         {"keycode", 28},
        {"lineOrder", 1}, {"m33f", 36},     {"m33d", 72},           {"m44f", 64},       {"m44d", 128},
        {"rational", 8}, {"tiledesc", 9},   {"timecode", 8},        {"v2i", 8},         {"v2f", 8},
        {"v2d", 16},     {"v3i", 12},       {"v3f", 12},            {"v3d", 24},
    };
    return sizes;
}

[[noreturn]] void refuse(const std::string& problem) {
    throw ImageError("not a readable OpenEXR file: " + problem);
}

class Walk {
public:
    explicit Walk(std::span<const std::uint8_t> file) : file_(file) {}

    void headers() {
        if (file_.size() < 8 || !std::equal(kMagic, kMagic + 4, file_.begin())) {
            throw ImageError("not an OpenEXR file: it does not start with OpenEXR's magic number");
        }
        at_ = 8;
        // The version field is little-endian and starts at byte 4, so its bit 12 is bit 4 of byte
        // 5. Without the flag there is one header and no list to end.
        if ((file_[5] & kMultiPartFlag) == 0) return header();
        while (peek() != 0) header();  // an empty header ends the list
    }

private:
    void header() {
        // The empty name that ends a header is consumed here, so the cursor is left on the next
        // header's first byte.
        for (std::string name = text(); !name.empty(); name = text()) attribute();
    }

    void attribute() {
        const std::string type = text();
        const std::uint32_t size = u32();
        // Comparing with the bytes left, rather than adding first, keeps a huge size from wrapping
        // the sum.
        if (size > file_.size() - at_) refuse("a header attribute claims more bytes than the file has");
        const std::size_t end = at_ + size;
        const auto fixed = fixed_sizes().find(type);
        if (fixed != fixed_sizes().end() && size != fixed->second) refuse("a " + type + " attribute of the wrong size");
        if (type == "chlist") channel_list();
        else if (type == "preview") preview();
        else if (type == "stringvector") string_vector(end);
        else at_ = end;
        if (at_ != end) refuse("a " + type + " attribute whose contents disagree with its size");
    }

    // Names, each with 16 bytes of type, linearity and sampling, to an empty name.
    void channel_list() {
        for (std::string name = text(); !name.empty(); name = text()) skip(16);
    }

    void preview() {
        const std::uint64_t width = u32();
        const std::uint64_t height = u32();
        if (width * height * 4 > file_.size() - at_) refuse("a preview image larger than the file");
        skip(width * height * 4);
    }

    void string_vector(std::size_t end) {
        while (at_ < end) {
            const std::uint32_t length = u32();
            // Reading the length may itself run past the end: with 2 bytes left, the cursor stops
            // 2 beyond it. The min then makes the room 0 instead of a wrapped, huge number. A
            // length of 0 still passes here, but the caller's comparison with the end refuses it.
            if (length > end - std::min(at_, end)) refuse("a string longer than its attribute");
            skip(length);
        }
    }

    std::uint8_t peek() const {
        if (at_ >= file_.size()) refuse("its header ends early");
        return file_[at_];
    }
    void skip(std::uint64_t bytes) {
        if (bytes > file_.size() - at_) refuse("its header ends early");
        at_ += bytes;
    }
    // Consumes the terminating zero as well, and returns an empty string when that is the first
    // byte. A name of 255 characters passes; one more is refused.
    std::string text() {
        std::string value;
        while (peek() != 0) {
            if (value.size() == kMaxNameLength) refuse("a name in its header is too long");
            value += static_cast<char>(file_[at_++]);
        }
        ++at_;
        return value;
    }
    // Little-endian on any host: the bytes 10 01 00 00 (hex) give 272.
    std::uint32_t u32() {
        std::uint32_t value = 0;
        for (int i = 0; i < 4; ++i) {
            value |= std::uint32_t{peek()} << (8 * i);
            ++at_;
        }
        return value;
    }

    std::span<const std::uint8_t> file_;
    // Never exceeds the file's size, which is what lets the checks subtract it without wrapping.
    std::size_t at_ = 0;
};

}  // namespace

void check_exr_headers(std::span<const std::uint8_t> file) { Walk(file).headers(); }

}  // namespace corvane::cli
