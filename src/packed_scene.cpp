/*
 * Copies the scene's shapes into per-field arrays and answers closest-hit queries from them. The
 * lane scan yields just a distance and an object index; the index leads back to the scene's own
 * object for the normal and material. The scene is held by pointer, so it must outlive this
 * object, and its object list must not change after packing.
 */
#include "packed_scene.hpp"

#include <limits>

namespace corvane {

PackedScene::PackedScene(const Scene& scene) : scene_(&scene), lanes_{} {
    // Unused lanes never hit: an empty quad range, a NaN radius.
    for (std::size_t i = 0; i < kShapeCapacity; ++i) {
        lanes_.quads.a_min[i] = 1.0f;
        lanes_.quads.a_max[i] = 0.0f;
        lanes_.spheres.radius[i] = std::numeric_limits<float>::quiet_NaN();
    }
    auto& quads = lanes_.quads;
    auto& spheres = lanes_.spheres;
    for (std::size_t index = 0; index < scene.objects.size(); ++index) {
        const Shape& shape = scene.objects[index].shape;
        const auto object = static_cast<std::int32_t>(index);
        if (const auto* q = std::get_if<Quad>(&shape)) {
            const std::size_t i = lanes_.quad_count;
            // Returning early leaves packed_ false with the lanes partly filled. Exactly
            // kShapeCapacity quads still fit; one more ends the packing.
            if (i == kShapeCapacity || q->axis > 2) return;
            quads.axis[i] = static_cast<std::int32_t>(q->axis);
            quads.a_min[i] = q->a_min;
            quads.a_max[i] = q->a_max;
            quads.b_min[i] = q->b_min;
            quads.b_max[i] = q->b_max;
            quads.offset[i] = q->offset;
            // Quads and spheres are numbered apart, so each lane keeps its shape's position in the
            // scene's list.
            quads.object[i] = object;
            ++lanes_.quad_count;
        } else {
            const std::size_t i = lanes_.sphere_count;
            if (i == kShapeCapacity) return;
            const auto& s = std::get<Sphere>(shape);
            spheres.cx[i] = s.center.x;
            spheres.cy[i] = s.center.y;
            spheres.cz[i] = s.center.z;
            spheres.radius[i] = s.radius;
            spheres.object[i] = object;
            ++lanes_.sphere_count;
        }
    }
    packed_ = true;
}

std::optional<Hit> PackedScene::intersect(const Ray& ray, float t_min, float t_max) const {
    const LaneHit nearest = lane_nearest(lanes_, ray, t_min, t_max);
    // A negative index means no lane was hit.
    if (nearest.object < 0) return std::nullopt;
    const Object& object = scene_->objects[static_cast<std::size_t>(nearest.object)];

    // As Scene::intersect does for its winner.
    const Vec3 point = ray.dir * nearest.t + ray.origin;
    Vec3 g;
    if (const auto* sphere = std::get_if<Sphere>(&object.shape)) {
        const float r = 1.0f / sphere->radius;
        g = (point - sphere->center) * r;
    } else {
        g = Quad::normal(std::get<Quad>(object.shape).axis);
    }
    // The returned normal faces against the ray: direction (0,-1,0) on g (0,1,0) gives -1, a front
    // face; from below, the dot is 1 and g is negated. A dot of zero counts as a back face.
    const bool front_face = dot(ray.dir, g) < 0.0f;
    return Hit{object.material, point, front_face ? g : -g, front_face};
}

}  // namespace corvane
