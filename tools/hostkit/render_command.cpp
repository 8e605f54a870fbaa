/*
 * Encodes a finished film as the bytes of a PFM, RGBA, EXR or PNG file, and starts a render in a
 * single process. run_render() hands a default JobSteps to run_render_job(), which comes back to
 * encode_output() once the passes are done.
 */
#include "hostkit/render_command.hpp"

#include <string>

#include "corvane/version.hpp"
#include "formats/exr_format.hpp"
#include "formats/image_formats.hpp"
#include "hostkit/render_job.hpp"
#include "terminal/terminal_text.hpp"

namespace corvane::cli {

std::vector<std::uint8_t> encode_output(const Film& film, const RenderSettings& s, Format format, bool aovs,
                                        bool denoise, const Display& display) {
    // Called only in the branches that need it, so a PNG or RGBA image that is not denoised skips
    // the linear colours and takes its bytes straight from the film.
    const auto colour = [&] { return denoise ? film.denoised() : film.linear(); };
    switch (format) {
    case Format::pfm: return encode_pfm(film.width(), film.height(), colour());
    case Format::rgba: return denoise ? rgba8_of(colour(), display) : film.to_rgba8(display);
    case Format::exr:
        return encode_exr(film, colour(),
                          {"corvane " CORVANE_VERSION, s.scene, film.passes(), s.yaw, s.pitch, s.seed, denoise}, aovs);
    // PNG leaves the switch because its text chunks have to be collected first.
    case Format::png: break;
    }
    TextChunks text = {
        {"Software", "corvane " CORVANE_VERSION},
        {"Scene", s.scene},
        {"Size", std::to_string(s.width) + "x" + std::to_string(s.height)},
        {"Passes", std::to_string(film.passes())},
        {"Yaw", shortest_text(s.yaw)},
        {"Pitch", shortest_text(s.pitch)},
    };
    // Only another seed, a denoised image or another display is named: the
    // usual image's file stays as it was.
    if (s.seed != 0) text.emplace_back("Seed", std::to_string(s.seed));
    if (denoise) text.emplace_back("Denoised", "yes");
    if (display.exposure != 0.0f) text.emplace_back("Exposure", shortest_text(display.exposure));
    if (display.view == ViewTransform::filmic) text.emplace_back("View", "filmic");
    return encode_png(denoise ? rgba8_of(colour(), display) : film.to_rgba8(display), s.width, s.height, text);
}

int run_render(const RenderOptions& o, const SceneInput& scene) {
    // The defaults make this process the leader and its own share the whole film.
    JobSteps one_process;
    return run_render_job(o, scene, one_process);
}

}  // namespace corvane::cli
