// What a render's image depends on besides its passes: the settings that
// files record (PNG text, OpenEXR attributes) and that a resumed render must
// match bit for bit (checkpoints).
#pragma once

#include <cstdint>
#include <string>

#include "corvane/renderer.hpp"

namespace corvane::cli {

struct RenderSettings {
    std::string scene;  // the scene's name
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    float yaw = 0.0f;
    float pitch = 0.0f;
    std::uint32_t seed = 0;
};

// The settings of the image a renderer (or all the ranks' renderers) makes.
inline RenderSettings settings_of(const Renderer& r) {
    return {r.scene().name, static_cast<std::uint32_t>(r.width()), static_cast<std::uint32_t>(r.height()), r.yaw(),
            r.pitch(), r.seed()};
}

}  // namespace corvane::cli
