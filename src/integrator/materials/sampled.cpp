/*
 * Answers questions about any Material by forwarding them to the overloads of the kind it holds.
 * Each public function hands of_sampled a default and a generic lambda; for a kind that Sampled
 * lists, the lambda runs on the concrete struct, where the exact overload wins over the Material
 * one. Other kinds get the default.
 */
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

// `ask` of a sampled material, `otherwise` of a built-in one: the one
// dispatch every question below goes through.
template <class Answer, class Ask>
Answer of_sampled(const Material& material, Answer otherwise, const Ask& ask) {
    return std::visit(
        [&](const auto& m) -> Answer {
            // The branch must be discarded at compile time: a built-in struct passed to ask could
            // convert back to Material and call the same function again without end. A newly
            // listed kind needs its own overloads for the same reason.
            if constexpr (Sampled<std::decay_t<decltype(m)>>) return ask(m);
            return otherwise;
        },
        material);
}

}  // namespace

bool is_sampled(const Material& material) {
    return std::visit([](const auto& m) { return Sampled<std::decay_t<decltype(m)>>; }, material);
}

SampledValues sampled_values(const Material& material, Vec3 normal) {
    return of_sampled(material, SampledValues{}, [&](const auto& m) { return sampled_values(m, normal); });
}

SampledValues sampled_values(const Material& material, const Shape& shape, std::size_t triangle,
                             const TriangleHit& on, Vec3 normal) {
    return of_sampled(material, SampledValues{},
                      [&](const auto& m) { return sampled_values(m, shape, triangle, on, normal); });
}

Vec3 mean_emission(const Material& material) {
    // Emissive is not in Sampled, so of_sampled would report it as black.
    if (const auto* e = std::get_if<Emissive>(&material)) return e->emission;
    return of_sampled(material, Vec3{}, [](const auto& m) { return mean_emission(m); });
}

bool emission_varies(const Material& material) {
    return of_sampled(material, false, [](const auto& m) { return emission_varies(m); });
}

// A built-in material answers 0, as it fills none of the numbers.
std::size_t sampled_parameters_used(const Material& material) {
    return of_sampled(material, std::size_t{0}, [](const auto& m) { return parameters_used(m); });
}

bool bends_normals(const Material& material) {
    return of_sampled(material, false, [](const auto& m) { return bends_normals(m); });
}

}  // namespace corvane
