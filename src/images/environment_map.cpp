#include "images/environment_map.hpp"

#include <stb/stb_image.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "libm/atan2f_port.hpp"
#include "libm/libm_functions.hpp"
#include "scene_io/image_files.hpp"
#include "scene_io/model_mesh.hpp"  // one_line

#ifdef CORVANE_HAVE_OPENEXR
#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfIO.h>
#include <ImfInputFile.h>
#include <ImfTileDescription.h>
#include <ImfVersion.h>
#endif

namespace corvane {

namespace {

constexpr float kPi = 0x1.921fb6p+1f;
constexpr float kTwoPi = 0x1.921fb6p+2f;
constexpr float kInvPi = 0x1.45f306p-2f;
constexpr float kInvTwoPi = 0x1.45f306p-3f;
constexpr float kTwoPiSquared = 0x1.3bd3ccp+4f;  // the (u, v) square's Jacobian to the sphere is 2 pi^2 sin(theta)
constexpr float kBelowOne = 0x1.fffffep-1f;
constexpr float kMaxFloat = 3.4028235e38f;

// t in [0, 1] to a cell of n, the last cell taking t = 1; NaN gives 0.
std::uint32_t cell(float t, std::uint32_t n) {
    const float s = t * static_cast<float>(n);
    if (!(s >= 0.0f)) return 0;
    if (s >= static_cast<float>(n)) return n - 1;
    const auto i = static_cast<std::uint32_t>(s);
    return i < n ? i : n - 1;  // n above 2^24 is not exact as a float
}

// A random number clamped into [0, 1).
float unit_interval(float r) {
    if (!(r > 0.0f)) return 0.0f;
    return r < 1.0f ? r : kBelowOne;
}

// The bin of a cumulative distribution cdf[0..n] (0 to 1) that r falls in:
// the first i with cdf[i + 1] > r, which never is a bin of zero width. By
// comparisons alone, and r's place within the bin, in [0, 1).
std::uint32_t find_bin(const float* cdf, std::uint32_t n, float r, float& offset) {
    std::uint32_t lo = 0;
    std::uint32_t hi = n - 1;
    while (lo < hi) {
        const std::uint32_t mid = lo + (hi - lo) / 2;
        if (cdf[mid + 1] > r) {
            hi = mid;
        } else {
            lo = mid + 1;
        }
    }
    const float f = (r - cdf[lo]) / (cdf[lo + 1] - cdf[lo]);
    offset = f < 1.0f ? f : kBelowOne;
    return lo;
}

// Partial sums of w[0..n) as a distribution from 0 to 1, summed in double in
// index order. A zero sum gives the uniform distribution.
void fill_cdf(const double* w, std::uint32_t n, double total, float* cdf) {
    double sum = 0.0;
    cdf[0] = 0.0f;
    for (std::uint32_t i = 1; i < n; ++i) {
        sum += w[i - 1];
        cdf[i] = total > 0.0 ? static_cast<float>(sum / total)
                             : static_cast<float>(static_cast<double>(i) / static_cast<double>(n));
    }
    cdf[n] = 1.0f;
}

}  // namespace

EnvironmentMap::EnvironmentMap(std::uint32_t width, std::uint32_t height, std::vector<Vec3> texels, float scale,
                               float rotation)
    : width_(width), height_(height), texels_(std::move(texels)), scale_(scale), rotation_(rotation) {
    const std::uint64_t count = std::uint64_t{width} * height;
    if (count == 0 || count > kMaxTexels) {
        throw std::invalid_argument("environment map: " + std::to_string(width) + "x" + std::to_string(height) +
                                    " texels (1 to " + std::to_string(kMaxTexels) + ")");
    }
    if (texels_.size() != count) {
        throw std::invalid_argument("environment map: " + std::to_string(texels_.size()) + " texels for " +
                                    std::to_string(width) + "x" + std::to_string(height));
    }
    if (!(scale >= 0.0f && scale <= kMaxFloat)) {
        throw std::invalid_argument("environment map: the scale must be a finite number of at least 0");
    }
    if (!(std::fabs(rotation) <= kMaxFloat)) {
        throw std::invalid_argument("environment map: the rotation must be a finite number");
    }
    const SinCos rot = libm_sincosf(rotation);
    rotation_sin_ = rot.sin;
    rotation_cos_ = rot.cos;

    // Each texel weighs its luminance times sin(theta) at its row's centre,
    // the share of the sphere its row covers.
    row_cdf_.resize(std::size_t{height} + 1);
    column_cdf_.resize((std::size_t{width} + 1) * height);
    std::vector<double> row_sums(height);
    std::vector<double> weights(width);
    double total = 0.0;
    for (std::uint32_t row = 0; row < height; ++row) {
        const float theta = (static_cast<float>(row) + 0.5f) / static_cast<float>(height) * kPi;
        const float sin_theta = libm_sincosf(theta).sin;
        double row_sum = 0.0;
        for (std::uint32_t column = 0; column < width; ++column) {
            const Vec3 c = texels_[std::size_t{row} * width + column];
            const float luminance = (0.2126f * c.x + 0.7152f * c.y) + 0.0722f * c.z;
            const bool usable = luminance > 0.0f && luminance <= kMaxFloat;
            weights[column] = usable ? static_cast<double>(luminance * sin_theta) : 0.0;
            row_sum += weights[column];
        }
        fill_cdf(weights.data(), width, row_sum, &column_cdf_[std::size_t{row} * (width + 1)]);
        row_sums[row] = row_sum;
        total += row_sum;
    }
    fill_cdf(row_sums.data(), height, total, row_cdf_.data());
    has_light_ = total > 0.0;
}

EnvironmentMap::Texel EnvironmentMap::locate(Vec3 dir) const {
    // Into the map's own frame: the rotation's inverse.
    const float x = rotation_cos_ * dir.x - rotation_sin_ * dir.z;
    const float y = dir.y;
    const float z = rotation_sin_ * dir.x + rotation_cos_ * dir.z;
    const float sin_theta = std::sqrt(x * x + z * z);
    const float u = portable_atan2f(x, -z) * kInvTwoPi + 0.5f;
    const float v = portable_atan2f(sin_theta, y) * kInvPi;
    return {cell(u, width_), cell(v, height_), sin_theta};
}

float EnvironmentMap::pdf_of(Texel t) const {
    if (!has_light_ || !(t.sin_theta > 0.0f)) return 0.0f;
    const float* columns = &column_cdf_[std::size_t{t.row} * (width_ + 1)];
    const float p_row = row_cdf_[t.row + 1] - row_cdf_[t.row];
    const float p_column = columns[t.column + 1] - columns[t.column];
    // Density over the unit square, then per solid angle.
    const float density = (p_row * p_column) * static_cast<float>(std::uint64_t{width_} * height_);
    return density / (kTwoPiSquared * t.sin_theta);
}

Vec3 EnvironmentMap::radiance(Vec3 dir) const {
    const Texel t = locate(dir);
    return texels_[std::size_t{t.row} * width_ + t.column] * scale_;
}

float EnvironmentMap::pdf(Vec3 dir) const { return pdf_of(locate(dir)); }

EnvironmentSample EnvironmentMap::sample(float r1, float r2) const {
    if (!has_light_) return {v3(0.0f, 1.0f, 0.0f), {}, 0.0f};
    float dv = 0.0f;
    float du = 0.0f;
    const std::uint32_t row = find_bin(row_cdf_.data(), height_, unit_interval(r1), dv);
    const float* columns = &column_cdf_[std::size_t{row} * (width_ + 1)];
    const std::uint32_t column = find_bin(columns, width_, unit_interval(r2), du);
    const float u = (static_cast<float>(column) + du) / static_cast<float>(width_);
    const float v = (static_cast<float>(row) + dv) / static_cast<float>(height_);
    const SinCos theta = libm_sincosf(v * kPi);
    const SinCos phi = libm_sincosf(u * kTwoPi - kPi);
    const float x = theta.sin * phi.sin;
    const float y = theta.cos;
    const float z = -(theta.sin * phi.cos);
    const Vec3 dir = v3(rotation_cos_ * x + rotation_sin_ * z, y, rotation_cos_ * z - rotation_sin_ * x);
    // The texel the direction lands in speaks for it, even where rounding
    // moved it across the edge of the one drawn.
    const Texel t = locate(dir);
    return {dir, texels_[std::size_t{t.row} * width_ + t.column] * scale_, pdf_of(t)};
}

namespace {

struct StbFree {
    void operator()(void* p) const { stbi_image_free(p); }
};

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
            if (c >= 0.0f && c <= kMaxFloat) continue;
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
    std::size_t at = 0;
    const auto next_line = [&] {
        const std::size_t start = at;
        while (at < bytes.size() && bytes[at] != '\n') ++at;
        const std::size_t length = at - start;
        if (at < bytes.size()) ++at;
        return length;
    };
    next_line();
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
    const std::uint64_t flat_bytes = std::uint64_t{4} * width * height;
    const bool plain = width < 8 || width >= 32768;
    if (plain || (start + 4 <= b.size() && (b[start] != 2 || b[start + 1] != 2 || (b[start + 2] & 0x80) != 0))) {
        if (b.size() - std::min(start, b.size()) < flat_bytes) throw truncated();
        return;
    }
    std::size_t at = start;
    for (std::uint32_t row = 0; row < height; ++row) {
        if (at + 4 > b.size()) throw truncated();
        if (b[at] != 2 || b[at + 1] != 2 || (std::uint32_t{b[at + 2]} << 8 | b[at + 3]) != width) throw damaged(row);
        at += 4;
        for (int channel = 0; channel < 4; ++channel) {
            for (std::uint32_t column = 0; column < width;) {
                if (at >= b.size()) throw truncated();
                const std::uint32_t count = b[at++];
                const std::uint32_t texels = count > 128 ? count - 128 : count;
                const std::size_t bytes = count > 128 ? 1 : count;
                if (texels == 0 || texels > width - column) throw damaged(row);
                if (bytes > b.size() - at) throw truncated();
                at += bytes;
                column += texels;
            }
        }
    }
}

EnvironmentMap decode_hdr(const std::vector<unsigned char>& bytes, float scale, float rotation,
                          const std::string& name) {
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
    if (!stbi_info_from_memory(bytes.data(), size, &w, &h, &channels)) throw not_decoded();
    image_files::check_size(static_cast<std::uint64_t>(w), static_cast<std::uint64_t>(h), name);
    check_hdr_rows(bytes, static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h), name);
    // For HDR input stbi_loadf only scales each 8-bit mantissa by a power of
    // two: exact, with no gamma applied.
    const int info_w = w;
    const int info_h = h;
    std::unique_ptr<float, StbFree> pixels(stbi_loadf_from_memory(bytes.data(), size, &w, &h, &channels, 3));
    if (!pixels) throw not_decoded();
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
    explicit MemoryStream(const std::vector<unsigned char>& bytes) : Imf::IStream("memory"), bytes_(bytes) {}

