// Model files by extension: the bytes are read here, the formats elsewhere.
#include "scene_io/model_file.hpp"

#include "scene_io/image_cache.hpp"
#include "scene_io/model_mesh.hpp"

namespace corvane {

// Turns a model's path into a parsed Model. The extension alone picks the format, before any byte
// is read, and a switch then hands the contents to the OBJ or the glTF parser. The parsers open no
// files themselves: they get callbacks that find companion files and images relative to the
// model's folder, going through the shared image cache when there is one.
std::string lower_extension(const std::filesystem::path& path) {
    std::string s = path.extension().string();
    for (char& c : s) {
        // Only ASCII capitals change, whatever the locale: ".GLB" becomes ".glb", other bytes
        // stay.
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return s;
}

std::optional<ModelFormat> model_format_of(const std::filesystem::path& path) {
    const std::string extension = lower_extension(path);
    for (std::size_t i = 0; i < kModelExtensions.size(); ++i) {
        // The position in kModelExtensions is the enum's value, so index 1 means gltf; reordering
        // one list without the other would pick the wrong parser.
        if (extension == kModelExtensions[i]) return static_cast<ModelFormat>(i);
    }
    return std::nullopt;
}

Model parse_model(std::string_view bytes, ModelFormat format, const ModelTransform& transform,
                  const std::string& name_for_messages, const ModelFileReader& read_file,
                  const ModelTextureLoader& load_texture, const ModelImageDecoder& decode_image) {
    switch (format) {
    case ModelFormat::obj: return parse_obj(bytes, transform, name_for_messages, read_file, load_texture);
    case ModelFormat::gltf:
        return parse_gltf(bytes, false, transform, name_for_messages, read_file, load_texture, decode_image);
    case ModelFormat::glb:
        return parse_gltf(bytes, true, transform, name_for_messages, read_file, load_texture, decode_image);
    }
    // Reached only by a value outside the enum; model_error throws, so no return is needed.
    model_error(name_for_messages, "unknown model format");
}

Model load_model(const std::filesystem::path& file, const ModelTransform& transform,
                 const std::string& name_for_messages, const FileSource& files, ImageCache* images) {
    const std::optional<ModelFormat> format = model_format_of(file);
    if (!format) {
        const std::string extension = lower_extension(file);
        model_error(name_for_messages, "not a model file: the name must end in " + model_extensions_text(" or ") +
                                           ", not " + (extension.empty() ? std::string("nothing") : quote(extension)));
    }
    const FileRead model = files.read(file);
    if (model.folder) model_error(name_for_messages, "is a folder, not a model file");
    if (!model.bytes) model_error(name_for_messages, model.why);
    const std::filesystem::path folder = file.parent_path();
    // The reason for a failed read is dropped here: the parser sees only an empty optional and
    // words its own message.
    const ModelFileReader beside = [&](const std::string& relative) { return files.read(folder / relative).bytes; };
    const ModelTextureLoader textures = [&](const std::string& relative, Wraps wrap, TexelCoding coding) {
        if (images != nullptr) return images->texture(folder / relative, wrap, quote(relative), coding);
        return std::make_shared<const Texture>(load_texture(folder / relative, wrap, quote(relative), files, coding));
    };
    // Images inside the file are the scene's too: shared and counted by the
    // file's path and their place in it.
    const ModelImageDecoder inside = [&](const std::string& key, const std::vector<unsigned char>& bytes, Wraps wrap,
                                         const std::string& name, TexelCoding coding) {
        if (images != nullptr) {
            // Normalising makes "a/./m.glb" and "a/m.glb" share the key "a/m.glb#image 3"; it
            // works on the text alone, so symbolic links stay distinct.
            return images->texture_in(file.lexically_normal().string() + "#" + key, bytes, wrap, name, coding);
        }
        return std::make_shared<const Texture>(decode_texture(bytes, wrap, name, coding));
    };
    // The three callbacks refer to this function's locals and parameters, so a parser must not
    // keep them past its return.
    return parse_model(*model.bytes, *format, transform, name_for_messages, beside, textures, inside);
}

}  // namespace corvane
