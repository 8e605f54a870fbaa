/*
 * Turns the bytes of a Radiance HDR or OpenEXR file into an environment map, choosing the decoder
 * by content, not by file name. Either decoder first reads the image size from the header, has it
 * checked and reports it to the caller's callback, then compares the file's length or row data
 * with that size before the library decodes pixels. Both end in the same texel check, so a map is
 * built only from finite, non-negative values. Failures are thrown as runtime errors that start
 * with the name given for messages.
 */
#include "scene_io/image_files.hpp"

#include <stb/stb_image.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <stdexcept>

#include "corvane/message_text.hpp"

#ifdef CORVANE_HAVE_OPENEXR
#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfIO.h>
#include <ImfInputFile.h>
#include <ImfTileDescription.h>
#include <ImfVersion.h>

#include "scene_io/exr_chunks.hpp"
#endif

namespace corvane {

namespace {

// Pixels from stb_image must go back through its own free function, so the unique_ptr that holds
// them uses this deleter.
struct StbFree {
    void operator()(void* p) const { stbi_image_free(p); }
};

// Uses %g because std::to_string has six fixed decimals and would show a refused -1e-10 as
// -0.000000. The longest results, such as -3.40282e+38, fit the buffer easily.
std::string texel_value(float x) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", static_cast<double>(x));
    return text;
}

// A map lights the whole scene: one NaN, infinite or negative texel would
// make every pixel that sees or samples it NaN or wrong, so the file is
// refused at the first such texel.
void check_texels(const std::vector<Vec3>& texels, std::uint32_t width, const std::string& name) {
    for (std::size_t i = 0; i < texels.size(); ++i) {
        const Vec3 t = texels[i];
        for (const float c : {t.x, t.y, t.z}) {
            // Written as the condition to accept, because NaN fails both comparisons and so falls
            // through to the throw. Negative zero passes, since it compares equal to zero.
            if (c >= 0.0f && c <= std::numeric_limits<float>::max()) continue;
            // Texels are stored row by row: at width 4, index 6 is column 2, row 1.
            throw std::runtime_error(name + ": the texel at column " + std::to_string(i % width) + ", row " +
                                     std::to_string(i / width) + " holds " + texel_value(c) +
                                     " (texels must be finite, none negative)");
        }
    }
}

EnvironmentMap checked_map(std::uint32_t width, std::uint32_t height, std::vector<Vec3> texels, float scale,
                           float rotation, const std::string& name) {
    check_texels(texels, width, name);
    return {width, height, std::move(texels), scale, rotation};
}

// Where a Radiance file's texels start: after the header's lines, the
// blank line that ends them, and the line of the size.
std::size_t hdr_data_start(const std::vector<unsigned char>& bytes) {
    // For the lines "#?RADIANCE", "FORMAT=32-bit_rle_rgbe", an empty one and "-Y 2 +X 8", each
    // ended by one newline byte, the position moves through 11, 34 and 35 to 45, which is
    // returned.
    std::size_t at = 0;
    // Steps past one line and returns its length without the newline, so a blank line gives 0. At
    // the end of the bytes it stops without stepping further.
    const auto next_line = [&] {
        const std::size_t start = at;
        while (at < bytes.size() && bytes[at] != '\n') ++at;
        const std::size_t length = at - start;
        if (at < bytes.size()) ++at;
        return length;
    };
    next_line();
    // The second condition ends the loop when a header has no blank line; the result is then the
    // end of the bytes, which the row check reports as truncated.
    while (next_line() != 0 && at < bytes.size()) {
    }
    next_line();
    return at;
}

// Walks the rows before stb_image decodes them: where the file ends early
// it would read zeros, and on a run of length 0 it would loop forever; a
// plain row after run-length ones it would take for the image's start.
void check_hdr_rows(const std::vector<unsigned char>& b, std::uint32_t width, std::uint32_t height,
                    const std::string& name) {
    const auto truncated = [&] {
        return std::runtime_error(name + ": truncated Radiance HDR (the file ends before its image data does)");
    };
    const auto damaged = [&](std::uint32_t row) {
        return std::runtime_error(name + ": does not decode as Radiance HDR (the run-length data of row " +
                                  std::to_string(row) + " is damaged)");
    };
    const std::size_t start = hdr_data_start(b);
    // Starting from a 64-bit 4 makes the whole product 64-bit; a plain texel takes four bytes.
    const std::uint64_t flat_bytes = std::uint64_t{4} * width * height;
    // A run-length row starts with 2, 2 and the width in 15 bits, so widths of 32768 and more
    // cannot use it, and those under 8 are stored plain.
    const bool plain = width < 8 || width >= 32768;
    // The first row's marker decides the layout of the whole image. With fewer than four bytes
    // left there is no marker to look at, and the row loop below throws for the missing data.
    if (plain || (start + 4 <= b.size() && (b[start] != 2 || b[start + 1] != 2 || (b[start + 2] & 0x80) != 0))) {
        // The min keeps the unsigned subtraction from wrapping if start lies past the end.
        if (b.size() - std::min(start, b.size()) < flat_bytes) throw truncated();
        return;
    }
    std::size_t at = start;
    for (std::uint32_t row = 0; row < height; ++row) {
        if (at + 4 > b.size()) throw truncated();
        // The width is stored high byte first: a row of 1024 texels starts with 2, 2, 4, 0.
        if (b[at] != 2 || b[at + 1] != 2 || (std::uint32_t{b[at + 2]} << 8 | b[at + 3]) != width) throw damaged(row);
        at += 4;
        // Each row holds its four channels one after another, and each channel has to fill exactly
        // width columns before the next begins.
        for (int channel = 0; channel < 4; ++channel) {
            for (std::uint32_t column = 0; column < width;) {
                if (at >= b.size()) throw truncated();
                const std::uint32_t count = b[at++];
                // A count above 128 repeats one byte: 131 covers 3 texels with 1 byte. Otherwise
                // that many literal bytes follow: 5 covers 5 texels with 5 bytes.
                const std::uint32_t texels = count > 128 ? count - 128 : count;
                const std::size_t bytes = count > 128 ? 1 : count;
                // Column is below width here, so the subtraction cannot wrap. A run may not spill
                // into the next channel.
                if (texels == 0 || texels > width - column) throw damaged(row);
                if (bytes > b.size() - at) throw truncated();
                at += bytes;
                column += texels;
            }
        }
    }
}

EnvironmentMap decode_hdr(const std::vector<unsigned char>& bytes, float scale, float rotation,
                          const std::string& name, const DeclaredSize& declared) {
    // stb_image takes the length as an int, so a larger file cannot be passed on.
    if (bytes.size() > static_cast<std::size_t>(INT_MAX)) throw std::runtime_error(name + ": the file is too large");
    const int size = static_cast<int>(bytes.size());
    int w = 0;
    int h = 0;
    int channels = 0;
    const auto not_decoded = [&] {
        const char* reason = stbi_failure_reason();
        return std::runtime_error(name + ": does not decode as Radiance HDR" +
                                  (reason != nullptr ? std::string(" (") + reason + ")" : std::string()));
    };
    // Reads only the header, so the size can be refused, by the check or by the caller's callback,
    // before memory for the pixels is allocated.
    if (!stbi_info_from_memory(bytes.data(), size, &w, &h, &channels)) throw not_decoded();
    image_files::check_size(static_cast<std::uint64_t>(w), static_cast<std::uint64_t>(h), name);
    if (declared) declared(static_cast<std::uint64_t>(w), static_cast<std::uint64_t>(h));
    check_hdr_rows(bytes, static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h), name);
    // For HDR input stbi_loadf only scales each 8-bit mantissa by a power of
    // two: exact, with no gamma applied.
    const int info_w = w;
    const int info_h = h;
    // The final 3 asks for three floats per texel whatever the file holds, which the copy below
    // depends on. The call also overwrites w and h, hence the saved copies.
    std::unique_ptr<float, StbFree> pixels(stbi_loadf_from_memory(bytes.data(), size, &w, &h, &channels, 3));
    if (!pixels) throw not_decoded();
    // The rows were checked against the header's size, so that check says nothing about an image
    // decoded at another size.
    if (w != info_w || h != info_h) throw std::runtime_error(name + ": its header and its image data differ in size");
    const std::size_t count = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
    std::vector<Vec3> texels(count);
    const float* p = pixels.get();
    for (std::size_t i = 0; i < count; ++i) texels[i] = {p[3 * i], p[3 * i + 1], p[3 * i + 2]};
    return checked_map(static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h), std::move(texels), scale,
                       rotation, name);
}