    // A seek may go anywhere the file's offsets say; a read is checked
    // against what the file holds.
    bool read(char c[], int n) override {
        if (n < 0 || position_ > bytes_.size() || static_cast<std::uint64_t>(n) > bytes_.size() - position_) {
            throw std::runtime_error("the file ends early");
        }
        std::memcpy(c, bytes_.data() + position_, static_cast<std::size_t>(n));
        position_ += static_cast<std::uint64_t>(n);
        return position_ < bytes_.size();
    }
    std::uint64_t tellg() override { return position_; }
    void seekg(std::uint64_t position) override { position_ = position; }

private:
    const std::vector<unsigned char>& bytes_;
    std::uint64_t position_ = 0;
};

std::uint64_t lines_per_chunk(Imf::Compression compression) {
    switch (compression) {
    case Imf::NO_COMPRESSION:
    case Imf::RLE_COMPRESSION:
    case Imf::ZIPS_COMPRESSION: return 1;
    case Imf::ZIP_COMPRESSION:
    case Imf::PXR24_COMPRESSION: return 16;
    case Imf::PIZ_COMPRESSION:
    case Imf::B44_COMPRESSION:
    case Imf::B44A_COMPRESSION:
    case Imf::DWAA_COMPRESSION: return 32;
    default: return 256;
    }
}

