#include "integrator/materials/sampled.hpp"

#include <type_traits>
#include <variant>

// The sampled materials: one include each, and each in the list below.
#include "integrator/materials/pbr_material.hpp"

namespace corvane {

namespace {

template <class M, class... Kinds>
constexpr bool kOneOf = (std::is_same_v<M, Kinds> || ...);

template <class M>
constexpr bool Sampled = kOneOf<M, Pbr>;

}  // namespace

bool is_sampled(const Material& material) {
    return std::visit([](const auto& m) { return Sampled<std::decay_t<decltype(m)>>; }, material);
}

SampledValues sampled_values(const Material& material, Vec3 normal) {
    return std::visit(
        [&](const auto& m) {
            if constexpr (Sampled<std::decay_t<decltype(m)>>) return sampled_values(m, normal);
            return SampledValues{};
        },
        material);
}

SampledValues sampled_values(const Material& material, const Shape& shape, std::size_t triangle,
                             const TriangleHit& on, Vec3 normal) {
    return std::visit(
        [&](const auto& m) {
            if constexpr (Sampled<std::decay_t<decltype(m)>>) return sampled_values(m, shape, triangle, on, normal);
            return SampledValues{};
        },
        material);
}

Vec3 mean_emission(const Material& material) {
    if (const auto* e = std::get_if<Emissive>(&material)) return e->emission;
    return std::visit(
        [](const auto& m) {
            if constexpr (Sampled<std::decay_t<decltype(m)>>) return mean_emission(m);
            return Vec3{};
        },
        material);
}

bool emission_varies(const Material& material) {
    return std::visit(
        [](const auto& m) {
            if constexpr (Sampled<std::decay_t<decltype(m)>>) return emission_varies(m);
            return false;
        },
        material);
}

bool bends_normals(const Material& material) {
    return std::visit(
        [](const auto& m) {
            if constexpr (Sampled<std::decay_t<decltype(m)>>) return bends_normals(m);
            return false;
        },
        material);
}

}  // namespace corvane
