// Corvane's BVH beside Embree 3 on the same triangles and rays, one thread:
// build time, and closest hits per second for the rays a render of the
// bunny in the box asks after its camera rays (bounces: incoherent). Also a
// generated mesh of a million triangles: build time on the pool's workers
// and bytes per triangle. Embree is the yardstick only; the library never
// links it.
//
//   corvane_bvh_peer [MODEL.obj]   (default: the bunny)
#undef HWY_TARGET_INCLUDE
// foreach_target.h includes the file named here again for each further target, so the name must go
// on meaning this very file. If the file is renamed without it, the walk below is no longer
// compiled for the other targets.
#define HWY_TARGET_INCLUDE "bvh_peer.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#include <vector>

#include "accel/bvh_walk-inl.hpp"
#include "integrator/integrator.hpp"

// The walk compiled for each target, the widest chosen at run time as the
// render chooses it.
HWY_BEFORE_NAMESPACE();
namespace corvane {
namespace HWY_NAMESPACE {

// Returns a count, not a time: the caller holds the clock. The count gives the loop a result that
// has to be computed, and it is printed beside Embree's, so that a walk that misses triangles
// shows up as a difference in hits.
std::size_t ClosestHits(const Bvh& bvh, const std::vector<Ray>& rays) {
    std::size_t hits = 0;
    // ray_frame runs inside the loop, so preparing a ray counts towards our time, as filling an
    // RTCRayHit counts towards Embree's. Both sides search the same interval, kRayEpsilon to
    // kNoLimit.
    for (const Ray& r : rays) hits += ClosestInTree(bvh, ray_frame(r), kRayEpsilon, kNoLimit, 0) ? 1 : 0;
    return hits;
}

}  // namespace HWY_NAMESPACE
}  // namespace corvane
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
#include <embree3/rtcore.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "corvane/scene_file.hpp"
#include "accel/flat_scene.hpp"
#include "support/generated_meshes.hpp"
#include "integrator/integrator.hpp"
#include "parallel/pool.hpp"
#include "core/triangle_test.hpp"

namespace corvane {
// Makes the table of the per-target versions that HWY_DYNAMIC_DISPATCH reads below. It has to
// stand in the namespace that encloses HWY_NAMESPACE, and under HWY_ONCE, or the table would be
// defined once per target.
HWY_EXPORT(ClosestHits);
}  // namespace corvane

