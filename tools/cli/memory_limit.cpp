#include "memory_limit.hpp"

#include "corvane/renderer.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

namespace corvane::cli {

namespace {

constexpr std::uint64_t kMiB = 1 << 20;

// The libraries' own state (zlib, the pool, the scene) and slack for what
// the allocator rounds up.
constexpr std::uint64_t kFixedOverhead = 8 * kMiB;

// Address space a pool thread reserves: its stack and guard.
constexpr std::uint64_t kPerThread = 8 * kMiB;

std::uint64_t page_size() { return static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE)); }

std::optional<std::uint64_t> read_number(const std::string& file) {
    std::ifstream in(file);
    std::string text;
    if (!(in >> text) || text.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;  // "max"
    try {
        return std::stoull(text);
    } catch (const std::out_of_range&) {
        return std::nullopt;
    }
}

std::uint64_t room(std::uint64_t limit, std::uint64_t used) { return limit > used ? limit - used : 0; }

void lower(MemoryLimit& limit, std::uint64_t bytes, const std::string& source) {
    if (bytes < limit.bytes) limit = {bytes, source};
}

void from_meminfo(MemoryLimit& limit, const std::string& root) {
    std::ifstream meminfo(root + "/proc/meminfo");
    std::string key, unit;
    std::uint64_t kib = 0;
    while (meminfo >> key >> kib) {
        std::getline(meminfo, unit);
        if (key == "MemAvailable:") return lower(limit, kib * 1024, "MemAvailable");
    }
    const auto pages = ::sysconf(_SC_AVPHYS_PAGES);
    if (pages > 0) lower(limit, static_cast<std::uint64_t>(pages) * page_size(), "free memory");
}

void from_address_space(MemoryLimit& limit, std::size_t workers, const std::string& root) {
    rlimit as{};
    if (::getrlimit(RLIMIT_AS, &as) != 0 || as.rlim_cur == RLIM_INFINITY) return;
    std::ifstream statm(root + "/proc/self/statm");
    std::uint64_t size_pages = 0;
    statm >> size_pages;
    const std::uint64_t used = size_pages * page_size() + workers * kPerThread;
    lower(limit, room(as.rlim_cur, used), "ulimit -v");
}

struct CgroupMount {
    std::string root;   // the part of the cgroup tree mounted there
    std::string point;  // where it is mounted
};

// The mount of the v2 tree (`v1_controller` empty) or of the v1 tree holding that controller.
std::optional<CgroupMount> find_mount(const std::string& root, const std::string& v1_controller) {
    std::ifstream mountinfo(root + "/proc/self/mountinfo");
    for (std::string line; std::getline(mountinfo, line);) {
        std::istringstream fields(line);
        std::string id, parent, device, tree, point, field;
        fields >> id >> parent >> device >> tree >> point;
        while (fields >> field && field != "-") {
        }
        std::string type, source, options;
        fields >> type >> source >> options;
        const bool wanted = v1_controller.empty()
                                ? type == "cgroup2"
                                : type == "cgroup" && ("," + options + ",").find("," + v1_controller + ",") !=
                                                          std::string::npos;
        if (wanted) return CgroupMount{tree, point};
    }
    return std::nullopt;
}

// Walks from the process's cgroup up to the top of the mounted tree.
void from_cgroup_tree(MemoryLimit& limit, const std::string& root, const CgroupMount& mount,
                      const std::string& cgroup, const char* limit_file, const char* usage_file) {
    std::string relative = cgroup;
    if (mount.root != "/" && relative.rfind(mount.root, 0) == 0) relative = relative.substr(mount.root.size());
    for (;;) {
        const std::string folder = root + mount.point + (relative == "/" ? "" : relative);
        const auto max = read_number(folder + "/" + limit_file);
        if (max) lower(limit, room(*max, read_number(folder + "/" + usage_file).value_or(0)),
                       std::string("cgroup ") + limit_file);
        if (relative.empty() || relative == "/") return;
        relative = relative.substr(0, relative.find_last_of('/'));
    }
}

void from_cgroups(MemoryLimit& limit, const std::string& root) {
    std::ifstream cgroups(root + "/proc/self/cgroup");
    for (std::string line; std::getline(cgroups, line);) {
        const auto first = line.find(':');
        const auto second = line.find(':', first + 1);
        if (first == std::string::npos || second == std::string::npos) continue;
        const std::string controllers = "," + line.substr(first + 1, second - first - 1) + ",";
        const std::string path = line.substr(second + 1);
        if (line.compare(0, first, "0") == 0 && controllers == ",,") {
            if (const auto mount = find_mount(root, "")) {
                from_cgroup_tree(limit, root, *mount, path, "memory.max", "memory.current");
            }
        } else if (controllers.find(",memory,") != std::string::npos) {
            if (const auto mount = find_mount(root, "memory")) {
                from_cgroup_tree(limit, root, *mount, path, "memory.limit_in_bytes", "memory.usage_in_bytes");
            }
        }
    }
}

std::string mib(std::uint64_t bytes) { return std::to_string((bytes + kMiB - 1) / kMiB); }

std::string size_text(const RenderOptions& o) { return std::to_string(o.width) + "x" + std::to_string(o.height); }

}  // namespace

