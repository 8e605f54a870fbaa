// Test-only access to a renderer's state: the checks drive rows by hand and
// install renderers that the public operations would never build.
#pragma once

#include <cstdint>
#include <vector>

#include "corvane/renderer.hpp"

namespace corvane {

struct RendererAccess {
    static std::vector<Vec3>& accum(Renderer& r) { return r.film_.sums_; }
    static const std::vector<Vec3>& accum(const Renderer& r) { return r.film_.sums_; }
    static std::uint32_t& samples(Renderer& r) { return r.film_.passes_; }
};

}  // namespace corvane
