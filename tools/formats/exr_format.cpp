#include "formats/exr_format.hpp"

#include <IexBaseExc.h>
#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfInputPart.h>
#include <ImfMultiPartInputFile.h>
#include <ImfIO.h>
#include <ImfOutputFile.h>
#include <ImfFloatAttribute.h>
#include <ImfIntAttribute.h>
#include <ImfStringAttribute.h>

#include <algorithm>
#include <climits>
#include <initializer_list>
#include <string>
#include <cstring>
#include <stdexcept>

#include "formats/exr_header_check.hpp"
#include "formats/image_decoders.hpp"
#include "scene_io/exr_chunks.hpp"

namespace corvane::cli {

namespace {

// OpenEXR writes through a stream and seeks back to fill in the offset
// table; this one keeps the file in memory, so that it reaches the disk
// the way every other format does (temporary file, then rename).
class MemoryStream final : public Imf::OStream {
public:
    MemoryStream() : Imf::OStream("memory") {}

    void write(const char c[], int n) override {
        const std::size_t end = position_ + static_cast<std::size_t>(n);
        if (end > bytes_.size()) bytes_.resize(end);
        std::memcpy(bytes_.data() + position_, c, static_cast<std::size_t>(n));
        position_ = end;
    }
    std::uint64_t tellp() override { return position_; }
    void seekp(std::uint64_t position) override { position_ = position; }

    std::vector<std::uint8_t> take() { return std::move(bytes_); }

private:
    std::vector<std::uint8_t> bytes_;
    std::size_t position_ = 0;
};

// Reads a file held in memory, so that the decoder takes bytes like the
// others; a read past the end throws, as OpenEXR expects of a stream.
class MemoryInput final : public Imf::IStream {
public:
    explicit MemoryInput(std::span<const std::uint8_t> bytes) : Imf::IStream("memory"), bytes_(bytes) {}

    bool read(char c[], int n) override {
        const auto count = static_cast<std::size_t>(n);
        if (n < 0 || position_ > bytes_.size() || bytes_.size() - position_ < count) {
            throw Iex::InputExc("the file ends early");
        }
        std::memcpy(c, bytes_.data() + position_, count);
        position_ += count;
        return position_ < bytes_.size();
    }
    std::uint64_t tellg() override { return position_; }
    void seekg(std::uint64_t position) override { position_ = position; }

private:
    std::span<const std::uint8_t> bytes_;
    std::uint64_t position_ = 0;
};

// Real files use tiles of 32 to 256 pixels.
constexpr int kMaxExrTileSide = 4096;

// OpenEXR decodes a block of lines (or a tile) of every channel at once, so
// a header with many channels or a long block asks for that much before any
// pixel is read; beyond this it is refused.
constexpr std::uint64_t kMaxExrBlockBytes = std::uint64_t{1} << 28;

std::uint64_t block_bytes(const Imf::Header& header, std::uint64_t width) {
    std::uint64_t pixel_bytes = 0;
    for (auto channel = header.channels().begin(); channel != header.channels().end(); ++channel) {
        pixel_bytes += channel.channel().type == Imf::HALF ? 2 : 4;
    }
    if (header.hasTileDescription()) {
        const Imf::TileDescription& tile = header.tileDescription();
        return pixel_bytes * std::max<std::uint64_t>(width, tile.xSize) * tile.ySize;
    }
    return pixel_bytes * width * exr_lines_per_chunk(header.compression());
}

// Rows are read a block at a time and appended, so the image grows only as
// the file's data turns out to be there: a small file claiming a large
// image fails before it takes the memory.
constexpr std::int64_t kValuesPerBlock = std::int64_t{1} << 20;

void read_rows(Imf::InputPart& exr, const Imath::Box2i& window, std::vector<float>& rgb) {
    const std::int64_t width = std::int64_t{window.max.x} - window.min.x + 1;
    const std::int64_t rows_per_block = std::max<std::int64_t>(1, kValuesPerBlock / (width * 3));
    std::vector<float> block;
    for (std::int64_t y = window.min.y; y <= window.max.y; y += rows_per_block) {
        const int last = static_cast<int>(std::min<std::int64_t>(y + rows_per_block - 1, window.max.y));
        const Imath::Box2i rows({window.min.x, static_cast<int>(y)}, {window.max.x, last});
        block.assign(static_cast<std::size_t>((last - y + 1) * width * 3), 0.0f);
        Imf::FrameBuffer frame;
        const char* const channels[] = {"R", "G", "B"};
        for (std::size_t c = 0; c < 3; ++c) {
            frame.insert(channels[c], Imf::Slice::Make(Imf::FLOAT, block.data() + c, rows, 3 * sizeof(float)));
        }
        exr.setFrameBuffer(frame);
        exr.readPixels(static_cast<int>(y), last);
        rgb.insert(rgb.end(), block.begin(), block.end());
    }
}

int exr_extent(std::uint64_t pixels) {
    if (pixels > INT_MAX) throw std::runtime_error("OpenEXR images are at most 2147483647 pixels wide and high");
    return static_cast<int>(pixels);
}

}  // namespace

std::vector<std::uint8_t> encode_exr(const Film& film, std::span<const float> colour, const ExrSettings& settings,
                                     bool aovs) {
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
            frame.insert(name, Imf::Slice(Imf::FLOAT, reinterpret_cast<char*>(const_cast<float*>(values.data() + c)),
                                          pixel_bytes, pixel_bytes * width_pixels));
            ++c;
        }
    };
    add_layer(colour, {"R", "G", "B"});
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

Image decode_exr(std::span<const std::uint8_t> file) {
    // OpenEXR sizes its buffers from the header: these bounds make it refuse
    // an absurd claim before allocating them.
    Imf::Header::setMaxImageSize(kMaxFileSide, kMaxFileSide);
    Imf::Header::setMaxTileSize(kMaxExrTileSide, kMaxExrTileSide);
    check_exr_headers(file);  // before OpenEXR sizes anything from them
    try {
        MemoryInput stream(file);
        // Headers first, without the buffers for the pixels; a damaged
        // offset table is refused rather than rebuilt by scanning the file.
        Imf::MultiPartInputFile parts(stream, Imf::globalThreadCount(), false);
        const Imf::Header& header = parts.header(0);
        for (const char* channel : {"R", "G", "B"}) {
            if (header.channels().findChannel(channel) == nullptr) {
                throw ImageError("an OpenEXR file without R, G and B channels");
            }
        }
        const Imath::Box2i window = header.dataWindow();
        const std::int64_t width = std::int64_t{window.max.x} - window.min.x + 1;
        const std::int64_t height = std::int64_t{window.max.y} - window.min.y + 1;
        if (width < 1 || height < 1 || width > kMaxFileSide || height > kMaxFileSide) {
            throw ImageError("not a readable OpenEXR file: its data window is " + std::to_string(width) + "x" +
                             std::to_string(height));
        }
        if (block_bytes(header, static_cast<std::uint64_t>(width)) > kMaxExrBlockBytes) {
            throw ImageError("not a readable OpenEXR file: a block of its lines or a tile needs more than " +
                             std::to_string(kMaxExrBlockBytes >> 20) + " MiB");
        }
        Imf::InputPart exr(parts, 0);
        Image image{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), Encoding::linear, {}};
        read_rows(exr, window, image.rgb);
        check_finite(image);
        return image;
    } catch (const ImageError&) {
        throw;
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception& e) {
        throw ImageError(std::string("not a readable OpenEXR file: ") + e.what());
    }
}

}  // namespace corvane::cli