// The header alone, read before OpenEXR opens the file: it sizes its table
// of chunk offsets by the data window before reading a pixel, so a few
// bytes could ask for gigabytes. Each chunk has an 8-byte entry in that
// table, so a file holds at most a chunk per 8 bytes.
void check_exr_header(const std::vector<unsigned char>& bytes, const std::string& name) {
    MemoryStream stream(bytes);
    unsigned char start[8];
    stream.read(reinterpret_cast<char*>(start), 8);
    int version = static_cast<int>(start[4] | start[5] << 8 | start[6] << 16 | static_cast<unsigned>(start[7]) << 24);
    if (Imf::getVersion(version) != Imf::EXR_VERSION || !Imf::supportsFlags(Imf::getFlags(version))) {
        throw std::runtime_error("the file's version is not one this reader knows");
    }
    Imf::Header header;
    header.readFrom(stream, version);
    const Imath::Box2i window = header.dataWindow();
    const std::int64_t w = std::int64_t{window.max.x} - window.min.x + 1;
    const std::int64_t h = std::int64_t{window.max.y} - window.min.y + 1;
    image_files::check_size(static_cast<std::uint64_t>(std::max<std::int64_t>(w, 0)),
                            static_cast<std::uint64_t>(std::max<std::int64_t>(h, 0)), name);
    const auto rounded_up = [](std::uint64_t n, std::uint64_t d) { return (n + d - 1) / d; };
    std::uint64_t chunks = rounded_up(static_cast<std::uint64_t>(h), lines_per_chunk(header.compression()));
    if (header.hasTileDescription()) {
        const Imf::TileDescription& tile = header.tileDescription();
        if (tile.xSize == 0 || tile.ySize == 0) throw std::runtime_error(name + ": its tiles are empty");
        chunks = rounded_up(static_cast<std::uint64_t>(w), tile.xSize) * rounded_up(static_cast<std::uint64_t>(h), tile.ySize);
    }
    if (chunks > bytes.size() / 8) {
        throw std::runtime_error(name + ": truncated OpenEXR (" + std::to_string(bytes.size()) +
                                 " bytes cannot hold the " + std::to_string(chunks) + " chunks of its " +
                                 std::to_string(w) + "x" + std::to_string(h) + " image)");
    }
}

