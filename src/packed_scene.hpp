// The scene's shapes laid out as lanes, quads apart from spheres, for a
// closest-hit scan without a branch per object (several objects per SIMD
// instruction where the processor has them). The answer is exactly
// Scene::intersect's: the smallest t strictly inside the interval, ties going
// to the earlier object in list order.
#pragma once

#include <cstdint>
#include <optional>

#include "corvane/scene.hpp"
#include "lane_distances.hpp"

namespace corvane {

class PackedScene {
public:
    // Packs the scene's shapes. A scene with more than kShapeCapacity shapes
    // of a kind, or a quad axis above 2, is left unpacked: packed() is false
    // and the caller scans the scene itself.
    explicit PackedScene(const Scene& scene);

    bool packed() const { return packed_; }

    // Scene::intersect and Scene::occluded, for a packed scene and t_min >= 0.
    std::optional<Hit> intersect(const Ray& ray, float t_min, float t_max) const;
    bool occluded(const Ray& ray, float t_min, float t_max) const;

private:
    // A hit as one integer: the bits of its (positive) t above the object's
    // list index, so that the smallest key is the nearest hit and ties go to
    // the earlier object.
    static constexpr std::uint64_t kMiss = ~std::uint64_t{0};
    std::uint64_t nearest(const Ray& ray, float t_min, float t_max) const;

    const Scene* scene_;
    bool packed_ = false;
    std::size_t quads_ = 0;
    std::size_t spheres_ = 0;
    QuadLanes quad_lanes_;
    SphereLanes sphere_lanes_;
    std::uint32_t quad_object_[kShapeCapacity];
    std::uint32_t sphere_object_[kShapeCapacity];
};

}  // namespace corvane
