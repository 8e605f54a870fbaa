// Model files by extension: the bytes are read here, the formats elsewhere.
#include "model_file.hpp"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include "model_mesh.hpp"

namespace corvane {

namespace {

// The file's bytes, or the reason they cannot be had.
std::optional<std::string> read_bytes(const std::filesystem::path& path, std::string* why) {
    // With an error code the query does not throw: a path that cannot be examined counts as no
    // folder and goes on to the open below, which supplies the reason.
    std::error_code error;
    if (std::filesystem::is_directory(path, error)) {
        if (why) *why = "is a folder, not a model file";
        return std::nullopt;
    }
    // Cleared so that a failed open cannot report an older error; if the open leaves it at zero,
    // EIO stands in.
    errno = 0;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        if (why) *why = std::strerror(errno != 0 ? errno : EIO);
        return std::nullopt;
    }
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
        if (why) *why = "cannot be read";
        return std::nullopt;
    }
    return bytes;
}

std::string lower(std::string s) {
    // Changes ASCII letters only, whatever the locale: ".GLB" becomes ".glb".
    for (char& c : s) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return s;
}

}  // namespace

Model parse_model(std::string_view bytes, ModelFormat format, const ModelTransform& transform,
                  const std::string& name_for_messages, const ModelFileReader& read_file,
                  const ModelTextureLoader& load_texture) {
    switch (format) {
    case ModelFormat::obj: return parse_obj(bytes, transform, name_for_messages, read_file, load_texture);
    case ModelFormat::gltf: return parse_gltf(bytes, false, transform, name_for_messages, read_file, load_texture);
    case ModelFormat::glb: return parse_gltf(bytes, true, transform, name_for_messages, read_file, load_texture);
    }
    // Every case returns, so only a value outside the three gets here.
    model_error(name_for_messages, "unknown model format");
}

Model load_model(const std::filesystem::path& file, const ModelTransform& transform,
                 const std::string& name_for_messages) {
    // Takes the last suffix with its dot, so "a.b.OBJ" gives ".obj"; a name without one gives an
    // empty string, reported as "nothing".
    const std::string extension = lower(file.extension().string());
    ModelFormat format = ModelFormat::obj;
    if (extension == ".obj") format = ModelFormat::obj;
    else if (extension == ".gltf") format = ModelFormat::gltf;
    else if (extension == ".glb") format = ModelFormat::glb;
    else {
        model_error(name_for_messages, "not a model file: the name must end in .obj, .gltf or .glb, not " +
                                           (extension.empty() ? std::string("nothing") : quote_name(extension)));
    }
    std::string why;
    const std::optional<std::string> bytes = read_bytes(file, &why);
    if (!bytes) model_error(name_for_messages, why);
    // Both callbacks below hold this by reference, so they are valid only until this function
    // returns. For a bare "cup.obj" it is empty, and relative names then resolve against the
    // current directory.
    const std::filesystem::path folder = file.parent_path();
    // Drops the reason: a companion file that cannot be read reaches the parser as an empty
    // optional.
    const ModelFileReader beside = [&folder](const std::string& relative) {
        return read_bytes(folder / relative, nullptr);
    };
    const ModelTextureLoader textures = [&folder](const std::string& relative, Wrap wrap) {
        return std::make_shared<const Texture>(load_texture(folder / relative, wrap, quote_name(relative)));
    };
    return parse_model(*bytes, format, transform, name_for_messages, beside, textures);
}

}  // namespace corvane