#ifdef CORVANE_HAVE_OPENEXR

// OpenEXR reads through a stream; this one serves the bytes already read.
class MemoryStream final : public Imf::IStream {
public:
    // Only a reference is kept, so the bytes must outlive the stream.
    explicit MemoryStream(const std::vector<unsigned char>& bytes) : Imf::IStream("memory"), bytes_(bytes) {}

    // A seek may go anywhere the file's offsets say; a read is checked
    // against what the file holds.
    bool read(char c[], int n) override {
        // The position is compared with the size first, because a seek past the end would make the
        // subtraction wrap to a huge number.
        if (n < 0 || position_ > bytes_.size() || static_cast<std::uint64_t>(n) > bytes_.size() - position_) {
            throw std::runtime_error("the file ends early");
        }
        std::memcpy(c, bytes_.data() + position_, static_cast<std::size_t>(n));
        position_ += static_cast<std::uint64_t>(n);
        // OpenEXR expects false once the last byte has been read; that is not an error, and
        // reading beyond it throws.
        return position_ < bytes_.size();
    }
    std::uint64_t tellg() override { return position_; }
    void seekg(std::uint64_t position) override { position_ = position; }

private:
    const std::vector<unsigned char>& bytes_;
    std::uint64_t position_ = 0;
};

// The header alone, read before OpenEXR opens the file: it sizes its table
// of chunk offsets by the data window before reading a pixel, so a few
// bytes could ask for gigabytes. Each chunk has an 8-byte entry in that
// table, so a file holds at most a chunk per 8 bytes.
void check_exr_header(const std::vector<unsigned char>& bytes, const std::string& name, const DeclaredSize& declared) {
    MemoryStream stream(bytes);
    unsigned char start[8];
    stream.read(reinterpret_cast<char*>(start), 8);
    // The version field is little-endian. The top byte is made unsigned before its shift, since
    // moving a set high bit into an int's sign would overflow.
    int version = static_cast<int>(start[4] | start[5] << 8 | start[6] << 16 | static_cast<unsigned>(start[7]) << 24);
    if (Imf::getVersion(version) != Imf::EXR_VERSION || !Imf::supportsFlags(Imf::getFlags(version))) {
        // Thrown without the file's name, which decode_exr adds when it catches this.
        throw std::runtime_error("the file's version is not one this reader knows");
    }
    Imf::Header header;
    header.readFrom(stream, version);
    const Imath::Box2i window = header.dataWindow();
    // Both corners of the window belong to the image, so 0 to 1023 is 1024 wide. The 64-bit
    // arithmetic holds even when the corners are at opposite ends of the int range.
    const std::int64_t w = std::int64_t{window.max.x} - window.min.x + 1;
    const std::int64_t h = std::int64_t{window.max.y} - window.min.y + 1;
    // An inverted window gives a negative size; it is raised to 0 so that the unsigned cast does
    // not make it enormous.
    image_files::check_size(static_cast<std::uint64_t>(std::max<std::int64_t>(w, 0)),
                            static_cast<std::uint64_t>(std::max<std::int64_t>(h, 0)), name);
    if (declared) declared(static_cast<std::uint64_t>(w), static_cast<std::uint64_t>(h));
    // Rounds up so that a partly filled last chunk counts: 33 lines at 16 per chunk give (33 + 15)
    // / 16 = 3.
    const auto rounded_up = [](std::uint64_t n, std::uint64_t d) { return (n + d - 1) / d; };
    std::uint64_t chunks = rounded_up(static_cast<std::uint64_t>(h), exr_lines_per_chunk(header.compression()));
    if (header.hasTileDescription()) {
        const Imf::TileDescription& tile = header.tileDescription();
        if (tile.xSize == 0 || tile.ySize == 0) throw std::runtime_error(name + ": its tiles are empty");
        // Tiled files have a chunk per tile, which replaces the scan-line count: 1000x600 in 64x64
        // tiles needs 16 * 10 = 160. Only the full-resolution level is counted, so files with
        // smaller levels hold more.
        chunks = rounded_up(static_cast<std::uint64_t>(w), tile.xSize) * rounded_up(static_cast<std::uint64_t>(h), tile.ySize);
    }
    if (chunks > bytes.size() / 8) {
        throw std::runtime_error(name + ": truncated OpenEXR (" + std::to_string(bytes.size()) +
                                 " bytes cannot hold the " + std::to_string(chunks) + " chunks of its " +
                                 std::to_string(w) + "x" + std::to_string(h) + " image)");
    }
}

