// The state file of a resumable render: the settings that fix every sample,
// the completed passes and the pixel sums, so that a render stopped between
// two passes continues to exactly the image of one uninterrupted run.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "corvane/film.hpp"
#include "corvane/math.hpp"
#include "corvane/scene_file.hpp"
#include "hostkit/options.hpp"
#include "image_files/render_settings.hpp"

namespace corvane::cli {

// What files record of a render is the library's.
using files::RenderSettings;
using files::SceneFileStamp;
using files::settings_of;

struct Checkpoint {
    RenderSettings settings;
    std::uint32_t passes = 0;
    std::vector<Vec3> sums;  // width * height, row-major, rows from the top
    // The feature sums of the same pixels and the passes they hold; zero
    // (features start afresh) in a state of the versions before them.
    std::uint32_t feature_passes = 0;
    std::vector<FeatureSums> features;
};

// A state file that cannot be resumed: the message says why (exit 2).
struct CheckpointError : UsageError {
    using UsageError::UsageError;
};

// Why sums and feature sums of a width-wide image after `passes` passes
// (`feature_passes` of them with features) are none the renderer could have
// made, or nothing when they could: more passes than kMaxPasses, sums that
// are not finite and non-negative, light after 0 passes, features that are
// not finite or hold more passes. The rule of every state read back.
std::optional<std::string> impossible_state(std::uint32_t passes, std::uint32_t feature_passes, std::uint64_t width,
                                            std::span<const Vec3> sums, std::span<const FeatureSums> features);

// What a state file records of the files a scene was read from.
std::vector<SceneFileStamp> stamps_of(const std::vector<SceneSource>& files);

// The whole file: header, little-endian float sums and feature sums, CRC-32
// of all before it.
std::vector<std::uint8_t> encode_checkpoint(const RenderSettings& settings, const Film& film);

// A run's hold on its state file, from the start of the run to its end.
// The file is locked (an advisory flock) for the whole run, and every saved
// state is locked before it takes the file's name, so that two renders
// sharing a checkpoint cannot overwrite each other's state.
class CheckpointFile {
public:
    // Opens and locks the state file at `path`, if there is one. Throws
    // CheckpointError when `path` is a folder, not a regular file (a FIFO
    // would block forever), the same file as `output` (after following
    // links), or held by another render.
    CheckpointFile(std::string path, const std::string& output);
    ~CheckpointFile();
    CheckpointFile(const CheckpointFile&) = delete;
    CheckpointFile& operator=(const CheckpointFile&) = delete;

    // The saved state; nothing when there was no file. Throws
    // CheckpointError when it is not a state file, has another format
    // version, is truncated, fails its checksum, holds impossible contents
    // (more passes than kMaxPasses, sums that are not finite and
    // non-negative, light without passes), or was saved for other settings
    // than `expected` (naming each difference). Sizes in the header are
    // checked against the file's length and `expected` before the sums are
    // read.
    std::optional<Checkpoint> load(const RenderSettings& expected) const;

    // Writes the state the way outputs are written (a crash while saving
    // keeps the previous state) and holds the new file. Throws
    // std::runtime_error "cannot write PATH: ..." when another render has
    // replaced the file since, and "cannot save PATH: ..." for a film that
    // load would refuse as impossible contents (nothing written then).
    void save(const RenderSettings& settings, const Film& film);

private:
    std::string path_;
    int held_ = -1;  // the state file this run holds; -1 until a fresh render's first save
};

}  // namespace corvane::cli
