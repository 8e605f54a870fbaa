/*
 * Builds an OpenEXR file in memory from a linear image and, on request, the film's feature
 * buffers. encode_exr checks the image's size, fills the header, registers each layer as named
 * channels whose slices point into float arrays, and lets the library write through MemoryStream.
 * The channels must be in the header before the output file is constructed, and that file must be
 * destroyed before the bytes are taken.
 */
#include "image_files/exr_encoder.hpp"

#include <ImfChannelList.h>
#include <ImfFloatAttribute.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfIO.h>
#include <ImfIntAttribute.h>
#include <ImfOutputFile.h>
#include <ImfStringAttribute.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <initializer_list>
#include <stdexcept>
#include <string>

namespace corvane::files {

namespace {

// OpenEXR writes through a stream and seeks back to fill in the offset
// table; this one keeps the file in memory, so that it reaches the disk
// the way every other format does (temporary file, then rename).
class MemoryStream final : public Imf::OStream {
public:
    MemoryStream() : Imf::OStream("memory") {}

    // Writes at the current position and grows the buffer only when the end is passed: with 100
    // bytes held, 8 bytes at position 40 leave the size at 100, while at position 96 they make it
    // 104. If a seek went beyond the end, resize fills the gap with zeros.
    void write(const char c[], int n) override {
        const std::size_t end = position_ + static_cast<std::size_t>(n);
        if (end > bytes_.size()) bytes_.resize(end);
        std::memcpy(bytes_.data() + position_, c, static_cast<std::size_t>(n));
        position_ = end;
    }
    std::uint64_t tellp() override { return position_; }
    void seekp(std::uint64_t position) override { position_ = position; }

    // Moves the bytes out without resetting the position, so it has to be the last call on the
    // stream.
    std::vector<std::uint8_t> take() { return std::move(bytes_); }

private:
    std::vector<std::uint8_t> bytes_;
    std::size_t position_ = 0;
};

// The header takes int dimensions, so a larger extent is refused before the cast could change its
// value.
int exr_extent(std::uint64_t pixels) {
    if (pixels > INT_MAX) throw std::runtime_error("OpenEXR images are at most 2147483647 pixels wide and high");
    return static_cast<int>(pixels);
}

}  // namespace

std::vector<std::uint8_t> encode_exr(const Film& film, std::span<const float> colour, const ExrSettings& settings,
                                     bool aovs) {
    // Slices carry a pointer and strides but no length, so a short span would be read past its
    // end. A 4x2 film needs exactly 24 values.
    if (colour.size() != film.width() * film.height() * 3) {
        throw std::invalid_argument("an image of " + std::to_string(colour.size()) + " values for " +
                                    std::to_string(film.width()) + "x" + std::to_string(film.height()) + " pixels");
    }
    const int width = exr_extent(film.width());
    const int height = exr_extent(film.height());

    Imf::Header header(width, height);
    header.compression() = Imf::ZIP_COMPRESSION;
    header.lineOrder() = Imf::INCREASING_Y;
    header.insert("software", Imf::StringAttribute(settings.software));
    header.insert("scene", Imf::StringAttribute(settings.scene));
    // The attribute is a signed int: a count above INT_MAX is recorded as INT_MAX instead of
    // turning negative.
    header.insert("passes", Imf::IntAttribute(static_cast<int>(std::min<std::uint32_t>(settings.passes, INT_MAX))));
    header.insert("yaw", Imf::FloatAttribute(settings.yaw));
    header.insert("pitch", Imf::FloatAttribute(settings.pitch));
    // As text: OpenEXR's integers are signed, seeds run to 2^32 - 1.
    if (settings.seed != 0) header.insert("seed", Imf::StringAttribute(std::to_string(settings.seed)));
    if (settings.denoised) header.insert("denoised", Imf::StringAttribute("yes"));
    if (!settings.options.empty()) header.insert("options", Imf::StringAttribute(settings.options));

    const std::size_t width_pixels = film.width();
    Imf::FrameBuffer frame;
    // Each layer's values, interleaved per pixel, outlive the writing.
    const auto add_layer = [&](std::span<const float> values, std::initializer_list<const char*> channels) {
        const std::size_t count = channels.size();
        const std::size_t pixel_bytes = count * sizeof(float);
        std::size_t c = 0;
        for (const char* name : channels) {
            header.channels().insert(name, Imf::Channel(Imf::FLOAT));
            // The base is the channel's value in the first pixel, and the strides step over the
            // other channels and over whole rows. For R, G, B at width 4, G starts 4 bytes in,
            // pixels lie 12 bytes apart and rows 48. Slice wants a mutable pointer, though writing
            // a file only reads through it.
            frame.insert(name, Imf::Slice(Imf::FLOAT, reinterpret_cast<char*>(const_cast<float*>(values.data() + c)),
                                          pixel_bytes, pixel_bytes * width_pixels));
            ++c;
        }
    };
    add_layer(colour, {"R", "G", "B"});
    // Declared outside the branch because the frame buffer keeps pointers into them until
    // writePixels has run.
    std::vector<float> albedo, normal, depth, variance;
    if (aovs) {
        albedo = film.albedo();
        normal = film.normal();
        depth = film.depth();
        variance = film.variance();
        add_layer(albedo, {"albedo.R", "albedo.G", "albedo.B"});
        add_layer(normal, {"normal.X", "normal.Y", "normal.Z"});
        add_layer(depth, {"depth.Z"});
        add_layer(variance, {"variance.R", "variance.G", "variance.B"});
    }

    MemoryStream stream;
    {
        Imf::OutputFile file(stream, header);
        file.setFrameBuffer(frame);
        file.writePixels(height);
    }  // the offset table is written when the file closes
    return stream.take();
}

}  // namespace corvane::files
