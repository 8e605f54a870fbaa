#include "corvane/api.hpp"

#include <stdexcept>
#include <utility>

#include "api/global_renderer.hpp"
#include "parallel/pool.hpp"

namespace corvane {

constinit GlobalRenderer RENDERER;

namespace {

// pt_denoised_frame may be asked after any pass.
Renderer with_features(Renderer renderer) {
    renderer.keep_features(true);
    return renderer;
}

// Runs `operation` on the global renderer under the lock, installing the
// default renderer if there is none. A failure on the way out poisons.
template <class Operation>
auto with_renderer(Operation&& operation) {
    const std::lock_guard guard(RENDERER.lock);
    if (RENDERER.poisoned) throw std::runtime_error(kPoisonMessage);
    try {
        if (!RENDERER.renderer) RENDERER.renderer = with_features(Renderer(320, 240, Scene::cornell_box()));
        return operation(*RENDERER.renderer);
    } catch (...) {
        RENDERER.poisoned = true;
        throw;
    }
}

}  // namespace

void pt_init(std::uint32_t width, std::uint32_t height, bool sky) {
    // Built before the lock is taken: a size of 0 is refused with nothing changed.
    Renderer fresh = with_features(Renderer(width, height, sky ? Scene::sky_scene() : Scene::cornell_box()));
    const std::lock_guard guard(RENDERER.lock);
    if (RENDERER.poisoned) throw std::runtime_error(kPoisonMessage);
    RENDERER.renderer = std::move(fresh);
}

void pt_render(std::uint32_t passes) {
    with_renderer([passes](Renderer& r) {
        for (std::uint32_t i = 0; i < passes; ++i) {
            if (std::exchange(RENDERER.fail_next_pass, false)) throw std::runtime_error(kInjectedFailureMessage);
            r.render_pass();
        }
    });
}

void fail_next_pass() {
    const std::lock_guard guard(RENDERER.lock);
    RENDERER.fail_next_pass = true;
}

std::vector<std::uint8_t> pt_frame() {
    return with_renderer([](const Renderer& r) { return r.film().to_rgba8(); });
}

std::vector<std::uint8_t> pt_denoised_frame() {
    return with_renderer([](const Renderer& r) { return rgba8_of(r.film().denoised()); });
}

std::uint32_t pt_samples() {
    return with_renderer([](const Renderer& r) { return r.samples(); });
}

void pt_set_camera(float yaw, float pitch) {
    with_renderer([yaw, pitch](Renderer& r) { r.set_camera(yaw, pitch); });
}

std::uint32_t pt_threads() { return static_cast<std::uint32_t>(pool::worker_count()); }

}  // namespace corvane
