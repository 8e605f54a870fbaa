// The progressive renderer: a scene, a camera and the film it accumulates.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "corvane/camera.hpp"
#include "corvane/film.hpp"
#include "corvane/math.hpp"
#include "corvane/scene.hpp"

namespace corvane {

struct FlatScene;

// Why `radians` cannot be set_camera's angle `name` ("yaw", "pitch"), or
// nothing when it can: the one rule of the hosts that take angles (a NaN
// view renders black and matches no saved state, not even its own).
std::optional<std::string> camera_angle_problem(const char* name, float radians);

// Every pass adds one sample to every pixel; the frame is the running average.
// Moved, never copied.
//
// Threads: a Renderer holds no lock. Different renderers may be used at the
// same time from different threads: their passes share the pool's workers,
// and each frame stays the bytes it would be alone. On one renderer, const
// calls (film() and its frames, samples(), the getters) may run at the same
// time as each other, but a call that changes it (render_pass, set_camera,
// set_seed, set_max_workers, restore, assignment) must overlap no other
// call on it: a host that shares one renderer between threads guards it
// with a lock of its own. render_pass spreads its rows over the workers
// itself and returns when they are all done.
class Renderer {
public:
    // A renderer of `scene` at the scene's start view, with an empty film of
    // the rows of `share` (stride at least 1) of a width x height image.
    // Throws std::invalid_argument for a width or height of 0, when the
    // film's sums could not even be sized, or for a scene that cannot be
    // drawn (a triangle corner that is not finite, a scene_problem, a start
    // view whose rays are not finite); std::out_of_range for a
    // quad axis above 2 or a mesh index past its positions. Builds the
    // scene's BVH, on the pool's workers.
    Renderer(std::uint64_t width, std::uint64_t height, Scene scene, RowShare share = {});

    Renderer(Renderer&&) noexcept = default;
    Renderer& operator=(Renderer&&) noexcept = default;
    Renderer(const Renderer&) = delete;
    Renderer& operator=(const Renderer&) = delete;

    // One sample more for every pixel, rows in parallel. The pass index is
    // samples(). A failure leaves no sums and samples() unchanged.
    void render_pass();

    // New view; the accumulation starts afresh. Any angles are taken (NaN
    // gives a black frame): hosts that take angles from users refuse views
    // whose camera fails gives_finite_rays before they get here.
    void set_camera(float yaw, float pitch);

    // Another seed gives another image of the same view whose noise is
    // independent of the first (a reference to measure noise against); 0,
    // the default, is the image the renderer has always made. The
    // accumulation starts afresh.
    void set_seed(std::uint32_t seed);
    std::uint32_t seed() const { return seed_; }

    // The accumulation so far: sums, passes, and the frames made of them.
    const Film& film() const { return film_; }

    // Whether passes also add the feature sums that the denoiser, the noise
    // estimate and the albedo, normal, depth and variance buffers read
    // (Film::keep_features): off at creation, since they slow every pass.
    // Turned on after passes, the features start from the next pass and the
    // accumulation is kept. A camera or seed change keeps the setting.
    void keep_features(bool keep) { film_.keep_features(keep); }
    bool keeps_features() const { return film_.keeps_features(); }

    // Passes since creation or the last camera change; every sum holds that many samples.
    std::uint32_t samples() const { return film_.passes(); }
    std::uint64_t width() const { return film_.width(); }
    std::uint64_t height() const { return film_.height(); }
    float yaw() const { return yaw_; }
    float pitch() const { return pitch_; }
    const Scene& scene() const { return scene_; }
    const Camera& camera() const { return camera_; }

    // Continues an accumulation saved from film().sums() and samples() of a
    // renderer with the same settings. Throws std::invalid_argument when the
    // number of sums does not match this renderer's rows; changes nothing then.
    void restore(std::uint32_t samples, std::span<const Vec3> sums) { film_.restore(samples, sums); }
    // The same with the feature sums saved beside them (Film::restore).
    void restore(std::uint32_t samples, std::vector<Vec3>&& sums, std::uint32_t feature_passes,
                 std::vector<FeatureSums>&& features) {
        film_.restore(samples, std::move(sums), feature_passes, std::move(features));
    }

    // Passes use at most `max_workers` worker threads (0: all), and never
    // more than the machine's pool has. The image does not depend on it.
    void set_max_workers(std::size_t max_workers);
    // The worker threads a pass uses.
    std::size_t workers() const;

private:
    Scene scene_;
    Film film_;
    std::shared_ptr<const FlatScene> flat_;  // what the integrator reads: built once, reads meshes in scene_
    Camera camera_;
    float yaw_ = 0.0f;
    float pitch_ = 0.0f;
    std::uint32_t seed_ = 0;
    std::size_t max_workers_ = 0;
};

}  // namespace corvane
