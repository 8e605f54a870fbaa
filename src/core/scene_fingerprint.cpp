/*
 * Boils a scene down to one 64-bit number that checkpoints store. SceneHash does all its work in
 * the constructor, feeding values one after another into `hash_`, the only state; the variants'
 * visits choose the matching add_shape or add_material. The sequence fed is the format:
 * reordering, adding or widening a value changes the fingerprint of scenes that have not changed.
 * Newer values are therefore fed only when a scene uses them.
 */
#include <cstdint>
#include <variant>

#include "corvane/scene.hpp"
#include "core/kinds.hpp"
#include "images/environment_map.hpp"
#include "images/texture.hpp"

namespace corvane {

namespace {

// FNV-1a over the values, floats by their bits.
class SceneHash {
public:
    // Objects count in order, so the same objects listed differently give another fingerprint.
    explicit SceneHash(const Scene& s) {
        for (const Object& o : s.objects) {
            // The kind goes before the values, since a triangle and a parallelogram both feed nine
            // floats and could otherwise hash alike.
            add(std::uint64_t{static_cast<std::uint8_t>(kind_of(o.shape))});
            std::visit([this](const auto& shape) { add_shape(shape); }, o.shape);
            add(std::uint64_t{static_cast<std::uint8_t>(kind_of(o.material))});
            std::visit([this](const auto& material) { add_material(material); }, o.material);
        }
        add(s.look_at);
        for (const float x : {s.distance, s.fov, s.start_yaw, s.start_pitch, s.aperture, s.focus_distance}) add(x);
        for (const Vec3 v : {s.back, s.up, s.background}) add(v);
        add(s.sky);
        add(s.orbit);
        // Only when framing, so that every other scene keeps its fingerprint.
        if (s.frame_radius != 0.0f) add(s.frame_radius);
        // The flag is fed either way; the map's contents follow only when there is one.
        add(bool{s.environment});
        if (s.environment) {
            const EnvironmentMap& map = *s.environment;
            add(std::uint64_t{map.width()});
            add(std::uint64_t{map.height()});
            // Texels count by value, so two separately loaded copies of one map give the same
            // fingerprint.
            for (const Vec3 v : map.texels()) add(v);
            add(map.scale());
            add(map.rotation());
        }
        // Only with lights, so that every other scene keeps its fingerprint.
        for (const PunctualLight& l : s.lights) {
            add(std::uint64_t{static_cast<std::uint8_t>(l.type)});
            for (const Vec3 v : {l.position, l.direction, l.intensity}) add(v);
            for (const float x : {l.inner_angle, l.outer_angle, l.angular_diameter}) add(x);
        }
    }
    std::uint64_t value() const { return hash_; }

private:
    // Each byte is mixed in by exclusive or and then a multiplication that wraps modulo 2^64.
    // Bytes are taken as they lie in memory, so the result depends on the host's byte order.
    void add_bytes(const void* data, std::size_t size) {
        for (std::size_t i = 0; i < size; ++i) {
            hash_ = (hash_ ^ static_cast<const unsigned char*>(data)[i]) * 0x100000001b3u;
        }
    }
    // By bits, 0.0 and -0.0 differ here although they compare equal.
    void add(float x) { add_bytes(&x, sizeof x); }
    void add(std::uint64_t n) { add_bytes(&n, sizeof n); }
    // Widened to eight bytes, the same as a count.
    void add(bool b) { add(std::uint64_t{b}); }
    void add(Vec3 v) {
        for (const float x : {v.x, v.y, v.z}) add(x);
    }
    void add_shape(const Sphere& s) {
        add(s.center);
        add(s.radius);
    }
    void add_shape(const Quad& q) {
        add(q.axis);
        for (const float x : {q.a_min, q.a_max, q.b_min, q.b_max, q.offset}) add(x);
    }
    void add_shape(const Triangle& t) {
        for (const Vec3 v : {t.a, t.b, t.c}) add(v);
    }
    void add_shape(const Parallelogram& p) {
        for (const Vec3 v : {p.corner, p.u, p.v}) add(v);
    }
    void add_shape(const Mesh& m) {
        // Each list's length goes in before its elements, so that the same numbers divided
        // differently between the lists do not feed the same bytes.
        add(std::uint64_t{m.positions.size()});
        for (const Vec3 v : m.positions) add(v);
        add(std::uint64_t{m.triangles.size()});
        // The whole index array at once: its elements lie side by side without padding.
        for (const auto& t : m.triangles) add_bytes(t.data(), sizeof t);
        add(std::uint64_t{m.normals.size()});
        for (const Vec3 v : m.normals) add(v);
        add(std::uint64_t{m.uvs.size()});
        for (const auto& uv : m.uvs) add_bytes(uv.data(), sizeof uv);
        // Added only when present, so that a mesh without them keeps the
        // fingerprint its checkpoints were saved with.
        if (!m.uvs1.empty() || !m.tangents.empty() || !m.colors.empty()) {
            add(std::uint64_t{m.uvs1.size()});
            for (const auto& uv : m.uvs1) add_bytes(uv.data(), sizeof uv);
            add(std::uint64_t{m.tangents.size()});
            for (const auto& t : m.tangents) add_bytes(t.data(), sizeof t);
            add(std::uint64_t{m.colors.size()});
            for (const Vec3 v : m.colors) add(v);
        }
    }
    void add_texture(const Texture& t) {
        add(std::uint64_t{t.width});
        add(std::uint64_t{t.height});
        for (const Vec3 v : t.texels) add(v);
        // With u's mode 0 and v's 1, the numbers fed are 0 and 17; with both at 1, just 1.
        add(static_cast<std::uint64_t>(t.wrap.u));
        // Only when it differs, so a texture of one mode keeps its fingerprint.
        if (t.wrap.v != t.wrap.u) add(static_cast<std::uint64_t>(t.wrap.v) + 16);
    }
    void add_material(const Diffuse& m) {
        add(m.albedo);
        add(bool{m.texture});
        if (m.texture) add_texture(*m.texture);
    }
    void add_material(const Metal& m) {
        add(m.albedo);
        add(m.fuzz);
    }
    void add_material(const Glass& m) { add(m.ior); }
    void add_material(const Emissive& m) { add(m.emission); }
    void add_material(const Checker& m) {
        add(m.even);
        add(m.odd);
        add(m.size);
    }
    void add_material(const Pbr& m) {
        add(m.base_color);
        for (const float x : {m.alpha, m.metallic, m.roughness, m.normal_scale, m.alpha_cutoff}) add(x);
        add(m.emission);
        add(static_cast<std::uint64_t>(m.alpha_mode));
        add(m.double_sided);
        // These four are fed for every Pbr material, an unset one as a lone false flag.
        for (const MaterialTexture* t : {&m.base_color_texture, &m.metallic_roughness_texture, &m.normal_texture,
                                         &m.emissive_texture}) {
            add_material_texture(*t);
        }
        // Added only when not the default, so that a material without
        // them keeps the fingerprint its checkpoints were saved with.
        const Pbr plain;
        // One value off its default brings in the whole group. The defaults are part of the
        // format: changing one in Pbr changes which materials feed this group, and with it their
        // fingerprints.
        if (m.ior != plain.ior || m.specular != plain.specular || !(m.specular_color == plain.specular_color) ||
            m.specular_texture || m.specular_color_texture) {
            for (const float x : {m.ior, m.specular}) add(x);
            add(m.specular_color);
            add_material_texture(m.specular_texture);
            add_material_texture(m.specular_color_texture);
        }
        // Tested apart from the group above, so using one group does not bring in the other.
        if (m.transmission != plain.transmission || m.transmission_texture || m.thickness != plain.thickness ||
            !(m.attenuation_color == plain.attenuation_color) || m.attenuation_distance != plain.attenuation_distance) {
            for (const float x : {m.transmission, m.thickness, m.attenuation_distance}) add(x);
            add(m.attenuation_color);
            add_material_texture(m.transmission_texture);
        }
        // While coated() is false, the clearcoat values leave the fingerprint as it is; sheened()
        // does the same for the sheen below.
        if (m.coated()) {
            for (const float x : {m.clearcoat, m.clearcoat_roughness, m.clearcoat_normal_scale}) add(x);
            add_material_texture(m.clearcoat_texture);
            add_material_texture(m.clearcoat_roughness_texture);
            add_material_texture(m.clearcoat_normal_texture);
        }
        if (m.sheened()) {
            add(m.sheen_color);
            add(m.sheen_roughness);
            add_material_texture(m.sheen_color_texture);
            add_material_texture(m.sheen_roughness_texture);
        }
    }
    void add_material_texture(const MaterialTexture& t) {
        add(bool{t});
        // Without an image, the coordinate set and transform have no effect on the fingerprint.
        if (!t) return;
        add(std::uint64_t{t.uv_set});
        for (const float x : t.uv_transform) add(x);
        add_texture(*t.image);
        // Alpha is added here and not in add_texture, so a Diffuse texture's fingerprint rests on
        // its colours alone. The count tells an image without alpha from one with it.
        add(std::uint64_t{t.image->alpha.size()});
        for (const float a : t.image->alpha) add(a);
    }

    // FNV-1a's 64-bit starting value; another one would change every fingerprint.
    std::uint64_t hash_ = 0xcbf29ce484222325u;
};

}  // namespace

std::uint64_t scene_fingerprint(const Scene& scene) { return SceneHash(scene).value(); }

}  // namespace corvane
