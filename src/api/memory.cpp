/*
 * Estimates the bytes a render needs, finds the tightest limit the process runs under, and words
 * the messages that set one against the other. memory_limit hands one MemoryLimit by reference to
 * the meminfo, address-space and cgroup readers in turn; they change it only through `lower`, so
 * its source always names the smallest figure found. render_memory adds fixed overhead, film and
 * host bytes, plus the scene's arrays and images when a scene is given. UINT64_MAX stands for "no
 * limit known" in a limit and for "too large to count" in a saturated sum.
 */
#include "corvane/memory.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <cstddef>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>

#include "corvane/renderer.hpp"
#include "images/environment_map.hpp"
#include "images/texture.hpp"
#include "integrator/scene_build_memory.hpp"

namespace corvane {

namespace {

constexpr std::uint64_t kMiB = 1 << 20;

// The libraries' own state (zlib, the pool, the scene) and slack for what
// the allocator rounds up.
constexpr std::uint64_t kFixedOverhead = 8 * kMiB;

// Address space a pool thread reserves: its stack and guard.
constexpr std::uint64_t kPerThread = 8 * kMiB;

// Asked of the system because statm and _SC_AVPHYS_PAGES count in pages, whose size differs
// between machines.
std::uint64_t page_size() { return static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE)); }

// Gives the first word of `file` as a number, or nothing if the file is missing, empty or not a
// plain number. Callers read nothing as "no limit here" for a limit file and as 0 for a usage
// file.
std::optional<std::uint64_t> read_number(const std::string& file) {
    std::ifstream in(file);
    std::string text;
    // The digit test comes before stoull, which would otherwise accept "-1" and wrap it, or stop
    // quietly after the 12 of "12x".
    if (!(in >> text) || text.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;  // "max"
    try {
        return std::stoull(text);
    } catch (const std::out_of_range&) {
        // A number beyond 64 bits cannot bind, so it counts as no limit.
        return std::nullopt;
    }
}

// Stops at 0, since the unsigned difference would wrap: a limit of 100 with 130 used leaves 0, not
// almost 2^64.
std::uint64_t room(std::uint64_t limit, std::uint64_t used) { return limit > used ? limit - used : 0; }

void lower(MemoryLimit& limit, std::uint64_t bytes, const std::string& source) {
    // Strictly less, so on a tie the source read first keeps its name.
    if (bytes < limit.bytes) limit = {bytes, source};
}

void from_meminfo(MemoryLimit& limit, const std::string& root) {
    std::ifstream meminfo(root + "/proc/meminfo");
    std::string key, unit;
    std::uint64_t kib = 0;
    // Each line is a key, a number and perhaps a unit. The getline below takes the rest of the
    // line, so that the next read starts at a key.
    while (meminfo >> key >> kib) {
        std::getline(meminfo, unit);
        if (key == "MemAvailable:") return lower(limit, kib * 1024, "MemAvailable");
    }
    // Reached only when meminfo gave no MemAvailable. sysconf returns -1 where it cannot tell,
    // hence the test for a positive count.
    const auto pages = ::sysconf(_SC_AVPHYS_PAGES);
    if (pages > 0) lower(limit, static_cast<std::uint64_t>(pages) * page_size(), "free memory");
}

// Counts what is mapped now plus a reservation for each worker. With a limit of 1024 MiB, 200 MiB
// mapped and 8 workers, 1024 - 200 - 64 = 760 MiB remain.
void from_address_space(MemoryLimit& limit, std::size_t workers, const std::string& root) {
    rlimit as{};
    if (::getrlimit(RLIMIT_AS, &as) != 0 || as.rlim_cur == RLIM_INFINITY) return;
    std::ifstream statm(root + "/proc/self/statm");
    std::uint64_t size_pages = 0;
    // The first field is the total mapped size in pages. If the file cannot be read it stays 0 and
    // only the workers' share is taken off.
    statm >> size_pages;
    const std::uint64_t used = size_pages * page_size() + workers * kPerThread;
    lower(limit, room(as.rlim_cur, used), "ulimit -v");
}

// Both paths are needed to turn a cgroup's name into a folder: `root` is cut from the front of the
// name, and `point` is put in its place.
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
        // The mount options and a varying number of optional fields come first; a lone "-" ends
        // them, and the type, source and super options follow.
        while (fields >> field && field != "-") {
        }
        std::string type, source, options;
        fields >> type >> source >> options;
        // A v1 mount names its controllers among its options. The added commas make the match
        // whole-word: "rw,memory" becomes ",rw,memory,", which holds ",memory,". The first mount
        // that fits is taken.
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
    // With a mount root of "/box" the cgroup "/box/job" becomes "/job", as the mount point already
    // stands for "/box".
    if (mount.root != "/" && relative.rfind(mount.root, 0) == 0) relative = relative.substr(mount.root.size());
    // A limit on any ancestor also binds this process, so every level is read. "/a/b" tries the
    // folders for "/a/b", "/a" and then the mount point itself.
    for (;;) {
        const std::string folder = root + mount.point + (relative == "/" ? "" : relative);
        const auto max = read_number(folder + "/" + limit_file);
        // The room at a level is its own limit less its own usage, which includes that of other
        // processes in the same group.
        if (max) lower(limit, room(*max, read_number(folder + "/" + usage_file).value_or(0)),
                       std::string("cgroup ") + limit_file);
        if (relative.empty() || relative == "/") return;
        relative = relative.substr(0, relative.find_last_of('/'));
    }
}