EnvironmentMap decode_exr(const std::vector<unsigned char>& bytes, float scale, float rotation,
                          const std::string& name) {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<Vec3> texels;
    try {
        check_exr_header(bytes, name);
        MemoryStream stream(bytes);
        Imf::InputFile file(stream);
        const Imath::Box2i window = file.header().dataWindow();
        const std::int64_t w = std::int64_t{window.max.x} - window.min.x + 1;
        const std::int64_t h = std::int64_t{window.max.y} - window.min.y + 1;
        image_files::check_size(static_cast<std::uint64_t>(std::max<std::int64_t>(w, 0)),
                                static_cast<std::uint64_t>(std::max<std::int64_t>(h, 0)), name);
        const Imf::ChannelList& channels = file.header().channels();
        const bool rgb = channels.findChannel("R") != nullptr && channels.findChannel("G") != nullptr &&
                         channels.findChannel("B") != nullptr;
        if (!rgb && channels.findChannel("Y") == nullptr) {
            throw std::runtime_error(name + ": has no R, G, B or Y channels");
        }
        width = static_cast<std::uint32_t>(w);
        height = static_cast<std::uint32_t>(h);
        texels.resize(std::size_t{width} * height);
        static_assert(sizeof(Vec3) == 3 * sizeof(float));
        char* base = reinterpret_cast<char*>(texels.data());
        Imf::FrameBuffer frame;
        const char* const names[3] = {"R", "G", "B"};
        for (std::size_t c = 0; c < (rgb ? 3 : 1); ++c) {
            // Half channels arrive widened to float, exactly.
            frame.insert(rgb ? names[c] : "Y", Imf::Slice::Make(Imf::FLOAT, base + c * sizeof(float), window,
                                                                sizeof(Vec3), sizeof(Vec3) * width));
        }
        file.setFrameBuffer(frame);
        file.readPixels(window.min.y, window.max.y);
        if (!rgb) {
            for (Vec3& t : texels) t.y = t.z = t.x;
        }
    } catch (const std::runtime_error& e) {
        const std::string what = e.what();
        if (what.rfind(name + ": ", 0) == 0) throw;  // a message of ours, complete
        throw std::runtime_error(name + ": does not decode as OpenEXR (" + one_line(what) + ")");
    } catch (const std::exception& e) {
        throw std::runtime_error(name + ": does not decode as OpenEXR (" + one_line(e.what()) + ")");
    }
    return checked_map(width, height, std::move(texels), scale, rotation, name);
}

#endif

}  // namespace

EnvironmentMap load_environment_map(const std::filesystem::path& path, float scale, float rotation,
                                    const std::string& name_for_messages, const FileSource& files) {
    const std::string& name = name_for_messages;
    const std::vector<unsigned char> bytes = image_files::read_bytes(files, path, name);
    if (bytes.empty()) throw std::runtime_error(name + ": the file is empty");
    static constexpr unsigned char exr_magic[4] = {0x76, 0x2f, 0x31, 0x01};
    if (bytes.size() >= 4 && std::memcmp(bytes.data(), exr_magic, 4) == 0) {
#ifdef CORVANE_HAVE_OPENEXR
        return decode_exr(bytes, scale, rotation, name);
#else
        throw std::runtime_error(name + ": is an OpenEXR image, which this build cannot read; use Radiance .hdr");
#endif
    }
    if (!stbi_is_hdr_from_memory(bytes.data(), static_cast<int>(std::min<std::size_t>(bytes.size(), INT_MAX)))) {
        throw std::runtime_error(name + ": is neither a Radiance HDR nor an OpenEXR image");
    }
    return decode_hdr(bytes, scale, rotation, name);
}

}  // namespace corvane
