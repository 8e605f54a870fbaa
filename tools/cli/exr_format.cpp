/*
 * Encodes a film's averaged pixels as a ZIP-compressed OpenEXR file of three float channels, with
 * the render's settings as header attributes. The library writes into a stream held in memory,
 * whose bytes are taken once the output file object has been destroyed.
 */
#include "exr_format.hpp"

#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfIO.h>
#include <ImfOutputFile.h>
#include <ImfFloatAttribute.h>
#include <ImfIntAttribute.h>
#include <ImfStringAttribute.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <stdexcept>

namespace corvane::cli {

namespace {

// OpenEXR writes through a stream and seeks back to fill in the offset
// table; this one keeps the file in memory, so that it reaches the disk
// the way every other format does (temporary file, then rename).
class MemoryStream final : public Imf::OStream {
public:
    MemoryStream() : Imf::OStream("memory") {}

    void write(const char c[], int n) override {
        // Writing after a seek back overwrites and keeps the length: at position 40 of 100 bytes,
        // 8 more end at 48 and the size stays 100. The buffer only grows when the end passes it.
        const std::size_t end = position_ + static_cast<std::size_t>(n);
        if (end > bytes_.size()) bytes_.resize(end);
        std::memcpy(bytes_.data() + position_, c, static_cast<std::size_t>(n));
        position_ = end;
    }
    std::uint64_t tellp() override { return position_; }
    void seekp(std::uint64_t position) override { position_ = position; }

    // Moves the buffer out, so it must be the last use of the stream.
    std::vector<std::uint8_t> take() { return std::move(bytes_); }

private:
    std::vector<std::uint8_t> bytes_;
    std::size_t position_ = 0;
};

// The header takes its sizes as int; a larger value is refused rather than narrowed.
int exr_extent(std::uint64_t pixels) {
    if (pixels > INT_MAX) throw std::runtime_error("OpenEXR images are at most 2147483647 pixels wide and high");
    return static_cast<int>(pixels);
}

}  // namespace

std::vector<std::uint8_t> encode_exr(const Film& film, const ExrSettings& settings) {
    const int width = exr_extent(film.width());
    const int height = exr_extent(film.height());

    Imf::Header header(width, height);
    header.compression() = Imf::ZIP_COMPRESSION;
    header.lineOrder() = Imf::INCREASING_Y;
    header.insert("software", Imf::StringAttribute(settings.software));
    header.insert("scene", Imf::StringAttribute(settings.scene));
    // The attribute is a signed int, so 3000000000 passes are recorded as 2147483647.
    header.insert("passes", Imf::IntAttribute(static_cast<int>(std::min<std::uint32_t>(settings.passes, INT_MAX))));
    header.insert("yaw", Imf::FloatAttribute(settings.yaw));
    header.insert("pitch", Imf::FloatAttribute(settings.pitch));

    // The slices below point into this vector, so it must stay alive and unresized until
    // writePixels returns.
    std::vector<float> average = film.linear();
    constexpr std::size_t pixel_bytes = 3 * sizeof(float);
    const std::size_t row_bytes = pixel_bytes * film.width();
    Imf::FrameBuffer frame;
    const char* const channels[] = {"R", "G", "B"};
    for (std::size_t c = 0; c < 3; ++c) {
        header.channels().insert(channels[c], Imf::Channel(Imf::FLOAT));
        // The samples are interleaved: channel `c` starts `c` floats in and repeats every 12
        // bytes. A row of 320 pixels takes 3840 bytes.
        frame.insert(channels[c], Imf::Slice(Imf::FLOAT, reinterpret_cast<char*>(average.data() + c), pixel_bytes,
                                             row_bytes));
    }

    MemoryStream stream;
    {
        Imf::OutputFile file(stream, header);
        file.setFrameBuffer(frame);
        file.writePixels(height);
    }  // the offset table is written when the file closes
    return stream.take();
}

}  // namespace corvane::cli