EnvironmentMap decode_exr(const std::vector<unsigned char>& bytes, float scale, float rotation,
                          const std::string& name, const DeclaredSize& declared) {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<Vec3> texels;
    try {
        // Must come before InputFile is constructed, since opening the file already allocates by
        // the header's size. It uses a stream of its own, so the one below still starts at byte 0.
        check_exr_header(bytes, name, declared);
        MemoryStream stream(bytes);
        Imf::InputFile file(stream);
        const Imath::Box2i window = file.header().dataWindow();
        const std::int64_t w = std::int64_t{window.max.x} - window.min.x + 1;
        const std::int64_t h = std::int64_t{window.max.y} - window.min.y + 1;
        image_files::check_size(static_cast<std::uint64_t>(std::max<std::int64_t>(w, 0)),
                                static_cast<std::uint64_t>(std::max<std::int64_t>(h, 0)), name);
        const Imf::ChannelList& channels = file.header().channels();
        // Colour is read only when all three channels exist; otherwise Y is needed, and a file
        // with just R and G is refused.
        const bool rgb = channels.findChannel("R") != nullptr && channels.findChannel("G") != nullptr &&
                         channels.findChannel("B") != nullptr;
        if (!rgb && channels.findChannel("Y") == nullptr) {
            throw std::runtime_error(name + ": has no R, G, B or Y channels");
        }
        width = static_cast<std::uint32_t>(w);
        height = static_cast<std::uint32_t>(h);
        texels.resize(std::size_t{width} * height);
        // The slices below address the texels as tightly packed floats, which padding in Vec3
        // would break.
        static_assert(sizeof(Vec3) == 3 * sizeof(float));
        char* base = reinterpret_cast<char*>(texels.data());
        Imf::FrameBuffer frame;
        const char* const names[3] = {"R", "G", "B"};
        // Each channel is written straight into its own float of every texel. In an image 4 wide,
        // with 12-byte texels, G of column 2, row 1 lands at byte 4 + 2 * 12 + 1 * 48 = 76.
        // Passing the window makes its minimum corner, which need not be 0, the first texel.
        for (std::size_t c = 0; c < (rgb ? 3 : 1); ++c) {
            // Half channels arrive widened to float, exactly.
            frame.insert(rgb ? names[c] : "Y", Imf::Slice::Make(Imf::FLOAT, base + c * sizeof(float), window,
                                                                sizeof(Vec3), sizeof(Vec3) * width));
        }
        file.setFrameBuffer(frame);
        // Rows are named in window coordinates, and both ends are included.
        file.readPixels(window.min.y, window.max.y);
        if (!rgb) {
            // Y was read into x alone, so it is copied to the other two to give grey.
            for (Vec3& t : texels) t.y = t.z = t.x;
        }
    } catch (const std::runtime_error& e) {
        // Messages that already start with the name pass unchanged; those from the library or the
        // stream get the name and context added.
        const std::string what = e.what();
        if (what.rfind(name + ": ", 0) == 0) throw;  // a message of ours, complete
        throw std::runtime_error(name + ": does not decode as OpenEXR (" + printable(what) + ")");
    } catch (const std::exception& e) {
        // Catches what is not a runtime_error, such as a failed allocation.
        throw std::runtime_error(name + ": does not decode as OpenEXR (" + printable(e.what()) + ")");
    }
    return checked_map(width, height, std::move(texels), scale, rotation, name);
}

