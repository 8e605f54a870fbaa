#include "packet_scene.hpp"

#include "integrator_packet.hpp"

namespace corvane {

PacketScene::PacketScene(const Scene& s) : scene(&s) {
    for (const Object& object : s.objects) {
        PacketShape shape;
        Vec3 qn{};
        if (const auto* sphere = std::get_if<Sphere>(&object.shape)) {
            shape.sphere = true;
            shape.cx = sphere->center.x;
            shape.cy = sphere->center.y;
            shape.cz = sphere->center.z;
            shape.radius = sphere->radius;
        } else {
            const auto& q = std::get<Quad>(object.shape);
            shape.axis = static_cast<std::int32_t>(q.axis);
            shape.a_min = q.a_min;
            shape.a_max = q.a_max;
            shape.b_min = q.b_min;
            shape.b_max = q.b_max;
            shape.offset = q.offset;
            shape.radius = 1.0f;
            qn = Quad::normal(q.axis);
        }
        shapes.push_back(shape);
        cx.push_back(shape.cx);
        cy.push_back(shape.cy);
        cz.push_back(shape.cz);
        radius.push_back(shape.radius);
        qnx.push_back(qn.x);
        qny.push_back(qn.y);
        qnz.push_back(qn.z);
        is_sphere.push_back(shape.sphere ? 1 : 0);
        add_material(object.material);
    }
    // Lanes that hit nothing gather object 0: make sure there is one.
    if (shapes.empty()) {
        cx = cy = cz = qnx = qny = qnz = {0.0f};
        radius = {1.0f};
        is_sphere = {0};
        add_material(Diffuse{});
    }
    if (s.light) light_area = s.light->quad.area();
}

void PacketScene::add_material(const Material& material) {
    kind.push_back(static_cast<std::int32_t>(material.index()));
    Vec3 albedo{};
    Vec3 odd{};
    float size = 1.0f;
    Vec3 emission{};
    if (const auto* m = std::get_if<Diffuse>(&material)) albedo = m->albedo;
    if (const auto* m = std::get_if<Checker>(&material)) {
        albedo = m->even;
        odd = m->odd;
        size = m->size;
    }
    if (const auto* m = std::get_if<Emissive>(&material)) emission = m->emission;
    ar.push_back(albedo.x);
    ag.push_back(albedo.y);
    ab.push_back(albedo.z);
    odd_r.push_back(odd.x);
    odd_g.push_back(odd.y);
    odd_b.push_back(odd.z);
    cell.push_back(size);
    er.push_back(emission.x);
    eg.push_back(emission.y);
    eb.push_back(emission.z);
}

bool packets_support(const Scene& scene) {
    for (const Object& object : scene.objects) {
        if (const auto* q = std::get_if<Quad>(&object.shape); q && q->axis > 2) return false;
    }
    return !scene.light || scene.light->quad.axis <= 2;
}

}  // namespace corvane
