/*
 * Corvane's C interface: a progressive path tracer behind an opaque handle,
 * for C programs and any language with a C foreign-function interface.
 * Link the shared library: -lcorvane (pkg-config corvane-c, CMake target
 * corvane::shared).
 *
 * A renderer holds a scene, a view and the running average of its passes;
 * every pass adds one sample to every pixel. Frames are the same bytes for
 * any worker count and on every machine, and the same bytes the C++ library,
 * the command-line tool and the other bindings give for the same settings.
 *
 * Errors. Calls that can fail return an int: 0 (CORVANE_OK) on success, one
 * of the CORVANE_ERROR_* codes below otherwise; the two create calls return
 * NULL. A failing call also records a one-line message, "CALL: what went
 * wrong" (a file's message names the file and the place), which
 * corvane_last_error() returns. No C++ exception ever leaves a call. A call
 * given a NULL handle or pointer, or a buffer too small for what it writes,
 * fails and changes nothing.
 *
 * Threads. Calls on different handles may run at the same time on different
 * threads (two renders share the machine's workers, each frame's bytes stay
 * the same). One handle must not be used by two threads at once: a host that
 * shares one guards it with a lock of its own. Calls without a handle
 * (version, the create calls, the last error) may run on any thread at any
 * time; the last error is kept per thread. corvane_render runs its passes on
 * the library's worker threads and returns when they are done;
 * corvane_render_with_progress reports after each pass and can stop early.
 */
#ifndef CORVANE_H
#define CORVANE_H

#include <stddef.h>
#include <stdint.h>

/* CORVANE_VERSION_MAJOR, CORVANE_VERSION_MINOR, CORVANE_VERSION_PATCH and
   CORVANE_VERSION ("MAJOR.MINOR.PATCH"): the version of these headers, for
   checks at compile time; corvane_version() gives the loaded library's. */
#include "corvane/version.hpp"

