#include "hostkit/memory_limit.hpp"

#include <algorithm>
#include <thread>

#include "corvane/renderer.hpp"

namespace corvane::cli {

std::uint64_t host_memory(std::uint32_t width, std::uint32_t height, Format format, bool aovs, bool denoise) {
    const std::uint64_t pixels = std::uint64_t{width} * height;
    // The denoiser's inputs (13 floats a pixel) and its planes (24 floats)
    // are freed before the file is made, but held beside the sums.
    const std::uint64_t denoiser = denoise ? pixels * 4 * (13 + 24) : 0;
    const std::uint64_t frame = pixels * 4;
    switch (format) {
    case Format::rgba: return denoiser + frame;
    case Format::pfm: return denoiser + pixels * 12 + pixels * 12;  // the float average, the file
    case Format::exr: {
        // The float average (and the feature layers), and the file in
        // memory, which grows by doubling and may stay as large as the
        // floats where ZIP gains nothing.
        const std::uint64_t floats = pixels * 4 * (aovs ? 13 : 3);
        const std::uint64_t file = floats + std::uint64_t{height} * 16 + 65536;
        return denoiser + floats + 2 * file;
    }
    case Format::png: break;
    }
    // The file, at worst stored uncompressed: a filter byte per row, then
    // block, chunk and stream headers. The encoder's buffer grows by doubling
    // and is then copied out, while the frame is still held.
    const std::uint64_t raw = std::uint64_t{height} * (1 + std::uint64_t{width} * 4);
    const std::uint64_t file = raw + raw / 1024 + 4096;
    return denoiser + frame + 2 * file + file;
}

std::uint64_t peak_memory(std::uint32_t width, std::uint32_t height, Format format, bool aovs, bool denoise) {
    return render_memory({width, height, host_memory(width, height, format, aovs, denoise), ""});
}

RenderMemory render_memory_of(const RenderOptions& o) {
    RenderMemory r{o.width, o.height, host_memory(o.width, o.height, *o.format, o.aovs, o.denoise),
                   format_name(*o.format), o.keeps_features()};
    // Loading or saving a checkpoint holds a second copy of the sums beside the film's.
    if (!o.checkpoint.empty()) {
        r.host_bytes = std::max(r.host_bytes, std::uint64_t{o.width} * o.height * Film::kBytesPerPixel);
    }
    return r;
}

RenderMemory render_memory_of(const RenderOptions& o, const Scene& scene) {
    RenderMemory r = render_memory_of(o);
    r.host_bytes += mesh_memory(scene);  // the scene as read, kept beside the renderer's copy
    return r;
}

void check_memory(const RenderOptions& o, const MemoryLimit& limit) {
    const std::string refusal = memory_refusal(render_memory_of(o), nullptr, limit);
    if (!refusal.empty()) throw UsageError("--width/--height: " + refusal);
}

void check_scene_memory(const RenderOptions& o, const Scene& scene, const MemoryLimit& limit) {
    const std::string refusal = memory_refusal(render_memory_of(o, scene), &scene, limit);
    if (!refusal.empty()) throw UsageError(refusal);
}

std::string out_of_memory_message(const RenderOptions& o, const Scene& scene, const MemoryLimit& limit) {
    return corvane::out_of_memory_message(render_memory_of(o, scene), &scene, limit);
}

MemoryLimit memory_limit_for(const RenderOptions& o) {
    const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
    return memory_limit(std::min<std::size_t>(o.threads.value_or(cores), cores));
}

void check_render_options(RenderOptions& o, const MemoryLimit& limit) {
    finish_render_options(o);
    check_memory(o, limit);
}

}  // namespace corvane::cli
