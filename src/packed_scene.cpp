#include "packed_scene.hpp"

#include <algorithm>
#include <cstring>
#include <limits>

namespace corvane {

namespace {

std::uint64_t key_of(float t, std::uint32_t object) {
    std::uint32_t bits = 0;
    std::memcpy(&bits, &t, sizeof bits);
    return std::uint64_t{bits} << 32 | object;
}

float t_of(std::uint64_t key) {
    const auto bits = static_cast<std::uint32_t>(key >> 32);
    float t = 0.0f;
    std::memcpy(&t, &bits, sizeof t);
    return t;
}

}  // namespace

PackedScene::PackedScene(const Scene& scene)
    : scene_(&scene), quad_lanes_{}, sphere_lanes_{}, quad_object_{}, sphere_object_{} {
    // Unused lanes never hit: an empty quad range, a NaN radius.
    for (std::size_t i = 0; i < kShapeCapacity; ++i) {
        quad_lanes_.a_min[i] = 1.0f;
        quad_lanes_.a_max[i] = 0.0f;
        sphere_lanes_.radius[i] = std::numeric_limits<float>::quiet_NaN();
    }
    for (std::size_t index = 0; index < scene.objects.size(); ++index) {
        const Shape& shape = scene.objects[index].shape;
        const auto object = static_cast<std::uint32_t>(index);
        if (const auto* q = std::get_if<Quad>(&shape)) {
            if (quads_ == kShapeCapacity || q->axis > 2) return;
            quad_lanes_.axis[quads_] = static_cast<std::int32_t>(q->axis);
            quad_lanes_.a_min[quads_] = q->a_min;
            quad_lanes_.a_max[quads_] = q->a_max;
            quad_lanes_.b_min[quads_] = q->b_min;
            quad_lanes_.b_max[quads_] = q->b_max;
            quad_lanes_.offset[quads_] = q->offset;
            quad_object_[quads_++] = object;
        } else {
            if (spheres_ == kShapeCapacity) return;
            const auto& s = std::get<Sphere>(shape);
            sphere_lanes_.cx[spheres_] = s.center.x;
            sphere_lanes_.cy[spheres_] = s.center.y;
            sphere_lanes_.cz[spheres_] = s.center.z;
            sphere_lanes_.radius[spheres_] = s.radius;
            sphere_object_[spheres_++] = object;
        }
    }
    packed_ = true;
}

std::uint64_t PackedScene::nearest(const Ray& ray, float t_min, float t_max) const {
    alignas(64) float quad_t[kShapeCapacity];
    alignas(64) float sphere_t[kShapeCapacity];
    lane_distances(quad_lanes_, quads_, sphere_lanes_, spheres_, ray, t_min, t_max, quad_t, sphere_t);

    std::uint64_t best = kMiss;
    for (std::size_t i = 0; i < quads_; ++i) {
        const float t = quad_t[i];
        best = std::min(best, t == t ? key_of(t, quad_object_[i]) : kMiss);
    }
    for (std::size_t i = 0; i < spheres_; ++i) {
        const float t = sphere_t[i];
        best = std::min(best, t == t ? key_of(t, sphere_object_[i]) : kMiss);
    }
    return best;
}

std::optional<Hit> PackedScene::intersect(const Ray& ray, float t_min, float t_max) const {
    const std::uint64_t best = nearest(ray, t_min, t_max);
    if (best == kMiss) return std::nullopt;
    const float t = t_of(best);
    const Object& object = scene_->objects[static_cast<std::uint32_t>(best)];

    // As Scene::intersect does for its winner.
    const Vec3 point = ray.dir * t + ray.origin;
    Vec3 g;
    if (const auto* sphere = std::get_if<Sphere>(&object.shape)) {
        const float r = 1.0f / sphere->radius;
        g = (point - sphere->center) * r;
    } else {
        g = Quad::normal(std::get<Quad>(object.shape).axis);
    }
    const bool front_face = dot(ray.dir, g) < 0.0f;
    return Hit{object.material, point, front_face ? g : -g, front_face};
}

bool PackedScene::occluded(const Ray& ray, float t_min, float t_max) const {
    // Something is hit inside the interval exactly when a nearest hit exists.
    return nearest(ray, t_min, t_max) != kMiss;
}

}  // namespace corvane
