/*
 * Flattens each scene object, a shape variant plus a material variant, into one plain record.
 * Records follow the scene's list order, so an index names the same object in both. The
 * constructor does not test quad axes; packets_support answers that for a scene beforehand.
 */
#include "packet_scene.hpp"

namespace corvane {

namespace {

PacketObject packet_object(const Object& object) {
    PacketObject o;
    if (const auto* sphere = std::get_if<Sphere>(&object.shape)) {
        o.sphere = true;
        o.cx = sphere->center.x;
        o.cy = sphere->center.y;
        o.cz = sphere->center.z;
        o.radius = sphere->radius;
        o.inverse_radius = 1.0f / sphere->radius;
    } else {
        const auto& q = std::get<Quad>(object.shape);
        o.axis = static_cast<std::int32_t>(q.axis);
        o.a_min = q.a_min;
        o.a_max = q.a_max;
        o.b_min = q.b_min;
        o.b_max = q.b_max;
        o.offset = q.offset;
        o.quad_normal = Quad::normal(q.axis);
    }
    // The number follows the order of alternatives in Material, so reordering them changes what
    // each kind value means. Fields the material does not use keep their defaults.
    o.kind = static_cast<std::int32_t>(object.material.index());
    if (const auto* m = std::get_if<Diffuse>(&object.material)) o.albedo = m->albedo;
    if (const auto* m = std::get_if<Checker>(&object.material)) {
        o.albedo = m->even;
        o.odd = m->odd;
        o.cell = m->size;
    }
    if (const auto* m = std::get_if<Metal>(&object.material)) {
        o.albedo = m->albedo;
        o.fuzz = m->fuzz;
    }
    if (const auto* m = std::get_if<Glass>(&object.material)) o.ior = m->ior;
    if (const auto* m = std::get_if<Emissive>(&object.material)) o.emission = m->emission;
    return o;
}

}  // namespace

PacketScene::PacketScene(const Scene& s) : scene(&s) {
    for (const Object& object : s.objects) objects.push_back(packet_object(object));
    // Without a light the area stays 0.
    if (s.light) light_area = s.light->quad.area();
}

bool packets_support(const Scene& scene) {
    for (const Object& object : scene.objects) {
        if (const auto* q = std::get_if<Quad>(&object.shape); q && q->axis > 2) return false;
    }
    // The light carries its own quad, which the loop over objects does not reach.
    return !scene.light || scene.light->quad.axis <= 2;
}

}  // namespace corvane
