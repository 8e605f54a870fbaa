// The state file of a resumable render: the settings that fix every sample,
// the completed passes and the pixel sums, so that a render stopped between
// two passes continues to exactly the image of one uninterrupted run.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "corvane/math.hpp"
#include "options.hpp"

namespace corvane::cli {

// What a render's samples depend on besides the pass: a resumed render must
// match all of it, bit for bit.
struct RenderSettings {
    bool sky = false;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    float yaw = 0.0f;
    float pitch = 0.0f;
};

struct Checkpoint {
    RenderSettings settings;
    std::uint32_t passes = 0;
    std::vector<Vec3> sums;  // width * height, row-major, rows from the top
};

// A state file that cannot be resumed: the message says why (exit 2).
struct CheckpointError : UsageError {
    using UsageError::UsageError;
};

// The whole file: header, little-endian float sums, CRC-32 of all before it.
std::vector<std::uint8_t> encode_checkpoint(const RenderSettings& settings, std::uint32_t passes,
                                            std::span<const Vec3> sums);

// Reads the file at `path`; nothing when it does not exist. Throws
// CheckpointError when it is not a state file, has another format version,
// is truncated, fails its checksum, or was saved for other settings than
// `expected` (naming each difference). Sizes in the header are checked
// against the file's length and `expected` before the sums are read.
std::optional<Checkpoint> load_checkpoint(const std::string& path, const RenderSettings& expected);

// Writes the state the way outputs are written: a crash while saving keeps
// the previous checkpoint.
void save_checkpoint(const std::string& path, const RenderSettings& settings, std::uint32_t passes,
                     std::span<const Vec3> sums);

}  // namespace corvane::cli