MemoryLimit memory_limit(std::size_t workers, const std::string& root) {
    MemoryLimit limit;
    from_meminfo(limit, root);
    from_address_space(limit, workers, root);
    from_cgroups(limit, root);
    return limit;
}

std::uint64_t peak_memory(std::uint32_t width, std::uint32_t height, Format format, bool aovs, bool denoise) {
    const std::uint64_t pixels = std::uint64_t{width} * height;
    // The denoiser's inputs (13 floats a pixel) and its planes (24 floats)
    // are freed before the file is made, but held beside the sums.
    const std::uint64_t sums = pixels * Film::kBytesPerPixel + (denoise ? pixels * 4 * (13 + 24) : 0);
    const std::uint64_t frame = pixels * 4;
    switch (format) {
    case Format::rgba: return kFixedOverhead + sums + frame;
    case Format::pfm: return kFixedOverhead + sums + pixels * 12 + pixels * 12;  // the float average, the file
    case Format::exr: {
        // The float average (and the feature layers), and the file in
        // memory, which grows by doubling and may stay as large as the
        // floats where ZIP gains nothing.
        const std::uint64_t floats = pixels * 4 * (aovs ? 13 : 3);
        const std::uint64_t file = floats + std::uint64_t{height} * 16 + 65536;
        return kFixedOverhead + sums + floats + 2 * file;
    }
    case Format::png: break;
    }
    // The file, at worst stored uncompressed: a filter byte per row, then
    // block, chunk and stream headers. The encoder's buffer grows by doubling
    // and is then copied out, while the frame is still held.
    const std::uint64_t raw = std::uint64_t{height} * (1 + std::uint64_t{width} * 4);
    const std::uint64_t file = raw + raw / 1024 + 4096;
    return kFixedOverhead + sums + frame + 2 * file + file;
}

// The format's peak, or more when a checkpoint is loaded or saved: that
// holds a second copy of the sums beside the renderer's.
std::uint64_t render_peak(const RenderOptions& o) {
    const std::uint64_t peak = peak_memory(o.width, o.height, *o.format, o.aovs, o.denoise);
    if (o.checkpoint.empty()) return peak;
    return std::max(peak, std::uint64_t{o.width} * o.height * 2 * Film::kBytesPerPixel);
}

void check_memory(const RenderOptions& o, const MemoryLimit& limit) {
    const std::uint64_t needed = render_peak(o);
    if (needed <= limit.bytes) return;
    throw UsageError("--width/--height: a " + size_text(o) + " " + format_name(*o.format) + " image needs " +
                     mib(needed) + " MiB, but only " + std::to_string(limit.bytes / kMiB) + " MiB is available (" +
                     limit.source + ")");
}

void check_scene_memory(const RenderOptions& o, const Scene& scene, const MemoryLimit& limit) {
    const std::uint64_t needed = render_peak(o) + scene_build_memory(scene);
    if (needed <= limit.bytes) return;
    throw UsageError(o.scene + ": this scene and a " + size_text(o) + " image need " + mib(needed) + " MiB, but only " +
                     std::to_string(limit.bytes / kMiB) + " MiB is available (" + limit.source + ")");
}

std::string out_of_memory_message(const RenderOptions& o, const MemoryLimit& limit) {
    std::string detail = "an allocation failed; it needs about " + mib(render_peak(o)) +
                         " MiB";
    if (limit.bytes != UINT64_MAX) detail += " of the " + mib(limit.bytes) + " MiB that " + limit.source + " allows";
    return "not enough memory for a " + size_text(o) + " image (" + detail + ")";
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
