// Model files by extension: the bytes are read here, the formats elsewhere.
#include "scene_io/model_file.hpp"

#include "scene_io/image_cache.hpp"
#include "scene_io/model_mesh.hpp"

namespace corvane {

namespace {

std::string lower(std::string s) {
    for (char& c : s) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return s;
}

}  // namespace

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
    model_error(name_for_messages, "unknown model format");
}

Model load_model(const std::filesystem::path& file, const ModelTransform& transform,
                 const std::string& name_for_messages, const FileSource& files, ImageCache* images) {
    const std::string extension = lower(file.extension().string());
    ModelFormat format = ModelFormat::obj;
    if (extension == ".obj") format = ModelFormat::obj;
    else if (extension == ".gltf") format = ModelFormat::gltf;
    else if (extension == ".glb") format = ModelFormat::glb;
    else {
        model_error(name_for_messages, "not a model file: the name must end in .obj, .gltf or .glb, not " +
                                           (extension.empty() ? std::string("nothing") : quote_name(extension)));
    }
    const FileRead model = files.read(file);
    if (model.folder) model_error(name_for_messages, "is a folder, not a model file");
    if (!model.bytes) model_error(name_for_messages, model.why);
    const std::filesystem::path folder = file.parent_path();
    const ModelFileReader beside = [&](const std::string& relative) { return files.read(folder / relative).bytes; };
    const ModelTextureLoader textures = [&](const std::string& relative, Wrap wrap) {
        if (images != nullptr) return images->texture(folder / relative, wrap, quote_name(relative));
        return std::make_shared<const Texture>(load_texture(folder / relative, wrap, quote_name(relative), files));
    };
    // Images inside the file are the scene's too: shared and counted by the
    // file's path and their place in it.
    const ModelImageDecoder inside = [&](const std::string& key, const std::vector<unsigned char>& bytes, Wrap wrap,
                                         const std::string& name) {
        if (images != nullptr) return images->texture_in(file.lexically_normal().string() + "#" + key, bytes, wrap, name);
        return std::make_shared<const Texture>(decode_texture(bytes, wrap, name));
    };
    return parse_model(*model.bytes, format, transform, name_for_messages, beside, textures, inside);
}

}  // namespace corvane
