#include "formats/exr_format.hpp"

#include <IexBaseExc.h>
#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfInputPart.h>
#include <ImfMultiPartInputFile.h>
#include <ImfIO.h>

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

}  // namespace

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