#endif

}  // namespace

EnvironmentMap load_environment_map(const std::filesystem::path& path, float scale, float rotation,
                                    const std::string& name_for_messages, const FileSource& files) {
    return decode_environment_map(image_files::read_bytes(files, path, name_for_messages), scale, rotation,
                                  name_for_messages);
}

EnvironmentMap decode_environment_map(const std::vector<unsigned char>& bytes, float scale, float rotation,
                                      const std::string& name_for_messages, const DeclaredSize& declared) {
    const std::string& name = name_for_messages;
    if (bytes.empty()) throw std::runtime_error(name + ": the file is empty");
    static constexpr unsigned char exr_magic[4] = {0x76, 0x2f, 0x31, 0x01};
    // The length is tested first so that memcmp does not read past a shorter file.
    if (bytes.size() >= 4 && std::memcmp(bytes.data(), exr_magic, 4) == 0) {
#ifdef CORVANE_HAVE_OPENEXR
        return decode_exr(bytes, scale, rotation, name, declared);
#else
        // The signature is recognised even without OpenEXR support, so the user learns what the
        // file is instead of being told its format is unknown.
        throw std::runtime_error(name + ": is an OpenEXR image, which this build cannot read; use Radiance .hdr");
#endif
    }
    // Clamping the length is enough to recognise the signature at the start; decode_hdr then
    // refuses a file longer than an int can hold.
    if (!stbi_is_hdr_from_memory(bytes.data(), static_cast<int>(std::min<std::size_t>(bytes.size(), INT_MAX)))) {
        throw std::runtime_error(name + ": is neither a Radiance HDR nor an OpenEXR image");
    }
    return decode_hdr(bytes, scale, rotation, name, declared);
}

}  // namespace corvane
