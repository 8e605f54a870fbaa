#include "image_files/output_encoding.hpp"

#include <map>
#include <string>

#include "corvane/version.hpp"
#include "image_files/exr_encoder.hpp"
#include "image_files/float_text.hpp"
#include "image_files/image_encoders.hpp"

namespace corvane::files {

std::optional<Format> format_from_extension(const std::string& path) {
    const std::string name = path.substr(path.find_last_of('/') + 1);
    const auto dot = name.find_last_of('.');
    if (dot == std::string::npos) return std::nullopt;
    static const std::map<std::string, Format> extensions = {
        {".png", Format::png}, {".pfm", Format::pfm}, {".rgba", Format::rgba}, {".exr", Format::exr}};
    const auto it = extensions.find(name.substr(dot));
    if (it == extensions.end()) return std::nullopt;
    return it->second;
}

std::vector<std::uint8_t> encode_output(const Film& film, const RenderSettings& s, Format format, bool aovs,
                                        bool denoise, const Display& display) {
    const auto colour = [&] { return denoise ? film.denoised() : film.linear(); };
    const auto eight_bit = [&] { return denoise ? rgba8_of(colour(), display) : film.to_rgba8(display); };
    switch (format) {
    case Format::pfm: return encode_pfm(film.width(), film.height(), colour());
    case Format::rgba: return eight_bit();
    case Format::exr:
        return encode_exr(film, colour(),
                          {"corvane " CORVANE_VERSION, s.scene, film.passes(), s.yaw, s.pitch, s.seed, denoise}, aovs);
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
    // Only another seed or a denoised image is named: the usual image's
    // file stays as it was.
    if (s.seed != 0) text.emplace_back("Seed", std::to_string(s.seed));
    if (denoise) text.emplace_back("Denoised", "yes");
    return encode_png(eight_bit(), s.width, s.height, text);
}

}  // namespace corvane::files
