// Linked only into the test build of the module: the library's test hooks,
// to reach the poisoned state from JavaScript, to check the lane sincosf
// on wasm's own double lanes, and to render a scene file's text in one
// call for comparison with the native frame.
#include <emscripten/bind.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "corvane/renderer.hpp"
#include "corvane/scene_file.hpp"
#include "api/global_renderer.hpp"
#include "libm/sincosf_lanes.hpp"
#include "libm/sincosf_port.hpp"

namespace {

// How many of `args` get another sin or cos from the lanes than from the
// scalar port (bit for bit).
std::uint32_t mismatches(const std::vector<float>& args) {
    std::vector<float> sin(args.size());
    std::vector<float> cos(args.size());
    corvane::sincosf_lanes(args.data(), sin.data(), cos.data(), args.size());
    std::uint32_t count = 0;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const corvane::SinCos want = corvane::portable_sincosf(args[i]);
        count += (std::memcmp(&want.sin, &sin[i], sizeof(float)) != 0 || std::memcmp(&want.cos, &cos[i], sizeof(float)) != 0)
                     ? 1u
                     : 0u;
    }
    return count;
}

// Every argument r2 * 2 pi the direction sampler can produce, and every 61st
// float below 120 in magnitude (both signs), in blocks of 2^16.
std::uint32_t sincosf_lane_mismatches() {
    constexpr std::uint32_t kBlock = 1u << 16;
    constexpr std::uint32_t kBelow120 = 0x42f00000u;  // the bits of 120.0f
    std::vector<float> args(kBlock);
    std::uint32_t count = 0;
    for (std::uint32_t k = 0; k < (1u << 24); k += kBlock) {
        for (std::uint32_t i = 0; i < kBlock; ++i) args[i] = (static_cast<float>(k + i) * 5.9604645e-8f) * 6.2831855f;
        count += mismatches(args);
    }
    std::uint32_t bits = 0;
    while (bits < kBelow120) {
        for (std::uint32_t i = 0; i < kBlock; i += 2, bits += 61) {
            const std::uint32_t b = bits < kBelow120 ? bits : 0;
            std::memcpy(&args[i], &b, sizeof b);
            const std::uint32_t negative = b | 0x80000000u;
            std::memcpy(&args[i + 1], &negative, sizeof negative);
        }
        count += mismatches(args);
    }
    return count;
}

// The frame after `passes` passes of the scene in `text`.
emscripten::val scene_frame(const std::string& text, std::uint32_t width, std::uint32_t height, std::uint32_t passes) {
    try {
        corvane::Renderer r(width, height, corvane::parse_scene(text, "scene.json"));
        for (std::uint32_t i = 0; i < passes; ++i) r.render_pass();
        const std::vector<std::uint8_t> bytes = r.film().to_rgba8();
        return emscripten::val::global("Uint8Array").new_(emscripten::typed_memory_view(bytes.size(), bytes.data()));
    } catch (const std::exception& e) {
        emscripten::val::global("Error").new_(std::string(e.what())).throw_();
    }
    return emscripten::val::undefined();
}

}  // namespace

EMSCRIPTEN_BINDINGS(corvane_testing) {
    emscripten::function("scene_frame_for_tests", &scene_frame);
    emscripten::function("fail_next_pass_for_tests", &corvane::fail_next_pass);
    emscripten::constant("INJECTED_FAILURE_FOR_TESTS", std::string(corvane::kInjectedFailureMessage));
    emscripten::function("sincosf_lane_mismatches_for_tests", &sincosf_lane_mismatches);
}