#ifdef __cplusplus
extern "C" {
#endif

/* Return codes. */
#define CORVANE_OK 0
/* A NULL handle or pointer, a width or height of 0 or one too large for a
   buffer, an unknown built-in scene name, an angle that is not finite. */
#define CORVANE_ERROR_ARGUMENT 1
/* A scene file, model or JSON text that could not be read or is not a valid
   scene; the message names the file and the place. */
#define CORVANE_ERROR_SCENE 2
/* The caller's buffer holds less than the call writes; the message names
   both sizes. */
#define CORVANE_ERROR_BUFFER 3
/* Memory ran out. */
#define CORVANE_ERROR_MEMORY 4
/* Anything else, and any call on a renderer whose pass failed: such a
   renderer has lost its samples; only destroying it remains. */
#define CORVANE_ERROR_FAILED 5
/* A file could not be written (corvane_save); the message names it and
   says why. Any file already at that path is as it was. */
#define CORVANE_ERROR_FILE 6
/* Not a failure: corvane_render_with_progress's callback asked it to stop.
   The passes done are kept; the last error is left as it was. */
#define CORVANE_CANCELLED 7

typedef struct corvane_renderer corvane_renderer;

/* The library's version, "MAJOR.MINOR.PATCH". Never fails. */
const char* corvane_version(void);

/* A renderer of `scene` at width x height pixels, at the scene's start view
   with no samples yet. `scene` is a built-in scene's name ("cornell", "sky")
   or a path to a scene file (.json) or a model (.obj, .gltf, .glb); a
   string with a '/' or one of those extensions is a path. Relative paths
   inside a scene file resolve from the file's folder. Returns NULL on
   failure: CORVANE_ERROR_ARGUMENT (NULL or unknown name, a size of 0 or too
   large), CORVANE_ERROR_SCENE (the file is missing or not a valid scene),
   CORVANE_ERROR_MEMORY. Destroy the renderer with corvane_destroy. */
corvane_renderer* corvane_create(const char* scene, uint32_t width, uint32_t height);

/* The same for the text of a scene file, `json` (UTF-8, the scene-file
   format). Paths in it resolve from `base_dir`, or from the working
   directory when `base_dir` is NULL. Messages call the text "<json>".
   Fails as corvane_create does. */
corvane_renderer* corvane_create_from_json(const char* json, const char* base_dir, uint32_t width, uint32_t height);

/* Frees the renderer and everything it holds. NULL does nothing. */
void corvane_destroy(corvane_renderer* renderer);

/* Lines the scene's loader had to say about a model it read, each ending in
   '\n' (parts of a glTF file that are not drawn, for instance); "" when
   none, or for NULL. Owned by the renderer: valid until it is destroyed. */
const char* corvane_warnings(const corvane_renderer* renderer);

/* Runs `passes` passes (0 runs none) on the library's workers. Fails with
   CORVANE_ERROR_ARGUMENT for NULL, CORVANE_ERROR_MEMORY or
   CORVANE_ERROR_FAILED when a pass fails; the renderer then has lost its
   samples, and every later call on it but corvane_width, corvane_height,
   corvane_warnings, corvane_get_camera and corvane_destroy fails with
   CORVANE_ERROR_FAILED. */
int corvane_render(corvane_renderer* renderer, uint32_t passes);

/* Called on the calling thread after each pass of
   corvane_render_with_progress, with the passes that call has done so far
   (1 to `total`) and the passes it was asked for. Return 0 to go on, any
   other value to stop after this pass. It must not call into the same
   renderer. */
typedef int (*corvane_progress_fn)(uint32_t done, uint32_t total, void* user);

/* corvane_render with a report after each pass: runs up to `passes` passes,
   calling `progress` (NULL: none) with `user` after each. Returns
   CORVANE_OK when all ran, CORVANE_CANCELLED when `progress` stopped it
   (the passes done are kept, and corvane_samples counts them), or fails as
   corvane_render does. The frames are the same as corvane_render's for the
   same passes. */
int corvane_render_with_progress(corvane_renderer* renderer, uint32_t passes, corvane_progress_fn progress,
                                 void* user);

/* Passes since creation or the last change of view or seed; every pixel
   holds that many samples. 0 for NULL (and then CORVANE_ERROR_ARGUMENT is
   the last error) or a renderer whose pass failed. Past 2^20 passes the average slowly drifts; the count
   wraps at 2^32. */
uint32_t corvane_samples(const corvane_renderer* renderer);

/* The image size the renderer was created with; 0 for NULL (and then
   CORVANE_ERROR_ARGUMENT is the last error). */
uint32_t corvane_width(const corvane_renderer* renderer);
uint32_t corvane_height(const corvane_renderer* renderer);

/* The running average as 4 * width * height bytes: R, G, B (sRGB-like,
   gamma 1/2.2) and 255, rows from the top. Writes the first 4 * width *
   height bytes of `out`; `out_size` is the bytes `out` holds. Fails with
   CORVANE_ERROR_ARGUMENT (NULL handle or `out`), CORVANE_ERROR_BUFFER
   (out_size too small), CORVANE_ERROR_MEMORY, CORVANE_ERROR_FAILED. */
int corvane_frame_rgba8(const corvane_renderer* renderer, uint8_t* out, size_t out_size);

/* The running average as 3 * width * height floats: linear R, G, B,
   unclamped, rows from the top (the values the tool writes to PFM and
   OpenEXR files). `out_count` is the floats `out` holds. Fails as
   corvane_frame_rgba8 does. */
int corvane_frame_linear(const corvane_renderer* renderer, float* out, size_t out_count);

/* The running average denoised (an edge-preserving filter guided by what
   the samples saw), as corvane_frame_rgba8 and corvane_frame_linear give
   the frame: the same layout, the same errors, the bytes the tool's
   --denoise writes. */
int corvane_denoised_rgba8(const corvane_renderer* renderer, uint8_t* out, size_t out_size);
int corvane_denoised_linear(const corvane_renderer* renderer, float* out, size_t out_count);

/* How corvane_save shows the image in 8-bit files. */
#define CORVANE_VIEW_STANDARD 0 /* each value as it is, clipped: the usual bytes */
#define CORVANE_VIEW_FILMIC 1   /* a filmic curve that rolls highlights off */

/* corvane_save's options. `size` comes first so that the struct can grow:
   set it to sizeof(corvane_save_options). A later version's fields go at
   the end, and take their defaults when `size` ends before them; a size
   below this first version's 16 bytes is refused.
   CORVANE_SAVE_OPTIONS_INIT gives the defaults. */
typedef struct corvane_save_options {
    uint32_t size;
    int denoise;    /* non-zero: the denoised image (as corvane_denoised_*) */
    float exposure; /* stops (EV) applied before the view; 8-bit files only */
    int view;       /* CORVANE_VIEW_*; 8-bit files only */
} corvane_save_options;
#define CORVANE_SAVE_OPTIONS_INIT {sizeof(corvane_save_options), 0, 0.0f, CORVANE_VIEW_STANDARD}

/* Writes the image to `path` in the format its extension names, as
   `corvane render -o PATH` does: .png (8-bit, with the render's settings as
   text), .pfm and .exr (linear floats), .rgba (raw 8-bit bytes); the same
   bytes as the tool's for the same scene, size, passes and settings. The
   file is written whole or not at all: a failure leaves any old file as it
   was. `options` NULL: the defaults. Fails with CORVANE_ERROR_ARGUMENT (NULL
   handle or path, an extension that names no format, a size below 16, an
   exposure that is not finite, an unknown view),
   CORVANE_ERROR_FILE (the file cannot be written), CORVANE_ERROR_MEMORY,
   CORVANE_ERROR_FAILED. The message names the path. */
int corvane_save(const corvane_renderer* renderer, const char* path, const corvane_save_options* options);

/* A new view: absolute yaw and pitch in radians, around the scene's target
   for orbiting scenes, turning in place for the others. The samples start
   again from 0. Fails with CORVANE_ERROR_ARGUMENT for NULL or an angle that
   is not finite, CORVANE_ERROR_FAILED. */
int corvane_set_camera(corvane_renderer* renderer, float yaw, float pitch);

/* The current view's yaw and pitch in radians (at first the scene's start
   view). Fails with CORVANE_ERROR_ARGUMENT for a NULL handle or pointer. */
int corvane_get_camera(const corvane_renderer* renderer, float* yaw, float* pitch);

/* Another seed gives another image of the same view whose noise is
   independent of the first; 0, the default, gives the usual image. The
   samples start again from 0. Fails with CORVANE_ERROR_ARGUMENT for NULL,
   CORVANE_ERROR_FAILED. */
int corvane_set_seed(corvane_renderer* renderer, uint32_t seed);

/* Passes use at most `max_workers` worker threads, 0 for all (the
   default), and never more than the machine's cores. The image does not
   depend on it. Fails with CORVANE_ERROR_ARGUMENT for NULL. */
int corvane_set_max_workers(corvane_renderer* renderer, uint32_t max_workers);

/* The message of the calling thread's last failed call, "" before any.
   Calls that succeed leave it as it is. The text stays valid until the
   next failing call on the same thread. Never fails, never NULL. */
const char* corvane_last_error(void);

/* The code of the calling thread's last failed call, CORVANE_OK before any. */
int corvane_last_error_code(void);

#ifdef __cplusplus
}
#endif

#endif /* CORVANE_H */
