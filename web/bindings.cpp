// The six flat calls, and the denoised frame, for JavaScript; and scenes
// from files (written into the module's in-memory file system) with a
// renderer of their own. A C++ failure reaches JavaScript as an Error
// carrying its message, never as a bare exception pointer.
#include <emscripten/bind.h>
#include <emscripten/val.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "corvane/api.hpp"
#include "corvane/film.hpp"
#include "corvane/renderer.hpp"
#include "corvane/scene.hpp"
#include "corvane/scene_file.hpp"
#include "corvane/version.hpp"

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

// A fresh Uint8Array (not a view into wasm memory).
val bytes_of(const std::vector<std::uint8_t>& bytes) {
    return val::global("Uint8Array").new_(emscripten::typed_memory_view(bytes.size(), bytes.data()));
}

void init(std::uint32_t width, std::uint32_t height, bool sky) {
    translating_failures([&] { corvane::pt_init(width, height, sky); });
}

void render(std::uint32_t passes) {
    translating_failures([&] { corvane::pt_render(passes); });
}

// RGBA, rows from the top.
val frame() {
    return translating_failures([] { return bytes_of(corvane::pt_frame()); });
}

// The same, denoised.
val denoised_frame() {
    return translating_failures([] { return bytes_of(corvane::pt_denoised_frame()); });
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

// A file the page was given, stored at `path` (folders made as needed) so
// that a scene loads it as it would from disk.
void put_file(const std::string& path, const val& contents) {
    translating_failures([&] {
        const std::vector<std::uint8_t> bytes = emscripten::convertJSArrayToNumberVector<std::uint8_t>(contents);
        const std::filesystem::path where(path);
        if (where.has_parent_path()) std::filesystem::create_directories(where.parent_path());
        std::ofstream out(where, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        if (!out) throw std::runtime_error(path + ": cannot be stored");
    });
}

// The paths a scene file names (models, textures, its environment map), so
// that the page can store dropped files where the scene will look for them.
val scene_file_references(const val& contents) {
    return translating_failures([&] {
        const std::vector<std::uint8_t> bytes = emscripten::convertJSArrayToNumberVector<std::uint8_t>(contents);
        val names = val::array();
        const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        for (const std::string& name : corvane::scene_file_references(text)) names.call<void>("push", name);
        return names;
    });
}

// The extensions the loaders know a file by: { scene: ".json", models: [...] }.
val file_extensions() {
    val models = val::array();
    for (const std::string_view extension : corvane::kModelExtensions) models.call<void>("push", std::string(extension));
    val out = val::object();
    out.set("scene", std::string(corvane::kSceneFileExtension));
    out.set("models", models);
    return out;
}

// Short of straight up and down, where the view would flip.
constexpr float kPitchLimit = 1.5207963f;  // pi / 2 - 0.05

// The pitches the page lets the camera take. An orbiting eye stays above
// whatever lies straight below the point it circles (the ground), by a
// fiftieth of its distance; a turning eye stays put and may look anywhere
// short of the poles.
val pitch_range(const corvane::Scene& scene) {
    float lowest = -kPitchLimit;
    if (scene.orbit && scene.distance > 0.0f) {
        const corvane::Vec3 up = corvane::normalize(scene.up);
        if (const auto hit = scene.intersect(corvane::Ray{scene.look_at, -up}, 1e-4f, corvane::kNoLimit)) {
            const float height = corvane::dot(scene.look_at - hit->point, up);
            const float sine = std::clamp((0.02f * scene.distance - height) / scene.distance, -1.0f, 1.0f);
            lowest = std::max(lowest, std::asin(sine));
        }
    }
    val range = val::object();
    range.set("min", lowest);
    range.set("max", kPitchLimit);
    return range;
}

// A scene the page may render: a built-in one by name, or a file stored
// with put_file, read with the working folder at `folder` so that its
// name in messages is `file` as the page gave it.
class SceneHandle {
public:
    static SceneHandle builtin(const std::string& name) {
        return translating_failures([&] { return SceneHandle(corvane::builtin_scene(name), {}); });
    }
    static SceneHandle load(const std::string& folder, const std::string& file) {
        return translating_failures([&] {
            std::filesystem::current_path(folder);
            std::vector<std::string> warnings;
            corvane::Scene scene = corvane::load_scene_file(file, &warnings);
            return SceneHandle(std::move(scene), std::move(warnings));
        });
    }

    val info() const {
        val out = val::object();
        out.set("name", scene_.name);
        out.set("yaw", scene_.start_yaw);
        out.set("pitch", scene_.start_pitch);
        out.set("orbit", scene_.orbit);
        out.set("pitch_range", pitch_range(scene_));
        val warnings = val::array();
        for (const std::string& line : warnings_) warnings.call<void>("push", line);
        out.set("warnings", warnings);
        return out;
    }
    const corvane::Scene& scene() const { return scene_; }

private:
    SceneHandle(corvane::Scene scene, std::vector<std::string> warnings)
        : scene_(std::move(scene)), warnings_(std::move(warnings)) {}

    corvane::Scene scene_;
    std::vector<std::string> warnings_;
};

corvane::Display display_of(float exposure, bool filmic) {
    return {exposure, filmic ? corvane::ViewTransform::filmic : corvane::ViewTransform::standard};
}

// corvane::Renderer for JavaScript: the same frames as the command line's
// for the same scene, size, view and passes.
class ViewRenderer {
public:
    ViewRenderer(const SceneHandle& scene, std::uint32_t width, std::uint32_t height)
        : renderer_(translating_failures([&] {
              corvane::Renderer renderer(width, height, scene.scene());
              renderer.keep_features(true);  // the viewer's Denoise toggle may be turned on at any pass
              return renderer;
          })) {}

    void render(std::uint32_t passes) {
        translating_failures([&] {
            for (std::uint32_t i = 0; i < passes; ++i) renderer_.render_pass();
        });
    }
    // Shown through the display of `exposure` stops and the filmic view or
    // the standard one, as the command line's --exposure and --view show it.
    val frame(float exposure, bool filmic) const {
        return translating_failures([&] { return bytes_of(renderer_.film().to_rgba8(display_of(exposure, filmic))); });
    }
    val denoised_frame(float exposure, bool filmic) const {
        return translating_failures(
            [&] { return bytes_of(corvane::rgba8_of(renderer_.film().denoised(), display_of(exposure, filmic))); });
    }
    std::uint32_t samples() const { return renderer_.samples(); }
    void set_camera(float yaw, float pitch) {
        translating_failures([&] { renderer_.set_camera(yaw, pitch); });
    }

private:
    corvane::Renderer renderer_;
};

std::string version() { return CORVANE_VERSION; }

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
    emscripten::function("put_file", &put_file);
    emscripten::function("scene_file_references", &scene_file_references);
    emscripten::function("file_extensions", &file_extensions);
    emscripten::function("version", &version);
    emscripten::class_<SceneHandle>("Scene")
        .class_function("builtin", &SceneHandle::builtin)
        .class_function("load", &SceneHandle::load)
        .function("info", &SceneHandle::info);
    emscripten::class_<ViewRenderer>("Renderer")
        .constructor<const SceneHandle&, std::uint32_t, std::uint32_t>()
        .function("render", &ViewRenderer::render)
        .function("frame", &ViewRenderer::frame)
        .function("denoised_frame", &ViewRenderer::denoised_frame)
        .function("samples", &ViewRenderer::samples)
        .function("set_camera", &ViewRenderer::set_camera);
}
