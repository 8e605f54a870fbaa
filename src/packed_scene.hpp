// The scene's shapes laid out as lanes, quads apart from spheres, for a
// closest-hit scan without a branch per object (several objects per SIMD
// instruction where the processor has them). The answer is exactly
// Scene::intersect's: the smallest t strictly inside the interval, ties going
// to the earlier object in list order.
#pragma once

#include <optional>

#include "corvane/scene.hpp"
#include "shape_lanes.hpp"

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
    bool occluded(const Ray& ray, float t_min, float t_max) const {
        return lane_any_hit(lanes_, ray, t_min, t_max);
    }

private:
    const Scene* scene_;
    bool packed_ = false;
    ShapeLanes lanes_;
};

}  // namespace corvane
