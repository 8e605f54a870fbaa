/*
 * Turns a scene's variant-typed objects into flat records and picks out the light that is sampled
 * directly. The constructor walks the object list twice: first to convert each object through
 * flat_object, then to find quads with an Emissive material. Fields that do not apply to an
 * object's shape or material keep the defaults of FlatObject.
 */
#include "flat_scene.hpp"

namespace corvane {

namespace {

FlatObject flat_object(const Object& object) {
    FlatObject o;
    if (const auto* sphere = std::get_if<Sphere>(&object.shape)) {
        o.sphere = true;
        o.cx = sphere->center.x;
        o.cy = sphere->center.y;
        o.cz = sphere->center.z;
        o.radius = sphere->radius;
        o.inverse_radius = 1.0f / sphere->radius;
    } else {
        const auto& q = std::get<Quad>(object.shape);
        o.quad_normal = Quad::normal(q.axis);
        o.axis = static_cast<std::int32_t>(q.axis);
        o.a_min = q.a_min;
        o.a_max = q.a_max;
        o.b_min = q.b_min;
        o.b_max = q.b_max;
        o.offset = q.offset;
    }
    // The alternative's position in Material: reordering that variant renumbers the kinds stored
    // here.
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

FlatScene::FlatScene(const Scene& s) : sky(s.sky) {
    objects.reserve(s.objects.size());
    for (const Object& object : s.objects) objects.push_back(flat_object(object));
    for (const Object& object : s.objects) {
        const auto* quad = std::get_if<Quad>(&object.shape);
        const auto* emissive = std::get_if<Emissive>(&object.material);
        if (quad == nullptr || emissive == nullptr) continue;
        // The loop does not stop at the first match: if objects 2 and 5 are both emissive quads,
        // the light ends up as object 5's. Emissive spheres are passed over.
        lit = true;
        light = {*quad, Quad::normal(quad->axis), emissive->emission, quad->area()};
    }
}

}  // namespace corvane
