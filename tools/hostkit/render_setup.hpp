// A render's renderer and pass plan from its options: the same for one
// process and for every process of an MPI job.
#pragma once

#include <string>
#include <vector>

#include "hostkit/checkpoint.hpp"
#include "corvane/memory.hpp"
#include "corvane/renderer.hpp"
#include "corvane/scene.hpp"
#include "corvane/scene_changes.hpp"
#include "corvane/scene_file.hpp"
#include "hostkit/options.hpp"
#include "hostkit/pass_loop.hpp"

namespace corvane::cli {

// A render's scene and, for a scene file, what a state file records of
// every file it was read from (their bytes are not kept for the render).
struct SceneInput {
    Scene scene;
    std::vector<SceneFileStamp> files;  // none for a built-in scene without --env
    std::vector<std::string> changes;   // the options' scene changes, as files record them
};

// The scene --scene names, changed as the options say: a built-in scene,
// or the file read now, its
// decoded images held to what `memory` leaves beside the render; `read`,
// when given, receives the bytes of the files read (what corvane-mpi's rank
// 0 sends the other ranks). Throws SceneFileError for a file that is not a
// valid scene, UsageError for a change that cannot be made.
SceneInput scene_of(const RenderOptions& options, const MemoryLimit& memory, std::vector<std::string>* warnings = nullptr,
                    std::vector<SceneSource>* read = nullptr);

// Whether the scene the options name is read from files (a scene file, a
// model, an --env map): what corvane-mpi's rank 0 alone reads and sends.
bool reads_files(const RenderOptions& options);

// The same scene as scene_of, from the files another process read for it.
SceneInput scene_from(const RenderOptions& options, const std::vector<SceneSource>& files, const MemoryLimit& memory);

// The renderer of `scene` (the options' scene, read once up front) for
// `share`'s rows, at the options' view, with --threads.
Renderer make_renderer(const RenderOptions& options, const Scene& scene, RowShare share = {});

// The passes, budget and checkpoint interval of the options; `leader` is
// the one process that decides by the clock and draws the progress bar.
PassPlan plan_of(const RenderOptions& options, bool leader);

}  // namespace corvane::cli