namespace {

using namespace corvane;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// The bounce rays of a few passes of the scene (camera rays left out).
std::vector<Ray> bounce_rays(const Scene& scene) {
    const FlatScene flat(scene);
    const Camera camera(scene, 160, 120, scene.start_yaw, scene.start_pitch);
    std::vector<Vec3> sums(160 * 120);
    QueryLog log;
    // Rendered only for the log: the sums are dropped when the function returns. Their size must
    // match the camera's 160x120 pixels.
    for (std::uint32_t pass = 0; pass < 4; ++pass) trace_rows({flat, camera, 160, 120, {}, pass, sums}, log);
    std::vector<Ray> rays;
    for (const auto& q : log.hits) {
        // Camera rays are told apart by their origin alone, compared exactly, so this holds only
        // while they start at precisely camera.origin.
        if (!(q.ray.origin == camera.origin)) rays.push_back(q.ray);
    }
    return rays;
}

// The same triangles in two layouts, filled together by triangles_of. Corners are not shared
// between triangles, so the indices simply count up: 0, 1, 2 for the first triangle, 3, 4, 5 for
// the second.
struct Triangles {
    BvhTriangles list;
    std::vector<float> positions;       // for Embree: x, y, z per corner
    std::vector<std::uint32_t> indices;  // three per triangle
};

// Takes meshes only; objects of other shapes are skipped, so both builders get the same set. A
// scene without a mesh gives empty lists.
Triangles triangles_of(const Scene& scene) {
    Triangles t;
    for (const Object& o : scene.objects) {
        const auto* mesh = std::get_if<Mesh>(&o.shape);
        if (mesh == nullptr) continue;
        for (std::size_t i = 0; i < mesh->triangles.size(); ++i) {
            const Triangle tri = mesh->triangle(i);
            // Read before the push, so it is the triangle's own place in the list, running on
            // across meshes: if the first mesh has 100 triangles, the second one's start at 100.
            const auto order = static_cast<std::uint32_t>(t.list.size());
            t.list.push_back({tri.a, tri.b, tri.c, order, 0});
            for (const Vec3 p : {tri.a, tri.b, tri.c}) {
                // The corner's number has to be taken before its floats go in: with 9 floats
                // stored, the next corner is number 3.
                t.indices.push_back(static_cast<std::uint32_t>(t.positions.size() / 3));
                t.positions.insert(t.positions.end(), {p.x, p.y, p.z});
            }
        }
    }
    return t;
}

// Scans the status file word by word for the peak resident size, which Linux gives in units of
// 1024 bytes. Gives 0 if the file or the key is not there.
std::uint64_t peak_rss_bytes() {
    std::ifstream status("/proc/self/status");
    for (std::string key; status >> key;) {
        if (key == "VmHWM:") {
            std::uint64_t kib = 0;
            status >> kib;
            return kib * 1024;
        }
    }
    return 0;
}

void compare_with_embree(const Triangles& t, const std::vector<Ray>& rays) {
    double ours_build = 1e30;
    std::optional<Bvh> bvh;
    for (int round = 0; round < 3; ++round) {
        const auto start = Clock::now();
        // The limit of one worker matches Embree's threads=1 below. The last round's tree stays in
        // `bvh` for the ray test.
        pool::with_worker_limit(1, [&] { bvh.emplace(t.list); });
        ours_build = std::min(ours_build, seconds_since(start));
    }

    RTCDevice device = rtcNewDevice("threads=1");
    double embree_build = 1e30;
    RTCScene scene = nullptr;
    for (int round = 0; round < 3; ++round) {
        // Only the scene of the last round outlives the loop; the rays are traced against that
        // one.
        if (scene != nullptr) rtcReleaseScene(scene);
        scene = rtcNewScene(device);
        RTCGeometry geometry = rtcNewGeometry(device, RTC_GEOMETRY_TYPE_TRIANGLE);
        // The buffer belongs to Embree, which returns a pointer to fill. Its length is counted in
        // corners, not floats: 9 floats make 3 corners of 12 bytes.
        auto* v = static_cast<float*>(rtcSetNewGeometryBuffer(geometry, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3,
                                                              3 * sizeof(float), t.positions.size() / 3));
        std::copy(t.positions.begin(), t.positions.end(), v);
        auto* i = static_cast<std::uint32_t*>(rtcSetNewGeometryBuffer(geometry, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3,
                                                                      3 * sizeof(std::uint32_t), t.indices.size() / 3));
        std::copy(t.indices.begin(), t.indices.end(), i);
        rtcCommitGeometry(geometry);
        rtcAttachGeometry(scene, geometry);
        // The scene took its own reference when the geometry was attached, so dropping ours leaves
        // the geometry alive until the scene is released.
        rtcReleaseGeometry(geometry);
        // The clock starts after the copying, since Embree builds its tree in rtcCommitScene.
        const auto start = Clock::now();
        rtcCommitScene(scene);
        embree_build = std::min(embree_build, seconds_since(start));
    }

    std::size_t ours_hits = 0, embree_hits = 0;
    double ours_time = 1e30, embree_time = 1e30;
    for (int round = 0; round < 3; ++round) {
        auto start = Clock::now();
        ours_hits = HWY_DYNAMIC_DISPATCH(ClosestHits)(*bvh, rays);
        ours_time = std::min(ours_time, seconds_since(start));
        start = Clock::now();
        embree_hits = 0;
        RTCIntersectContext context;
        rtcInitIntersectContext(&context);
        for (const Ray& r : rays) {
            // Made anew for every ray because rtcIntersect1 writes its answer into it, shortening
            // tfar on a hit.
            RTCRayHit rh{};
            rh.ray.org_x = r.origin.x;
            rh.ray.org_y = r.origin.y;
            rh.ray.org_z = r.origin.z;
            rh.ray.dir_x = r.dir.x;
            rh.ray.dir_y = r.dir.y;
            rh.ray.dir_z = r.dir.z;
            rh.ray.tnear = kRayEpsilon;
            rh.ray.tfar = kNoLimit;
            rh.ray.mask = 0xffffffffu;
            // Embree leaves this field alone on a miss, so it must hold the invalid value
            // beforehand for the test after the call to mean anything.
            rh.hit.geomID = RTC_INVALID_GEOMETRY_ID;
            rtcIntersect1(scene, &context, &rh);
            embree_hits += rh.hit.geomID != RTC_INVALID_GEOMETRY_ID ? 1 : 0;
        }
        embree_time = std::min(embree_time, seconds_since(start));
    }
    rtcReleaseScene(scene);
    rtcReleaseDevice(device);

    const double ours_rate = static_cast<double>(rays.size()) / ours_time / 1e6;
    const double embree_rate = static_cast<double>(rays.size()) / embree_time / 1e6;
    std::printf("%zu triangles (%.1f per node), %zu bounce rays (hits: corvane %zu, Embree %zu), one thread\n",
                t.list.size(), static_cast<double>(t.list.size()) / static_cast<double>(bvh->nodes().size()), rays.size(),
                ours_hits, embree_hits);
    std::printf("%-22s %12s %12s %10s\n", "", "corvane", "Embree 3", "ratio");
    std::printf("%-22s %12.2f %12.2f %9.2fx\n", "build (ms)", ours_build * 1e3, embree_build * 1e3, ours_build / embree_build);
    // The two ratios read in opposite directions: for build time a value below 1 favours corvane,
    // for rays per second a value above 1 does.
    std::printf("%-22s %12.2f %12.2f %9.2fx\n", "closest hit (M rays/s)", ours_rate, embree_rate, ours_rate / embree_rate);
}

void million_triangles() {
    // A high-water mark, so the difference taken at the end is how far this function raised the
    // process's peak.
    const std::uint64_t before = peak_rss_bytes();
    auto start = Clock::now();
    Scene scene;
    scene.objects.push_back({uv_sphere(v3(0, 0, 0), 1.0f, 708, 708, true), Diffuse{v3(0.5f, 0.5f, 0.5f)}});
    const double make = seconds_since(start);
    const auto& mesh = std::get<Mesh>(scene.objects[0].shape);
    start = Clock::now();
    // Unlike the comparison above, this build runs without a worker limit. The time covers the
    // whole flattening of the scene, with the tree as a part of it.
    const FlatScene flat(scene);
    const double build = seconds_since(start);
    const std::uint64_t peak = peak_rss_bytes();
    std::printf("\n%zu triangles (a sphere with vertex normals), %zu workers: made in %.2f s, BVH built in %.2f s; "
                "peak memory %.1f bytes per triangle (scene and BVH); %.1f triangles per node\n",
                mesh.triangles.size(), pool::worker_count(), make, build,
                static_cast<double>(peak - before) / static_cast<double>(mesh.triangles.size()),
                static_cast<double>(mesh.triangles.size()) / static_cast<double>(flat.bvh.nodes().size()));
}

}  // namespace

int main(int argc, char** argv) {
    const std::string model = argc > 1 ? argv[1] : CORVANE_SOURCE_DIR "/examples/scenes/bunny.json";
    const Scene scene = load_scene_file(model);
    compare_with_embree(triangles_of(scene), bounce_rays(scene));
    million_triangles();
    return 0;
}
#endif
