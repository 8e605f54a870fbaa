/*
 * Flattens a Scene into the arrays that tracing reads: plain object records, the spheres and quads
 * scanned directly, a BVH over the triangles, and a light list with a cumulative table for picking
 * by power. One pass over the objects hands out a running primitive number, and that number ties
 * together triangles, emitting lights and first_order. Lamps and the environment map join the
 * lights after that pass, and the table and the primitive-to-light links are computed last because
 * they depend on the final list. The records keep raw pointers to the scene's materials, shapes,
 * textures and map, so the Scene must outlive the result and its objects must stay where they are.
 */
#include "accel/flat_scene.hpp"

#include <algorithm>
#include <cmath>
#include <span>
#include <stdexcept>

#include "core/alpha_coverage.hpp"
#include "core/finite.hpp"
#include "core/triangle_test.hpp"
#include "libm/sincosf_port.hpp"

namespace corvane {

namespace {

// Reads o.shape, so the shape has to be set first. Triangles keep pointers to the texture and
// shape for a lookup at each hit, while spheres and quads have their texture reduced to a single
// value here.
void set_material(FlatObject& o, const Object& object) {
    const Material& material = object.material;
    o.kind = lane_kind(kind_of(material));
    if (const auto* m = std::get_if<Diffuse>(&material)) {
        o.albedo = m->albedo;
        if (m->texture && o.shape == FlatObject::kTriangles) {
            o.texture = m->texture.get();
            o.textured_shape = &object.shape;
        } else if (m->texture) {
            o.albedo = m->albedo_at(0.0f, 0.0f);  // no coordinates: what Scene::intersect's hit reads
        }
    }
    if (const auto* m = std::get_if<Checker>(&material)) {
        o.albedo = m->even;
        o.odd = m->odd;
        o.cell = m->size;
    }
    if (const auto* m = std::get_if<Metal>(&material)) {
        o.albedo = m->albedo;
        o.fuzz = m->fuzz;
    }
    if (const auto* m = std::get_if<Glass>(&material)) o.ior = m->ior;
    if (const auto* m = std::get_if<Emissive>(&material)) o.emission = m->emission;
    if (is_sampled(material)) {
        o.sampled = &material;
        if (o.shape == FlatObject::kTriangles) o.textured_shape = &object.shape;
        // No coordinates: what every hit reads, as the textures read (0, 0).
        const SampledValues at = sampled_values(material, Vec3{});
        o.albedo = at.colour;
        o.emission = at.emission;
        o.parameters = at.parameters;
    }
}

// Whatever is neither a sphere nor a quad becomes kTriangles; its geometry goes to the BVH and not
// into this record.
FlatObject flat_object(const Object& object) {
    FlatObject o;
    if (const auto* sphere = std::get_if<Sphere>(&object.shape)) {
        o.shape = FlatObject::kSphere;
        o.cx = sphere->center.x;
        o.cy = sphere->center.y;
        o.cz = sphere->center.z;
        o.radius = sphere->radius;
        o.inverse_radius = 1.0f / sphere->radius;
    } else if (const auto* q = std::get_if<Quad>(&object.shape)) {
        o.shape = FlatObject::kQuad;
        o.quad_normal = Quad::normal(q->axis);
        o.axis = static_cast<std::int32_t>(q->axis);
        o.a_min = q->a_min;
        o.a_max = q->a_max;
        o.b_min = q->b_min;
        o.b_max = q->b_max;
        o.offset = q->offset;
    } else {
        o.shape = FlatObject::kTriangles;
        o.front_only = !std::holds_alternative<Pbr>(object.material);
        const auto* mesh = std::get_if<Mesh>(&object.shape);
        // Only a mesh with its own normals is recorded, and the constructor takes a non-null mesh
        // as the sign that shading is smooth.
        if (mesh != nullptr && !mesh->normals.empty()) o.mesh = mesh;
    }
    set_material(o, object);
    return o;
}

// The triangles of one object, as the plain scan meets them.
void each_triangle(const Shape& shape, auto&& take) {
    // Spheres and quads match none of these cases, so take is not called for them. Triangles come
    // in index order, which the constructor's numbering relies on.
    if (const auto* t = std::get_if<Triangle>(&shape)) take(*t);
    if (const auto* p = std::get_if<Parallelogram>(&shape)) {
        for (const Triangle& t : p->triangles()) take(t);
    }
    if (const auto* m = std::get_if<Mesh>(&shape)) {
        // An empty list means the mesh has no normals (or, below, no texture coordinates);
        // otherwise there must be one per position. Both checks run before the first triangle is
        // handed on.
        if (!m->normals.empty() && m->normals.size() != m->positions.size()) {
            throw std::invalid_argument("a mesh has " + std::to_string(m->normals.size()) + " normals for " +
                                        std::to_string(m->positions.size()) + " positions");
        }
        if (!m->uvs.empty() && m->uvs.size() != m->positions.size()) {
            throw std::invalid_argument("a mesh has " + std::to_string(m->uvs.size()) + " texture coordinates for " +
                                        std::to_string(m->positions.size()) + " positions");
        }
        for (std::size_t i = 0; i < m->triangles.size(); ++i) take(m->triangle(i));
    }
}

// Must agree with the number of times each_triangle calls take, with 1 for a sphere or quad: the
// constructor uses it to reserve columns and to check the numbering before it advances.
std::size_t primitives_of(const Shape& shape) {
    if (std::holds_alternative<Parallelogram>(shape)) return 2;
    if (const auto* m = std::get_if<Mesh>(&shape)) return m->triangles.size();
    return 1;
}

FlatLight quad_light(const Quad& q, Vec3 emission) {
    FlatLight l;
    l.kind = FlatLight::kQuad;
    l.quad = q;
    l.normal = Quad::normal(q.axis);
    l.emission = emission;
    l.area = q.area();
    return l;
}

FlatLight triangle_light(const Triangle& t, Vec3 emission) {
    FlatLight l;
    l.kind = FlatLight::kTriangle;
    l.a = t.a;
    l.ab = t.b - t.a;
    l.ac = t.c - t.a;
    l.normal = t.normal();
    l.emission = emission;
    // Half the parallelogram spanned by the two edges: edges (2,0,0) and (0,3,0) give a cross
    // product of length 6 and an area of 3. A degenerate triangle gets area 0, hence no power, and
    // is dropped from the lights later.
    l.area = 0.5f * length(cross(l.ab, l.ac));
    return l;
}

FlatLight sphere_light(const Sphere& s, Vec3 emission) {
    FlatLight l;
    l.kind = FlatLight::kSphere;
    l.center = s.center;
    l.radius = s.radius;
    l.emission = emission;
    l.area = ((4.0f * 3.1415927f) * s.radius) * s.radius;
    return l;
}

// The radius of a sphere holding every object: the sun's disc, for its power.
float scene_radius(const Scene& s) {
    Box box;
    for (const Object& object : s.objects) {
        if (const auto* sphere = std::get_if<Sphere>(&object.shape)) {
            const Vec3 r = v3(sphere->radius, sphere->radius, sphere->radius);
            box.grow(sphere->center - r);
            box.grow(sphere->center + r);
        } else if (const auto* q = std::get_if<Quad>(&object.shape)) {
            box.grow(q->point_at(0.0f, 0.0f));
            box.grow(q->point_at(1.0f, 1.0f));
        } else {
            each_triangle(object.shape, [&](const Triangle& t) {
                for (const Vec3 p : {t.a, t.b, t.c}) box.grow(p);
            });
        }
    }
    // An empty box gives radius 0, which gives a sun zero area and so removes it from the lights.
    // Otherwise the result is half the diagonal: a box from (0,0,0) to (2,4,4) has diagonal 6 and
    // radius 3.
    if (!(box.lo.x <= box.hi.x)) return 0.0f;
    return 0.5f * length(box.hi - box.lo);
}

// Here area is whatever factor turns the lamp's intensity into a power comparable with the other
// lights: the full sphere of directions for a point, the cone's solid angle for a spot, and the
// disc of the scene's radius for a sun. A spot whose outer angle has cosine 0.5 gets 2π × 0.5 = π.
FlatLight lamp_light(const PunctualLight& lamp, float radius) {
    FlatLight l;
    l.center = lamp.position;
    l.normal = lamp.direction;
    l.emission = lamp.intensity;
    switch (lamp.type) {
    case PunctualLight::Type::point:
        l.kind = FlatLight::kPoint;
        l.area = 4.0f * 3.1415927f;
        break;
    case PunctualLight::Type::spot: {
        l.kind = FlatLight::kSpot;
        const float cos_outer = portable_sincosf(lamp.outer_angle).cos;
        const float cos_inner = portable_sincosf(lamp.inner_angle).cos;
        // glTF's falloff, the same floor under the ramp's width.
        l.spot_scale = 1.0f / std::max(0.001f, cos_inner - cos_outer);
        // Scale and offset make a linear ramp in the cosine, 0 at the outer angle and 1 at the
        // inner. With cosines 0.5 and 0.9 the scale is 2.5 and the offset -1.25, so 0.5 maps to 0
        // and 0.9 to 1. Equal angles hit the floor and give a scale of 1000.
        l.spot_offset = -cos_outer * l.spot_scale;
        l.area = (2.0f * 3.1415927f) * (1.0f - cos_outer);
        break;
    }
    case PunctualLight::Type::sun:
        l.kind = FlatLight::kSun;
        l.sun_cos = portable_sincosf(0.5f * lamp.angular_diameter).cos;
        l.area = (3.1415927f * radius) * radius;
        break;
    }
    return l;
}

// A sphere or quad has no texture coordinates: its coverage is the same
// at every point, so one that never stops a ray is left out of the scan.
bool covered_at_all(const Object& object, std::size_t index) {
    const Pbr* cut = cut_out_material(object.material);
    return cut == nullptr || covers(*cut, object.shape, index, 0, TriangleHit{});
}

void set_cut_out(FlatObject& o, const Object& object) {
    // For spheres and quads covered_at_all has already settled coverage once for the whole shape,
    // so no test per hit is needed.
    if (o.shape != FlatObject::kTriangles) return;
    o.cut_out = cut_out_material(object.material);
}

}  // namespace

FlatScene::FlatScene(const Scene& s) : sky(s.sky), background_colour(s.background) {
    background = !sky && !(s.background == Vec3{});
    objects.reserve(s.objects.size());
    BvhTriangles triangles;
    std::size_t triangle_count = 0;  // reserved at once: growing would hold two copies at its peak
    for (const Object& object : s.objects) {
        if (!std::holds_alternative<Sphere>(object.shape) && !std::holds_alternative<Quad>(object.shape)) {
            triangle_count += primitives_of(object.shape);
        }
    }
    triangles.reserve(triangle_count);
    std::uint64_t order = 0;
    for (std::size_t i = 0; i < s.objects.size(); ++i) {
        const Object& object = s.objects[i];
        objects.push_back(flat_object(object));
        objects.back().index = static_cast<std::int32_t>(i);
        // Refers to the stored element, so what set_cut_out writes below is visible through o when
        // light_here copies o.cut_out. The lights therefore have to be made after that call.
        const FlatObject& o = objects.back();
        smooth = smooth || o.mesh != nullptr;
        // order is 64 bits wide so that this sum cannot wrap before the check; past it, each
        // narrowing to 32 bits keeps its value and stays clear of kEmpty.
        if (order + primitives_of(object.shape) >= BvhNode::kEmpty) throw std::length_error("too many primitives");
        first_order.push_back(static_cast<std::uint32_t>(order));
        const bool covered = covered_at_all(object, i);
        if (o.shape != FlatObject::kTriangles && covered) analytic.push_back(o);
        set_cut_out(objects.back(), object);
        cut_outs = cut_outs || objects.back().cut_out != nullptr;
        const Vec3 emission = mean_emission(object.material);
        const bool emits = !(emission == Vec3{}) && covered;
        const bool sampled = o.sampled != nullptr;
        mis = mis || sampled;
        if (sampled) parameters_used = std::max(parameters_used, sampled_parameters_used(object.material));
        // A normal map turns the shading normal away from the geometric one.
        smooth = smooth || (sampled && bends_normals(object.material) && o.shape == FlatObject::kTriangles);
        // Captures order by reference, so it must run before order advances past the primitive it
        // describes. In an object whose first_order is 10, the third triangle is lit with
        // primitive 12 and triangle 2.
        const auto light_here = [&](FlatLight light) {
            light.two_sided = sampled;
            light.primitive = static_cast<std::uint32_t>(order);
            light.object = static_cast<std::uint32_t>(i);
            light.cut_out = o.cut_out;
            // Spheres and quads read their textures once, at (0, 0): their emission is one value.
            const bool varies = sampled && o.shape == FlatObject::kTriangles && emission_varies(object.material);
            if (varies) light.sampled = &object.material;
            if (light.cut_out != nullptr || light.sampled != nullptr) {
                light.shape = &object.shape;
                light.triangle = static_cast<std::uint32_t>(order - first_order.back());
            }
            lights.push_back(light);
        };
        if (emits && o.shape == FlatObject::kSphere) light_here(sphere_light(std::get<Sphere>(object.shape), emission));
        if (emits && o.shape == FlatObject::kQuad) light_here(quad_light(std::get<Quad>(object.shape), emission));
        if (o.shape != FlatObject::kTriangles) ++order;
        each_triangle(object.shape, [&](const Triangle& t) {
            // The BVH build requires finite coordinates, so a bad corner is refused before the
            // triangle is stored.
            if (!finite(t.a) || !finite(t.b) || !finite(t.c)) {
                throw std::invalid_argument("a triangle of object " + std::to_string(i) + " has a corner that is not finite");
            }
            if (emits) light_here(triangle_light(t, emission));
            triangles.push_back({t.a, t.b, t.c, static_cast<std::uint32_t>(order++), static_cast<std::uint32_t>(i)});
        });
    }
    const std::size_t primitives = order;
    bvh = Bvh(std::move(triangles));
    if (!s.lights.empty()) {
        const float radius = scene_radius(s);
        for (const PunctualLight& lamp : s.lights) lights.push_back(lamp_light(lamp, radius));
    }

    // Lights that give nothing are never chosen; the rest by power.
    std::erase_if(lights, [](const FlatLight& l) {
        const float power = ((l.emission.x + l.emission.y) + l.emission.z) * l.area;
        // Written as a negated comparison so that a NaN power is dropped too. An infinite one
        // would make the total infinite and leave its own table entry NaN.
        return !(power > 0.0f) || !std::isfinite(power);
    });
    float total = 0.0f;
    for (const FlatLight& l : lights) total += ((l.emission.x + l.emission.y) + l.emission.z) * l.area;
    float running = 0.0f;
    // Each weight is the inverse of the chance of picking that light. Powers 1 and 3 give table
    // entries 0.25 and 1, and weights 4 and 4/3.
    for (FlatLight& l : lights) {
        const float power = ((l.emission.x + l.emission.y) + l.emission.z) * l.area;
        running += power;
        light_cdf.push_back(running / total);
        l.weight = total / power;
    }
    // The map goes first, with a fixed share; the others share the rest by
    // power (halving and doubling are exact, so alone they keep their bits).
    if (s.environment) {
        // The map takes the place of both the sky and the plain background.
        environment = s.environment.get();
        sky = false;
        background = false;
        FlatLight map;
        map.kind = FlatLight::kEnvironment;
        if (!lights.empty()) {
            const float rest = 1.0f - kEnvironmentShare;
            // Squeezes the other lights' entries into the part above the map's share. With a share
            // of one half, entries 0.25 and 1 become 0.625 and 1, and a weight of 4 becomes 8.
            for (float& c : light_cdf) c = kEnvironmentShare + c * rest;
            for (FlatLight& l : lights) l.weight = l.weight / rest;
            map.weight = 1.0f / kEnvironmentShare;
        }
        lights.insert(lights.begin(), map);
        // The map is already in the list here, so a size above 1 means there are other lights;
        // alone, it takes the whole range.
        light_cdf.insert(light_cdf.begin(), lights.size() > 1 ? kEnvironmentShare : 1.0f);
    }
    lit = !lights.empty();
    one_lamp = lights.size() == 1 && lights[0].kind == FlatLight::kQuad;
    if (mis) {
        // Maps a primitive number to its index in lights, or -1 if it is not one. It is built
        // after the erasing and the insertion at the front, since both move indices. Lamps and the
        // map have no primitive and are skipped.
        light_of.assign(primitives, -1);
        for (std::size_t l = 0; l < lights.size(); ++l) {
            if (lights[l].kind != FlatLight::kEnvironment && !is_lamp(lights[l])) light_of[lights[l].primitive] = static_cast<std::int32_t>(l);
        }
    }
}

// Picks the first light whose table entry exceeds r: with entries 0.25 and 1, r = 0.25 gives light
// 1. The clamp catches an r at or above the last entry. With no lights the result is 0, which
// indexes nothing, so callers need to check lit first.
std::size_t FlatScene::light_for(float r) const {
    const auto it = std::upper_bound(light_cdf.begin(), light_cdf.end(), r);
    return std::min(static_cast<std::size_t>(it - light_cdf.begin()), lights.size() - 1);
}

// The argument is a position in the BVH's leaf order, not in the scene. The build carries each
// triangle's order along, so subtracting the object's first_order recovers its index within the
// shape: order 12 with a first of 10 is triangle 2.
bool FlatScene::covers(std::uint32_t triangle, const TriangleHit& on) const {
    const BvhTriangles& triangles = bvh.triangles();
    const std::uint32_t object = triangles.object(triangle);
    const FlatObject& o = objects[object];
    if (o.cut_out == nullptr) return true;
    const std::size_t within = triangles.order(triangle) - first_order[object];
    // textured_shape is dereferenced unchecked, so a material that yields a cut_out on triangles
    // must be one for which set_material records the shape.
    return corvane::covers(*o.cut_out, *o.textured_shape, object, within, on);
}

}  // namespace corvane
