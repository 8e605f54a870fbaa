// The six flat calls, and the denoised frame, for JavaScript. A C++ failure reaches JavaScript as an
// Error carrying its message, never as a bare exception pointer.
#include <emscripten/bind.h>
#include <emscripten/val.h>

#include <exception>
#include <string>

#include "corvane/api.hpp"
#include "corvane/scene.hpp"

namespace {

using emscripten::val;

template <class Call>
auto translating_failures(Call&& call) -> decltype(call()) {
    try {
        return call();
    } catch (const std::exception& e) {
        val::global("Error").new_(std::string(e.what())).throw_();
    } catch (...) {
        val::global("Error").new_(std::string("unknown C++ exception")).throw_();
    }
    __builtin_unreachable();
}

void init(std::uint32_t width, std::uint32_t height, bool sky) {
    translating_failures([&] { corvane::pt_init(width, height, sky); });
}

void render(std::uint32_t passes) {
    translating_failures([&] { corvane::pt_render(passes); });
}

// A fresh Uint8Array (not a view into wasm memory): RGBA, rows from the top.
val frame() {
    return translating_failures([] {
        const auto bytes = corvane::pt_frame();
        return val::global("Uint8Array").new_(emscripten::typed_memory_view(bytes.size(), bytes.data()));
    });
}

// The same, denoised.
val denoised_frame() {
    return translating_failures([] {
        const auto bytes = corvane::pt_denoised_frame();
        return val::global("Uint8Array").new_(emscripten::typed_memory_view(bytes.size(), bytes.data()));
    });
}

std::uint32_t samples() {
    return translating_failures([] { return corvane::pt_samples(); });
}

void set_camera(float yaw, float pitch) {
    translating_failures([&] { corvane::pt_set_camera(yaw, pitch); });
}

std::uint32_t threads() {
    return translating_failures([] { return corvane::pt_threads(); });
}

// The named scene's start view, { yaw, pitch } in radians, so the page
// restarts where a fresh renderer looks.
val start_view(const std::string& scene) {
    return translating_failures([&] {
        const corvane::Scene named = corvane::builtin_scene(scene);
        val view = val::object();
        view.set("yaw", named.start_yaw);
        view.set("pitch", named.start_pitch);
        return view;
    });
}

}  // namespace

EMSCRIPTEN_BINDINGS(corvane) {
    emscripten::function("pt_init", &init);
    emscripten::function("pt_render", &render);
    emscripten::function("pt_frame", &frame);
    emscripten::function("pt_denoised_frame", &denoised_frame);
    emscripten::function("pt_samples", &samples);
    emscripten::function("pt_set_camera", &set_camera);
    emscripten::function("pt_threads", &threads);
    emscripten::function("start_view", &start_view);
}
