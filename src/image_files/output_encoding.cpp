/*
 * Picks an output format from a path's extension and turns a film with its settings into that
 * format's bytes. encode_output defines two deferred sources, linear colour and 8-bit pixels, and
 * each format calls just the one it needs, so denoising runs at most once. PNG alone leaves the
 * switch, to gather its text chunks before encoding. Both PNG and OpenEXR record the scene changes
 * through shell_words.
 */
#include "image_files/output_encoding.hpp"

#include <map>
#include <string>

#include "corvane/version.hpp"
#include "image_files/exr_encoder.hpp"
#include "image_files/float_text.hpp"
#include "image_files/image_encoders.hpp"

namespace corvane::files {

namespace {

// The arguments as a shell reads them back: plain words as they are,
// others in single quotes.
std::string shell_words(const std::vector<std::string>& arguments) {
    std::string text;
    for (const std::string& a : arguments) {
        // An empty argument is quoted as well, because bare it would vanish from the line.
        const bool plain = !a.empty() && a.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                                             "0123456789_./,:=+-") == std::string::npos;
        // Empty text means the first argument: even an empty argument adds two quotes, so later
        // ones get their space.
        text += text.empty() ? "" : " ";
        if (plain) {
            text += a;
            continue;
        }
        text += '\'';
        // A single quote cannot stand inside single quotes, so it closes them, adds an escaped
        // quote and reopens them: it's becomes 'it'\''s'.
        for (const char c : a) text += c == '\'' ? std::string("'\\''") : std::string(1, c);
        text += '\'';
    }
    return text;
}

}  // namespace

std::optional<Format> format_from_extension(const std::string& path) {
    // Without a slash, find_last_of gives npos, and npos + 1 wraps to 0, which keeps the whole
    // path. Cutting the folders off first stops their dots from counting: out.d/image has no
    // extension.
    const std::string name = path.substr(path.find_last_of('/') + 1);
    const auto dot = name.find_last_of('.');
    if (dot == std::string::npos) return std::nullopt;
    static const std::map<std::string, Format> extensions = {
        {".png", Format::png}, {".pfm", Format::pfm}, {".rgba", Format::rgba}, {".exr", Format::exr}};
    // The last dot decides, so a.exr.png is a PNG, and a file named just .png is one too.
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
                          {"corvane " CORVANE_VERSION, s.scene, film.passes(), s.yaw, s.pitch, s.seed, denoise,
                           shell_words(s.scene_changes)},
                          aovs);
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
    // Only another seed, a denoised image, another display or changes to the
    // scene are named: the usual image's file stays as it was.
    if (s.seed != 0) text.emplace_back("Seed", std::to_string(s.seed));
    if (denoise) text.emplace_back("Denoised", "yes");
    if (display.exposure != 0.0f) text.emplace_back("Exposure", shortest_text(display.exposure));
    if (display.view == ViewTransform::filmic) text.emplace_back("View", "filmic");
    if (!s.scene_changes.empty()) text.emplace_back("Options", shell_words(s.scene_changes));
    // The settings' width and height must be the film's own: the header's size comes from them,
    // the pixels from the film.
    return encode_png(eight_bit(), s.width, s.height, text);
}

}  // namespace corvane::files
