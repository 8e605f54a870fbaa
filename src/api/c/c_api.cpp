// The C interface (corvane.h) over the public C++ API. Every call catches
// everything: a C caller cannot unwind a C++ exception.
#include "corvane/corvane.h"
#include "corvane/message_text.hpp"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <filesystem>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "corvane/memory.hpp"
#include "corvane/renderer.hpp"
#include "corvane/save.hpp"
#include "corvane/scene.hpp"
#include "corvane/scene_file.hpp"
#include "corvane/version.hpp"
#include "parallel/pool.hpp"

// Lets a C program create a renderer from a named scene or JSON text, add passes to it, read or
// save its frames and destroy it. Calls that can fail run their work as a lambda inside `guarded`,
// which turns exceptions into a code and a message kept per thread. Both create calls load through
// `scene_for` and then hand the scene to `make_handle`; the four frame readers share `copy_frame`.
// A pass that throws in `render_passes` sets `failed`, and from then on `usable` refuses the
// handle to whatever needs the film. Such a handle can still be asked for its size, camera and
// warnings, and must still be destroyed.
struct corvane_renderer {
    corvane::Renderer renderer;
    std::string warnings;  // one line each, '\n' after each
    bool failed = false;   // a pass threw: the film lost its sums
};

namespace {

using corvane::Renderer;
using corvane::Scene;

// A failure the C API finds itself, before the library is asked.
struct Refusal {
    // One of the CORVANE_ERROR_ codes. The type does not derive from std::exception, so handlers
    // for standard exceptions further in, such as the one in corvane_save, let it through to
    // `guarded`.
    int code;
    std::string message;
};

// Written by `record` alone. A call that succeeds does not reset it, so it describes the thread's
// latest failure, not its latest call.
struct LastError {
    int code = CORVANE_OK;
    std::string message;
};
// One per thread, so a failure on one thread cannot replace the message another is about to read.
thread_local LastError last_error;

// When even the message cannot be stored.
constexpr const char* kNoMemoryForMessage = "out of memory (the message could not be kept)";

// The code is stored first because it needs no allocation: building the message can throw, and the
// code must survive that. The message reads as the call's name, a colon and the reason.
void record(int code, const char* call, const char* what) noexcept {
    last_error.code = code;
    try {
        last_error.message = std::string(call) + ": " + corvane::printable(what);
    } catch (...) {
        last_error.message.clear();  // corvane_last_error falls back on kNoMemoryForMessage
    }
}

// Runs `body`, turning whatever it throws into a code and the thread's last
// error. `fallback` is what a failing call returns.
template <class Result, class Body>
Result guarded(const char* call, Result fallback, Body&& body) noexcept {
    // The order of the handlers matters: bad_alloc and invalid_argument derive from
    // std::exception, so behind that handler they would lose their own codes. Other standard
    // exceptions, std::out_of_range among them, become CORVANE_ERROR_FAILED.
    try {
        return body();
    } catch (const Refusal& r) {
        record(r.code, call, r.message.c_str());
    } catch (const corvane::SceneFileError& e) {
        record(CORVANE_ERROR_SCENE, call, e.what());
    } catch (const std::bad_alloc&) {
        record(CORVANE_ERROR_MEMORY, call, "out of memory");
    } catch (const std::invalid_argument& e) {
        record(CORVANE_ERROR_ARGUMENT, call, e.what());
    } catch (const std::exception& e) {
        record(CORVANE_ERROR_FAILED, call, e.what());
    } catch (...) {
        record(CORVANE_ERROR_FAILED, call, "an unknown failure");
    }
    return fallback;
}

// The same for calls that return a code: the failure's own.
template <class Body>
int guarded(const char* call, Body&& body) noexcept {
    // Set only once `body` has run to its end. The inner call returns 0 either way, and last_error
    // may still hold an older failure, so neither could tell success from failure alone.
    bool done = false;
    guarded(call, 0, [&] {
        body();
        done = true;
        return 0;
    });
    // When `body` threw, `record` has just set the code on this same thread, so it belongs to this
    // call.
    return done ? CORVANE_OK : last_error.code;
}

// Hands the pointer back so that the check and the use fit in one expression. `what` opens the
// message, as in "the path is NULL".
template <class T>
T* required(T* pointer, const char* what) {
    if (pointer == nullptr) throw Refusal{CORVANE_ERROR_ARGUMENT, std::string(what) + " is NULL"};
    return pointer;
}

// A renderer whose film still holds its sums.
template <class Handle>
Handle* usable(Handle* handle) {
    // The null check has to come first, since the next line reads through the handle.
    required(handle, "the renderer");
    if (handle->failed) {
        throw Refusal{CORVANE_ERROR_FAILED, "a pass of this renderer failed and took its samples; destroy it"};
    }
    return handle;
}

// Every line ends in a newline, the last included, so no warnings at all give an empty string.
std::string joined_lines(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + '\n';
    return text;
}

// The render a handle of this size is, as the memory check sees it: the
// film alone, the host's frames being the caller's.
corvane::RenderMemory render_of(std::uint32_t width, std::uint32_t height) { return {width, height, 0, ""}; }

// Asked anew on each use: `scene_for` needs it before the scene is read, and `make_handle` again
// once the scene exists.
corvane::MemoryLimit memory_here() { return corvane::memory_limit(corvane::pool::worker_count()); }

// The scene `load` reads, with its images held to what the render leaves
// them; an allocation that fails while it is read or built is a refusal.
template <class Load>
Scene scene_for(std::uint32_t width, std::uint32_t height, Load&& load) {
    // Only bad_alloc is reworded here, to name the render's size. Other failures, such as a
    // SceneFileError, pass through to `guarded` and keep their own codes.
    try {
        return load(corvane::room_for_images(render_of(width, height), memory_here()));
    } catch (const std::bad_alloc&) {
        throw Refusal{CORVANE_ERROR_MEMORY, corvane::scene_out_of_memory_message(render_of(width, height))};
    }
}

// A renderer of `scene`, or the refusal of its size: before anything is
// allocated when it would not fit, else when an allocation fails.
corvane_renderer* make_handle(Scene scene, std::uint32_t width, std::uint32_t height,
                              const std::vector<std::string>& warnings) {
    // The check looks at the scene itself, so it must run before the scene is moved into the
    // renderer below.
    const corvane::MemoryLimit limit = memory_here();
    const std::string refusal = corvane::memory_refusal(render_of(width, height), &scene, limit);
    if (!refusal.empty()) throw Refusal{CORVANE_ERROR_MEMORY, refusal};
    try {
        Renderer renderer(width, height, std::move(scene));
        // Has to be set before the first pass, and the handle is not given out until it is.
        renderer.keep_features(true);  // corvane_denoised_* may be asked after any pass
        return new corvane_renderer{std::move(renderer), joined_lines(warnings)};
    } catch (const std::bad_alloc&) {
        // By now the scene may have been moved from, so the message is built without it (nullptr),
        // unlike the check above.
        throw Refusal{CORVANE_ERROR_MEMORY, corvane::out_of_memory_message(render_of(width, height), nullptr, limit)};
    }
}

// The frame `make` gives, copied into the caller's buffer of `capacity`
// values of which it needs `per_pixel` per pixel.
template <class Value, class Make>
void copy_frame(const corvane_renderer* handle, Value* out, std::size_t capacity, std::uint64_t per_pixel,
                const char* unit, Make&& make) {
    const Renderer& r = usable(handle)->renderer;
    required(out, "the output buffer");
    // `per_pixel` is 64 bits wide and comes first, so the whole product is computed in 64 bits: 4
    // x 40000 x 40000 is 6400000000, which 32 bits cannot hold. It counts values, not bytes: a 320
    // x 240 linear frame needs 230400 floats.
    const std::uint64_t needed = per_pixel * r.width() * r.height();
    // Checked before `make` runs, so a short buffer costs no frame and is left untouched. A larger
    // one is accepted, and only its first `needed` values are written.
    if (capacity < needed) {
        throw Refusal{CORVANE_ERROR_BUFFER, "the buffer holds " + std::to_string(capacity) + " " + unit +
                                                ", the frame needs " + std::to_string(needed) + " (" +
                                                std::to_string(per_pixel) + " x " + std::to_string(r.width()) +
                                                " x " + std::to_string(r.height()) + ")"};
    }
    const std::vector<Value> frame = make(r.film());
    // The copy below goes by the frame's own size, while the capacity was checked against
    // `needed`. This equality joins the two; without it a longer frame could run past the caller's
    // buffer.
    if (frame.size() != needed) throw Refusal{CORVANE_ERROR_FAILED, "the film holds no frame of the renderer's size"};
    std::memcpy(out, frame.data(), frame.size() * sizeof(Value));
}

void check_angle(const char* name, float radians) {
    if (const std::optional<std::string> problem = corvane::camera_angle_problem(name, radians)) {
        throw Refusal{CORVANE_ERROR_ARGUMENT, *problem};
    }
}

// The first corvane_save_options: every later version is at least as long.
constexpr std::size_t kFirstSaveOptionsSize = offsetof(corvane_save_options, view) + sizeof(int);

// NULL options mean the defaults of SaveOptions. Otherwise `size` is tested before any other field
// is read, because a shorter struct might not contain them; a longer one passes and its extra
// fields are ignored.
corvane::SaveOptions save_options_of(const corvane_save_options* options) {
    corvane::SaveOptions save;
    if (options == nullptr) return save;
    if (options->size < kFirstSaveOptionsSize) {
        throw Refusal{CORVANE_ERROR_ARGUMENT, "options->size is " + std::to_string(options->size) +
                                                  ", less than the " + std::to_string(kFirstSaveOptionsSize) +
                                                  " bytes of corvane_save_options; set it to sizeof(corvane_save_options)"};
    }
    if (!std::isfinite(options->exposure)) {
        throw Refusal{CORVANE_ERROR_ARGUMENT, "options->exposure is not finite"};
    }
    if (options->view != CORVANE_VIEW_STANDARD && options->view != CORVANE_VIEW_FILMIC) {
        throw Refusal{CORVANE_ERROR_ARGUMENT, "options->view is " + std::to_string(options->view) +
                                                  ", neither CORVANE_VIEW_STANDARD (0) nor CORVANE_VIEW_FILMIC (1)"};
    }
    save.denoise = options->denoise != 0;
    save.display.exposure = options->exposure;
    save.display.view =
        options->view == CORVANE_VIEW_FILMIC ? corvane::ViewTransform::filmic : corvane::ViewTransform::standard;
    return save;
}

// The passes of one render call, each reported to `progress` when given,
// which may stop them: a renderer whose pass throws has lost its sums.
int render_passes(const char* call, corvane_renderer* renderer, std::uint32_t passes, corvane_progress_fn progress,
                  void* user) noexcept {
    // Lives outside the lambda because the result is chosen after `guarded` returns.
    bool cancelled = false;
    const int status = guarded(call, [&] {
        corvane_renderer* handle = usable(renderer);
        for (std::uint32_t i = 0; i < passes && !cancelled; ++i) {
            try {
                handle->renderer.render_pass();
            } catch (...) {
                // Marked only for a throw from the pass itself. An exception out of `progress`
                // falls outside this try, so it fails the call but leaves the renderer usable.
                handle->failed = true;
                throw;
            }
            // Called after each finished pass with the count so far. With 8 passes asked and a
            // nonzero answer at the third, the loop ends with 3 passes kept in the film and the
            // call returns CORVANE_CANCELLED. Stopping at the last pass also counts as cancelled.
            cancelled = progress != nullptr && progress(i + 1, passes, user) != 0;
        }
    });
    return status == CORVANE_OK && cancelled ? CORVANE_CANCELLED : status;
}

}  // namespace