// Each line is "id:controllers:path". On a system with both v1 and v2 trees both branches can run,
// and the smaller room stays.
void from_cgroups(MemoryLimit& limit, const std::string& root) {
    std::ifstream cgroups(root + "/proc/self/cgroup");
    for (std::string line; std::getline(cgroups, line);) {
        const auto first = line.find(':');
        const auto second = line.find(':', first + 1);
        // Only the first two colons separate fields, so a path may hold colons of its own. Lines
        // with fewer are skipped.
        if (first == std::string::npos || second == std::string::npos) continue;
        // Built by appends: GCC 12 warns falsely (-Wrestrict) on "," + substr + ",".
        std::string controllers = ",";
        controllers.append(line, first + 1, second - first - 1).append(",");
        const std::string path = line.substr(second + 1);
        // The v2 entry is the line "0::/path", whose empty controller list has become ",,". A v1
        // list such as "cpu,memory" becomes ",cpu,memory,".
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

// Sticks at UINT64_MAX instead of wrapping, so that an absurd size compares as too large rather
// than as small.
std::uint64_t saturated_sum(std::uint64_t a, std::uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

std::uint64_t saturated_product(std::uint64_t a, std::uint64_t b) {
    // The test on `a` guards the division. Two sides of 2^33 would give 2^66, so the result is
    // UINT64_MAX.
    return a != 0 && b > UINT64_MAX / a ? UINT64_MAX : a * b;
}

// Decoded images, each counted once however many materials share it.
std::uint64_t image_memory(const Scene& scene) {
    std::set<const Texture*> seen;
    std::uint64_t bytes = 0;
    const auto count = [&](const SharedImage<Texture>& texture) {
        // Images are told apart by address. insert reports false for one already seen, and an
        // empty slot adds nothing.
        if (!texture || !seen.insert(texture.get()).second) return;
        bytes += texture->texels.size() * sizeof(Vec3) + texture->alpha.size() * sizeof(float);
    };
    for (const Object& object : scene.objects) {
        if (const auto* diffuse = std::get_if<Diffuse>(&object.material)) count(diffuse->texture);
        if (const auto* pbr = std::get_if<Pbr>(&object.material)) {
            for (const MaterialTexture* t : pbr->textures()) {
                count(t->image);
            }
        }
    }
    // A map's texels and its sampling tables (a float per texel and row).
    if (scene.environment) {
        const EnvironmentMap& map = *scene.environment;
        bytes += map.texels().size() * (sizeof(Vec3) + sizeof(float)) + std::uint64_t{map.height()} * sizeof(float);
    }
    return bytes;
}

// The address space the process has reached at most (VmPeak), 0 where the
// system does not say.
std::uint64_t peak_address_space() {
    // Read word by word: a word that is not the key is passed over, and a number is read only
    // right after "VmPeak:". The figure is in KiB.
    std::ifstream status("/proc/self/status");
    for (std::string key; status >> key;) {
        std::uint64_t kib = 0;
        if (key == "VmPeak:" && status >> kib) return kib * 1024;
    }
    return 0;
}

std::string size_text(const RenderMemory& r) { return std::to_string(r.width) + "x" + std::to_string(r.height); }

}  // namespace

// The scene value's own arrays: its meshes' vertices and triangles.
std::uint64_t mesh_memory(const Scene& scene) {
    std::uint64_t bytes = 0;
    for (const Object& object : scene.objects) {
        if (const auto* mesh = std::get_if<Mesh>(&object.shape)) {
            // Counts elements in use, not spare capacity. sizeof does not evaluate its operand, so
            // uvs[0] is fine on an empty vector.
            bytes += mesh->positions.size() * sizeof(Vec3) + mesh->normals.size() * sizeof(Vec3) +
                     mesh->uvs.size() * sizeof(mesh->uvs[0]) + mesh->triangles.size() * sizeof(mesh->triangles[0]) +
                     mesh->uvs1.size() * sizeof(mesh->uvs1[0]) + mesh->tangents.size() * sizeof(mesh->tangents[0]) +
                     mesh->colors.size() * sizeof(Vec3);
        }
    }
    return bytes;
}

std::string mib_needed(std::uint64_t bytes) {
    // Rounds up where mib_available rounds down, so a refusal never shows two equal figures: 5 MiB
    // and one byte needed prints 6, while 5.9 MiB available prints 5.
    return std::to_string(bytes / kMiB + (bytes % kMiB != 0 ? 1 : 0));
}

std::string mib_available(std::uint64_t bytes) { return std::to_string(bytes / kMiB); }

MemoryLimit memory_limit(std::size_t workers, const std::string& root) {
    // The order of the three calls matters only for ties. `root` prefixes the files they read;
    // sysconf and getrlimit still ask the running system.
    MemoryLimit limit;
    from_meminfo(limit, root);
    from_address_space(limit, workers, root);
    from_cgroups(limit, root);
    return limit;
}

std::uint64_t render_memory(const RenderMemory& r, const Scene* scene) {
    // Saturates from the first step on, so an impossible width and height reach the comparison
    // with the limit as UINT64_MAX.
    const std::uint64_t pixels = saturated_product(r.width, r.height);
    const std::uint64_t film = saturated_product(pixels, Film::bytes_per_pixel(r.features));
    std::uint64_t bytes = saturated_sum(saturated_sum(kFixedOverhead, film), r.host_bytes);
    if (scene != nullptr) {
        // The renderer's own copy of the scene (the host may hold another:
        // its host_bytes), what it builds from it, and the decoded images.
        bytes = saturated_sum(bytes, mesh_memory(*scene) + scene_build_memory(*scene) + image_memory(*scene));
    }
    return bytes;
}

// An empty string means the render may go ahead; otherwise the text says what is needed, what is
// available and which limit binds.
std::string memory_refusal(const RenderMemory& r, const Scene* scene, const MemoryLimit& limit) {
    // A size of no pixels or one whose film cannot be sized is the film's
    // to refuse, with its own message.
    constexpr std::uint64_t kMostPixels = static_cast<std::uint64_t>(PTRDIFF_MAX) / sizeof(FeatureSums);
    // The zero tests must come first, as the division needs a non-zero width. Dividing also avoids
    // forming width * height, which could overflow.
    if (r.width == 0 || r.height == 0 || r.height > kMostPixels / r.width) return {};
    const std::uint64_t needed = render_memory(r, scene);
    if (needed <= limit.bytes) return {};
    // Appended piece by piece: GCC 12 warns falsely on the chained operator+.
    std::string message = "a " + size_text(r);
    if (!r.format.empty()) message.append(" ").append(r.format);
    message += " image";
    if (scene != nullptr) message.append(" of scene '").append(scene->name).append("'");
    message.append(" needs ").append(mib_needed(needed)).append(" MiB, but only ");
    message.append(mib_available(limit.bytes)).append(" MiB is available (").append(limit.source).append(")");
    return message;
}

std::string out_of_memory_message(const RenderMemory& r, const Scene* scene, const MemoryLimit& limit) {
    std::string detail = "an allocation failed; it needs about " + mib_needed(render_memory(r, scene)) + " MiB";
    // With no limit known there is no figure to quote, so only the estimate is given.
    if (limit.bytes != UINT64_MAX) {
        detail += " of the " + mib_available(limit.bytes) + " MiB that " + limit.source + " allows";
    }
    return "not enough memory for a " + size_text(r) + " image (" + detail + ")";
}

std::string scene_out_of_memory_message(const RenderMemory& r) {
    // The peak already holds the libraries' own state, so the fixed overhead is taken off to avoid
    // counting it twice. render_memory is never below that overhead, so the subtraction cannot
    // wrap.
    return "the scene does not fit in memory (" +
           mib_needed(saturated_sum(peak_address_space(), render_memory(r) - kFixedOverhead)) + " MiB needed)";
}

MemoryLimit room_for_images(const RenderMemory& r, const MemoryLimit& limit) {
    // Unlimited must stay exactly UINT64_MAX: after a subtraction it would pass for a real limit
    // in the messages.
    if (limit.bytes == UINT64_MAX) return limit;
    return {room(limit.bytes, render_memory(r)), limit.source};
}

}  // namespace corvane
