// The kinds of material and shape by name. Each is its alternative's place
// in the Material or Shape variant, tied to it below, so that code that
// branches on a kind (the integrator's lanes, the scene file's types, the
// fingerprint, which checkpoints store) never writes a bare number.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <variant>

#include "corvane/scene.hpp"

namespace corvane {

enum class MaterialKind : std::uint8_t { diffuse = 0, metal, glass, emissive, checker, pbr };
// The built-in five have steps of their own; every kind after them is
// sampled through its BSDF (integrator/materials/).
inline constexpr MaterialKind kLastBuiltInMaterial = MaterialKind::checker;
enum class ShapeKind : std::uint8_t { sphere = 0, quad, triangle, parallelogram, mesh };

constexpr MaterialKind kind_of(const Material& material) { return static_cast<MaterialKind>(material.index()); }
constexpr ShapeKind kind_of(const Shape& shape) { return static_cast<ShapeKind>(shape.index()); }

namespace kinds_detail {

template <class Variant, auto kind, class T>
constexpr bool names = std::is_same_v<std::variant_alternative_t<static_cast<std::size_t>(kind), Variant>, T>;

}  // namespace kinds_detail

static_assert(kinds_detail::names<Material, MaterialKind::diffuse, Diffuse>);
static_assert(kinds_detail::names<Material, MaterialKind::metal, Metal>);
static_assert(kinds_detail::names<Material, MaterialKind::glass, Glass>);
static_assert(kinds_detail::names<Material, MaterialKind::emissive, Emissive>);
static_assert(kinds_detail::names<Material, MaterialKind::checker, Checker>);
static_assert(kinds_detail::names<Material, MaterialKind::pbr, Pbr>);
static_assert(std::variant_size_v<Material> == 6, "a new material needs its kind");

static_assert(kinds_detail::names<Shape, ShapeKind::sphere, Sphere>);
static_assert(kinds_detail::names<Shape, ShapeKind::quad, Quad>);
static_assert(kinds_detail::names<Shape, ShapeKind::triangle, Triangle>);
static_assert(kinds_detail::names<Shape, ShapeKind::parallelogram, Parallelogram>);
static_assert(kinds_detail::names<Shape, ShapeKind::mesh, Mesh>);
static_assert(std::variant_size_v<Shape> == 5, "a new shape needs its kind");

}  // namespace corvane