extern "C" {

const char* corvane_version(void) { return CORVANE_VERSION; }

corvane_renderer* corvane_create(const char* scene, uint32_t width, uint32_t height) {
    return guarded("corvane_create", static_cast<corvane_renderer*>(nullptr), [&] {
        const std::string name = required(scene, "the scene");
        std::vector<std::string> warnings;
        Scene loaded = scene_for(width, height, [&](const corvane::MemoryLimit& images) {
            return corvane::load_named_scene(name, &warnings, images);
        });
        return make_handle(std::move(loaded), width, height, warnings);
    });
}

corvane_renderer* corvane_create_from_json(const char* json, const char* base_dir, uint32_t width, uint32_t height) {
    return guarded("corvane_create_from_json", static_cast<corvane_renderer*>(nullptr), [&] {
        // A view of the caller's text, not a copy, so the text must stay unchanged until the call
        // returns.
        const std::string_view text = required(json, "the JSON text");
        // Without a base directory the path is empty.
        const std::filesystem::path base = base_dir != nullptr ? std::filesystem::path(base_dir) : std::filesystem::path();
        std::vector<std::string> warnings;
        Scene scene = scene_for(width, height, [&](const corvane::MemoryLimit& images) {
            return corvane::parse_scene(text, "<json>", base, &warnings, images);
        });
        return make_handle(std::move(scene), width, height, warnings);
    });
}

// Deleting NULL does nothing, so a handle from a failed create may be passed here.
void corvane_destroy(corvane_renderer* renderer) { delete renderer; }

// The text belongs to the handle and goes with it. NULL gives an empty string and records no
// error.
const char* corvane_warnings(const corvane_renderer* renderer) {
    return renderer != nullptr ? renderer->warnings.c_str() : "";
}

int corvane_render(corvane_renderer* renderer, uint32_t passes) {
    return render_passes("corvane_render", renderer, passes, nullptr, nullptr);
}

int corvane_render_with_progress(corvane_renderer* renderer, uint32_t passes, corvane_progress_fn progress,
                                 void* user) {
    return render_passes("corvane_render_with_progress", renderer, passes, progress, user);
}

int corvane_save(const corvane_renderer* renderer, const char* path, const corvane_save_options* options) {
    return guarded("corvane_save", [&] {
        const Renderer& r = usable(renderer)->renderer;
        const std::string file = required(path, "the path");
        const corvane::SaveOptions save = save_options_of(options);
        // Only the save is inside this try, so a runtime_error from it is reported as a file
        // error. Running out of memory is no runtime_error and keeps its own code.
        try {
            corvane::save_image(r, file, save);
        } catch (const std::runtime_error& e) {
            throw Refusal{CORVANE_ERROR_FILE, e.what()};
        }
    });
}

uint32_t corvane_samples(const corvane_renderer* renderer) {
    // A renderer with a failed pass answers 0 and records an error, since its samples are gone.
    return guarded("corvane_samples", std::uint32_t{0}, [&] { return usable(renderer)->renderer.samples(); });
}

uint32_t corvane_width(const corvane_renderer* renderer) {
    return guarded("corvane_width", std::uint32_t{0}, [&] {
        return static_cast<std::uint32_t>(required(renderer, "the renderer")->renderer.width());
    });
}

uint32_t corvane_height(const corvane_renderer* renderer) {
    return guarded("corvane_height", std::uint32_t{0}, [&] {
        return static_cast<std::uint32_t>(required(renderer, "the renderer")->renderer.height());
    });
}

int corvane_frame_rgba8(const corvane_renderer* renderer, uint8_t* out, size_t out_size) {
    return guarded("corvane_frame_rgba8", [&] {
        copy_frame(renderer, out, out_size, 4, "bytes", [](const corvane::Film& f) { return f.to_rgba8(); });
    });
}

int corvane_frame_linear(const corvane_renderer* renderer, float* out, size_t out_count) {
    return guarded("corvane_frame_linear", [&] {
        copy_frame(renderer, out, out_count, 3, "floats", [](const corvane::Film& f) { return f.linear(); });
    });
}

int corvane_denoised_rgba8(const corvane_renderer* renderer, uint8_t* out, size_t out_size) {
    return guarded("corvane_denoised_rgba8", [&] {
        copy_frame(renderer, out, out_size, 4, "bytes",
                   [](const corvane::Film& f) { return corvane::rgba8_of(f.denoised()); });
    });
}

int corvane_denoised_linear(const corvane_renderer* renderer, float* out, size_t out_count) {
    return guarded("corvane_denoised_linear", [&] {
        copy_frame(renderer, out, out_count, 3, "floats", [](const corvane::Film& f) { return f.denoised(); });
    });
}

int corvane_set_camera(corvane_renderer* renderer, float yaw, float pitch) {
    return guarded("corvane_set_camera", [&] {
        corvane_renderer* handle = usable(renderer);
        // Both angles are checked before either is applied, so a bad pitch does not leave a new
        // yaw behind.
        check_angle("yaw", yaw);
        check_angle("pitch", pitch);
        handle->renderer.set_camera(yaw, pitch);
    });
}

int corvane_get_camera(const corvane_renderer* renderer, float* yaw, float* pitch) {
    return guarded("corvane_get_camera", [&] {
        const Renderer& r = required(renderer, "the renderer")->renderer;
        // Both outputs are checked before either is written, so a refused call changes neither.
        float& yaw_out = *required(yaw, "yaw");
        float& pitch_out = *required(pitch, "pitch");
        yaw_out = r.yaw();
        pitch_out = r.pitch();
    });
}

int corvane_set_seed(corvane_renderer* renderer, uint32_t seed) {
    return guarded("corvane_set_seed", [&] { usable(renderer)->renderer.set_seed(seed); });
}

int corvane_set_max_workers(corvane_renderer* renderer, uint32_t max_workers) {
    return guarded("corvane_set_max_workers",
                   [&] { usable(renderer)->renderer.set_max_workers(max_workers); });
}

const char* corvane_last_error(void) {
    // A stored message always begins with the call's name, so an empty one beside an error code
    // means storing it failed. Before any failure on this thread the result is an empty string.
    // The pointer holds until the thread's next failing call.
    if (last_error.code != CORVANE_OK && last_error.message.empty()) return kNoMemoryForMessage;
    return last_error.message.c_str();
}

int corvane_last_error_code(void) { return last_error.code; }

}  // extern "C"
