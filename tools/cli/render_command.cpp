/*
 * Turns a finished film into the bytes of the chosen output format, and starts a render as a job
 * of one process. PFM and OpenEXR take the film's linear values, while raw RGBA and PNG take its
 * 8-bit conversion.
 */
#include "render_command.hpp"

#include <string>

#include "corvane/version.hpp"
#include "exr_format.hpp"
#include "image_formats.hpp"
#include "render_job.hpp"
#include "terminal_text.hpp"

namespace corvane::cli {

std::vector<std::uint8_t> encode_output(const Film& film, const RenderSettings& s, Format format, bool aovs) {
    switch (format) {
    case Format::pfm: return encode_pfm(film.width(), film.height(), film.linear());
    case Format::rgba: return film.to_rgba8();
    case Format::exr:
        return encode_exr(film, film.linear(), {"corvane " CORVANE_VERSION, s.scene, film.passes(), s.yaw, s.pitch, s.seed},
                          aovs);
    case Format::png: break;
    }
    // Only PNG leaves the switch and gets here. Its size comes from the settings, while the pixels
    // come from the film, so both must describe the same image.
    TextChunks text = {
        {"Software", "corvane " CORVANE_VERSION},
        {"Scene", s.scene},
        {"Size", std::to_string(s.width) + "x" + std::to_string(s.height)},
        {"Passes", std::to_string(film.passes())},
        {"Yaw", shortest_text(s.yaw)},
        {"Pitch", shortest_text(s.pitch)},
    };
    // Only another seed is named: the usual image's file stays as it was.
    if (s.seed != 0) text.emplace_back("Seed", std::to_string(s.seed));
    return encode_png(film.to_rgba8(), s.width, s.height, text);
}

int run_render(const RenderOptions& o, const Scene& scene) {
    JobSteps one_process;
    return run_render_job(o, scene, one_process);
}

}  // namespace corvane::cli
