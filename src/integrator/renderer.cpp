#include "corvane/renderer.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <utility>

#include "accel/flat_scene.hpp"
#include "integrator/integrator.hpp"
#include "integrator/scene_build_memory.hpp"
#include "parallel/pool.hpp"

namespace corvane {

namespace {

// Refused before anything is built: a scene that cannot give finite samples
// would render a black or NaN picture as if it were fine.
Scene checked(Scene scene) {
    if (const auto problem = scene_problem(scene)) throw std::invalid_argument(problem_text(*problem));
    return scene;
}

// The camera of a view, refused when its rays would not be finite.
Camera checked_view(const Scene& scene, std::uint64_t width, std::uint64_t height, float yaw, float pitch) {
    Camera camera(scene, width, height, yaw, pitch);
    if (!gives_finite_rays(camera)) {
        throw std::invalid_argument("the view at yaw " + std::to_string(yaw) + ", pitch " + std::to_string(pitch) +
                                    " of a " + std::to_string(width) + "x" + std::to_string(height) +
                                    " image has rays that are not finite numbers");
    }
    return camera;
}

}  // namespace

Renderer::Renderer(std::uint64_t width, std::uint64_t height, Scene scene, RowShare share)
    : scene_(checked(std::move(scene))),
      film_(width, height, share),
      flat_(std::make_shared<const FlatScene>(scene_)),
      camera_(checked_view(scene_, width, height, scene_.start_yaw, scene_.start_pitch)),
      yaw_(scene_.start_yaw),
      pitch_(scene_.start_pitch) {}

std::uint64_t scene_build_memory(const Scene& scene) {
    std::uint64_t triangles = 0;
    for (const Object& object : scene.objects) {
        if (const auto* mesh = std::get_if<Mesh>(&object.shape)) triangles += mesh->triangles.size();
        if (std::holds_alternative<Parallelogram>(object.shape)) triangles += 2;
        if (std::holds_alternative<Triangle>(object.shape)) triangles += 1;
    }
    // The stored triangles, the build's order, and nodes of eight boxes,
    // each over more triangles than a leaf holds (about one node per five
    // triangles at worst; meshes measure one per eight to eleven).
    std::uint64_t per_triangle = sizeof(BvhTriangle) + sizeof(std::uint32_t) + sizeof(BvhNode) / 5;
    // Scenes that weigh sampled bounces map every primitive to its light.
    const bool weighs = std::any_of(scene.objects.begin(), scene.objects.end(),
                                    [](const Object& o) { return std::holds_alternative<Pbr>(o.material); });
    if (weighs) per_triangle += sizeof(std::int32_t);
    return triangles * per_triangle + (sizeof(FlatObject) + (weighs ? sizeof(std::int32_t) : 0)) * scene.objects.size();
}

void Renderer::render_pass() {
    // Workers share the rest of the renderer read-only while they write their
    // own rows of the detached buffers. On a failure the buffers are dropped.
    std::vector<Vec3> sums = std::exchange(film_.sums_, {});
    std::vector<FeatureSums> features = std::exchange(film_.features_, {});
    const std::uint32_t pass = film_.passes_;
    const auto trace_all = [&] {
        trace_pass({*flat_, camera_, width(), height(), film_.share(), pass, sums, seed_, features});
    };
    if (max_workers_ != 0) pool::with_worker_limit(max_workers_, trace_all);
    else trace_all();
    film_.sums_ = std::move(sums);
    film_.features_ = std::move(features);
    ++film_.passes_;
    if (film_.keeps_features()) ++film_.feature_passes_;
}

std::optional<std::string> camera_angle_problem(const char* name, float radians) {
    if (std::isfinite(radians)) return std::nullopt;
    return std::string(name) + " must be a finite number of radians, not " + std::to_string(radians);
}

void Renderer::set_camera(float yaw, float pitch) {
    camera_ = Camera(scene_, width(), height(), yaw, pitch);
    yaw_ = yaw;
    pitch_ = pitch;
    film_.clear();
}

void Renderer::set_seed(std::uint32_t seed) {
    seed_ = seed;
    film_.clear();
}

void Renderer::set_max_workers(std::size_t max_workers) {
    max_workers_ = std::min(max_workers, pool::worker_count());
}

std::size_t Renderer::workers() const { return max_workers_ != 0 ? max_workers_ : pool::worker_count(); }

}  // namespace corvane
