#include "core/alpha_coverage.hpp"

#include "core/texture_coordinates.hpp"
#include "images/texture.hpp"

namespace corvane {

namespace {

// splitmix64's finaliser: every input bit reaches every output bit.
std::uint64_t mix(std::uint64_t x) {
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9u;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebu;
    return x ^ (x >> 31);
}

// A corner weight (in [0, 1] at a hit) in steps of 2^-16, so that two rays
// meeting the same point with weights a few ulps apart agree, almost always.
std::uint64_t quantised(float w) {
    const float steps = w * 65536.0f;
    // NaN fails the test and counts as 0.
    return steps >= 0.0f && steps <= 65536.0f ? static_cast<std::uint64_t>(steps + 0.5f) : 0;
}

}  // namespace

const Pbr* cut_out_material(const Material& material) {
    const auto* m = std::get_if<Pbr>(&material);
    if (m == nullptr || m->alpha_mode == AlphaMode::opaque) return nullptr;
    const bool texture_alpha = m->base_color_texture && !m->base_color_texture.image->alpha.empty();
    return m->alpha < 1.0f || texture_alpha ? m : nullptr;
}

float coverage(const Pbr& material, const Shape& shape, std::size_t triangle, const TriangleHit& on) {
    const MaterialTexture& texture = material.base_color_texture;
    if (!texture || texture.image->alpha.empty()) return material.alpha;
    const auto uv = transformed_coordinates(texture, texture_coordinates(shape, triangle, on, texture.uv_set));
    return material.alpha * texture.image->alpha_at(uv[0], uv[1]);
}

float blend_threshold(std::size_t object, std::size_t triangle, const TriangleHit& on) {
    const std::uint64_t place = (quantised(on.wb) << 17) | quantised(on.wc);
    const std::uint64_t h = mix(mix(mix(object) + triangle) + place);
    return static_cast<float>(h >> 40) * 0x1p-24f;  // 24 bits: every value exact, below 1
}

bool covers(const Pbr& material, const Shape& shape, std::size_t object, std::size_t triangle, const TriangleHit& on) {
    switch (material.alpha_mode) {
    case AlphaMode::opaque: return true;
    case AlphaMode::mask: return coverage(material, shape, triangle, on) >= material.alpha_cutoff;
    case AlphaMode::blend: return coverage(material, shape, triangle, on) > blend_threshold(object, triangle, on);
    }
    return true;
}

}  // namespace corvane
