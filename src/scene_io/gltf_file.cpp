// glTF 2.0, as .gltf (JSON, buffers in other files or data URIs) or .glb,
// read by tinygltf. Images are not decoded by it: base colour textures in
// image files beside the model are read by the texture loader.
#define TINYGLTF_IMPLEMENTATION
#define TINYGLTF_NO_STB_IMAGE
#define TINYGLTF_NO_STB_IMAGE_WRITE
#define TINYGLTF_NO_EXTERNAL_IMAGE
#include <tiny_gltf.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <sstream>
#include <string_view>
#include <tuple>

#include "core/finite.hpp"
#include "scene_io/gltf_draco.hpp"
#include "scene_io/gltf_lights.hpp"
#include "scene_io/gltf_meshopt.hpp"
#include "scene_io/material_values.hpp"
#include "scene_io/model_file.hpp"
#include "scene_io/model_mesh.hpp"
#include "scene_io/strict_json.hpp"

namespace corvane {

namespace {

// What the picture shows instead of a camera that cannot be used.
constexpr const char* kOwnView = "ignored: the view is another camera's or one framing the whole model";

// Files the model names go through the model's reader; tinygltf's own
// expansion of '~' and variables is not wanted for names inside a file.
struct FileAccess {
    // Borrowed from parse_gltf's argument and handed to the callbacks through their void* user
    // pointer, so both it and this struct must live until the load has returned. The reader it
    // points to may be empty; read_whole_file tests for that.
    const ModelFileReader* read;
};

// Says yes to any path without asking the reader, so a file that cannot be had is reported by
// read_whole_file and the reader is asked for it in one place.
bool file_exists(const std::string&, void*) { return true; }
std::string expand_path(const std::string& path, void*) { return path; }
// Runs the model's reader and copies what it gives into `out`. A file of zero bytes counts as
// read, since the optional then holds an empty string; an absent value is the failure.
bool read_whole_file(std::vector<unsigned char>* out, std::string* err, const std::string& path, void* user) {
    const auto* access = static_cast<const FileAccess*>(user);
    // The reader is tested before it is called: an empty one cannot be called, and ends in the
    // same failure as a file it has nothing for.
    const std::optional<std::string> bytes = *access->read ? (*access->read)(path) : std::nullopt;
    if (!bytes) {
        // Appended, not assigned, as `err` gathers the library's messages over the whole load, and
        // it may be null.
        if (err) *err += "cannot be read";
        return false;
    }
    out->assign(bytes->begin(), bytes->end());
    return true;
}
// Fills the write slot of the library's callbacks. Loading writes nothing, so the answer is a
// plain failure.
bool write_whole_file(std::string*, const std::string&, const std::vector<unsigned char>&, void*) { return false; }

// Images stay undecoded here: those in files beside the model are read by
// the texture loader, and those in a data URI keep their encoded bytes, for
// the same decoder. Those in a buffer view are taken from it when used: the
// library hands over the view's bytes without checking it fits its buffer.
bool keep_image_bytes(tinygltf::Image* image, const int, std::string*, std::string*, int, int,
                      const unsigned char* bytes, int size, void*) {
    // rfind with position 0 can match at the very start alone, which makes it a prefix test. The
    // view is tested first, as an image with a buffer view takes its bytes from there later.
    const bool data_uri = image->bufferView < 0 && image->uri.rfind("data:", 0) == 0;
    // The bytes belong to the library and are copied into the image, where inside_image finds
    // them. With none to keep, image->image stays as it was.
    if (data_uri && bytes != nullptr && size > 0) image->image.assign(bytes, bytes + size);
    // True even when nothing was kept: false would make the library fail the whole model over an
    // image the texture code has yet to look at.
    return true;
}

// The deepest a glTF's JSON may nest arrays and objects. The library turns
// extras and extensions into values recursively, so deeper text would
// exhaust the stack; real files nest a few levels.
constexpr std::size_t kMaxJsonDepth = 64;

// Refuses JSON text nesting beyond kMaxJsonDepth, by a scan of its brackets
// outside strings; the text's other faults are left to the parser.
void check_json_depth(std::string_view text, const std::string& name) {
    // Counts the brackets open at this point, without telling arrays from objects. Reading a
    // bracket inside a string as structure would refuse harmless names, hence in_string.
    std::size_t depth = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\') ++i;
            else if (c == '"') in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            // The 64th open level passes and the 65th is refused: for a text of 65 opening
            // brackets in a row the message names byte 65, counted from 1.
            if (++depth > kMaxJsonDepth) {
                model_error(name, "its JSON nests deeper than " + std::to_string(kMaxJsonDepth) + " levels (at byte " +
                                      std::to_string(i + 1) + ")");
            }
        } else if ((c == ']' || c == '}') && depth > 0) {
            // A closing bracket with none open leaves depth at 0, since an unsigned count would
            // wrap to a huge number and refuse the text for the wrong reason.
            --depth;
        }
    }
}

// Splits the library's err or warn text, which may hold several messages, into lines with trailing
// spaces and carriage returns removed. Each goes through printable, as the messages can quote text
// from the file.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream s(text);
    for (std::string line; std::getline(s, line);) {
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
        // Blank lines are dropped, so an empty result means there was no message and the first
        // entry, which parse_gltf shows, has words in it.
        if (line.empty()) continue;
        out.push_back(printable(line));
    }
    return out;
}

// Ends in a colon and a space: callers append the particular problem directly.
std::string not_valid(bool binary) { return std::string("not a valid ") + (binary ? "binary glTF (.glb)" : "glTF") + " file: "; }

// The JSON text of the file: all of a .gltf, the first chunk of a .glb
// (empty when its header is cut short; tinygltf words that error).
std::string_view json_text(std::string_view bytes, bool binary) {
    // The result is a view into `bytes`, not a copy, and is good for as long as those bytes are.
    if (!binary) return bytes;
    // A .glb starts with a 12-byte header and the first chunk's own 8 bytes, its length and its
    // type, so the JSON starts at byte 20.
    if (bytes.size() < 20) return {};
    std::uint32_t length = 0;
    // The chunk length is little-endian at bytes 12 to 15 and is put together from the highest
    // byte down. Bytes 10 02 00 00 (hex) give 0, 0, 2 and then 2 << 8 | 0x10 = 528. The cast to
    // unsigned char keeps bytes of 0x80 and above from being sign-extended.
    for (int i = 3; i >= 0; --i) length = length << 8 | static_cast<unsigned char>(bytes[12 + static_cast<std::size_t>(i)]);
    // A length that claims more than the file holds is cut to what is there; the library judges
    // the mismatch itself when it loads the file.
    return bytes.substr(20, std::min<std::size_t>(length, bytes.size() - 20));
}

// The JSON library ends the text at a NUL byte and drops what follows
// unseen. Trailing NULs and spaces are a .glb chunk's padding.
void refuse_nul(std::string_view json, bool binary, const std::string& name) {
    // The length 5 is spelled out because the set contains a NUL: built from the pointer alone,
    // the view would stop before it, and padding NULs would count as text.
    const std::size_t end = json.find_last_not_of(std::string_view(" \t\r\n\0", 5));
    // Only the part up to the last character that is not padding is searched. Text that is all
    // padding gives an empty part.
    const std::optional<std::string> place = nul_place(json.substr(0, end == std::string_view::npos ? 0 : end + 1));
    if (place) model_error(name, not_valid(binary) + *place + ": unexpected NUL byte");
}

// tinygltf says "Failed to decode 'uri' : URI in Buffer" whether the data
// URI does not decode or holds another length than byteLength, and repeats
// the whole URI: say which, of which buffer, the URI shortened. Buffers are
// read in order, so the first bad one is the one it stopped at.
std::optional<std::string> data_uri_problem(const std::string& err, std::string_view json) {
    // Any other failure is left alone: nullopt makes parse_gltf show the library's own first line.
    if (err.find("Failed to decode 'uri' : ") == std::string::npos) return std::nullopt;
    // Parsed with exceptions off, so broken JSON gives a discarded value, which is not an object
    // and leaves by the next test.
    const nlohmann::json document = nlohmann::json::parse(json.begin(), json.end(), nullptr, false);
    if (!document.is_object() || !document.contains("buffers") || !document["buffers"].is_array()) return std::nullopt;
    const nlohmann::json& buffers = document["buffers"];
    for (std::size_t i = 0; i < buffers.size(); ++i) {
        const nlohmann::json& b = buffers[i];
        // A buffer without a usable uri or byteLength has a different fault from the one looked
        // for here, so it is passed over. A negative or fractional byteLength is not an unsigned
        // number and is passed over too.
        if (!b.is_object() || !b.contains("uri") || !b["uri"].is_string() || !b.contains("byteLength") ||
            !b["byteLength"].is_number_unsigned()) {
            continue;
        }
        const std::string uri = b["uri"].get<std::string>();
        // A buffer kept in another file cannot be behind this message.
        if (!tinygltf::IsDataURI(uri)) continue;
        std::vector<unsigned char> data;
        std::string mime;
        const std::string label = "buffer " + std::to_string(i) + ": ";
        // The 0 and false ask for decoding without a length check. That separates the two faults:
        // a false here means the text does not decode, and the length is compared below.
        if (!tinygltf::DecodeDataURI(&data, mime, uri, 0, false)) return label + "its data URI " + quote(uri) + " does not decode";
        const auto length = b["byteLength"].get<std::uint64_t>();
        // A URI that decodes to 9 bytes under a byteLength of 12 gives "buffer 0: its data URI
        // holds 9 bytes, but byteLength is 12" when it is the first buffer.
        if (data.size() != length) {
            return label + "its data URI holds " + std::to_string(data.size()) + " bytes, but byteLength is " +
                   std::to_string(length);
        }
    }
    // Each buffer looked at decodes to its stated length, so the cause lies elsewhere and the
    // library's wording stands.
    return std::nullopt;
}

// A float from a document number: rounded once from the double the JSON
// reader holds.
float to_float(double x) { return static_cast<float>(x); }

// Used as the key in a primitive's extensions, as the name in extensionsRequired and
// extensionsUsed, and in messages, so it must match the file's spelling exactly.
constexpr const char* kDraco = "KHR_draco_mesh_compression";

// Extensions read, whole or in part (what of them is not drawn is said
// where it is met); a file needing another is refused.
bool supported_extension(const std::string& e) {
    // An entry here lets a file that requires the extension load, and stops read from warning
    // about one that merely uses it. Add a name together with the code that reads it.
    static const char* const kSupported[] = {"KHR_materials_transmission", "KHR_materials_ior",
                                             "KHR_materials_emissive_strength", "KHR_mesh_quantization",
                                             "KHR_texture_transform", "KHR_materials_specular",
                                             "KHR_lights_punctual", "KHR_materials_volume",
                                             "KHR_materials_clearcoat", "KHR_materials_sheen"};
    for (const char* s : kSupported) {
        if (e == s) return true;
    }
    // These two depend on the build: a file that requires Draco loads where decodes_draco() is
    // true and is refused where it is not.
    return (e == kDraco && decodes_draco()) || (e == kMeshopt && decodes_meshopt());
}

// Called on the raw document by prepared_bytes, so that this message comes before any of the
// library's, and again by GltfReader::read on the loaded model.
void refuse_if_unsupported(const std::string& required, const std::string& name) {
    if (supported_extension(required)) return;
    // Stays empty for an extension that no build reads. For Draco and meshopt it tells the user
    // that another build could open the file.
    std::string why;
    if (required == kDraco) why = " (this build has no Draco decoder)";
    if (required == kMeshopt) why = " (this build has no meshopt decoder)";
    model_error(name, "needs the extension " + quote(required) + ", which is not supported" + why);
}

// The Draco primitives' indices accessors name no buffer view when the
// triangles are only in the Draco data, which tinygltf refuses before the
// extension is seen; the decoded triangles replace them in any case, so
// they are dropped from the document. Whether any was.
bool drop_draco_indices(nlohmann::json& document) {
    // The document is edited before anything has validated it, so the kind of each level is tested
    // on the way down, and whatever has the wrong shape is left for the library to report.
    if (!document.contains("meshes") || !document["meshes"].is_array()) return false;
    bool dropped = false;
    for (nlohmann::json& mesh : document["meshes"]) {
        if (!mesh.is_object() || !mesh.contains("primitives") || !mesh["primitives"].is_array()) continue;
        for (nlohmann::json& primitive : mesh["primitives"]) {
            const bool draco = primitive.is_object() && primitive.contains("extensions") && primitive["extensions"].is_object() &&
                               primitive["extensions"].contains(kDraco);
            // erase returns how many keys it removed, so a Draco primitive without indices does
            // not count as a change. If none counts, prepared_bytes need not rewrite the file for
            // this. unpack_draco_primitive later gives the primitive new indices.
            if (draco && primitive.erase("indices") > 0) dropped = true;
        }
    }
    return dropped;
}

// Writes four bytes, lowest first, the order json_text reads: 528 becomes 10 02 00 00 (hex). `out`
// must already reach at + 4. Bits above the 32nd are dropped, but parse_gltf refuses a file that
// large before loading it.
void put_u32(std::string& out, std::size_t at, std::size_t value) {
    for (std::size_t i = 0; i < 4; ++i) out[at + i] = static_cast<char>((value >> (8 * i)) & 0xff);
}

// The file with its JSON replaced by `text`: for a .glb, a new JSON chunk
// (padded with spaces, as the format asks) before the file's other chunks.
std::string with_json(std::string_view bytes, bool binary, std::string text) {
    // A .gltf is nothing but its JSON, so the new text is the new file.
    if (!binary) return text;
    // Where the old JSON chunk ends. It is measured with json_text, so a declared length past the
    // end of the file is cut in the same way here, and substr below starts no later than the end.
    const std::size_t json_end = std::min<std::size_t>(20 + json_text(bytes, binary).size(), bytes.size());
    // Rounds the length up to a multiple of 4: 41 becomes 44 / 4 * 4 = 44, while 40 becomes 43 / 4
    // * 4 = 40 and gets no padding.
    text.resize((text.size() + 3) / 4 * 4, ' ');
    // Copies both headers to keep the magic, the version and the chunk type; the two lengths among
    // them are wrong from here until they are overwritten below. The 20 bytes are there, because
    // prepared_bytes comes here only after parsing a JSON object out of this file.
    std::string out(bytes.substr(0, 20));
    out += text;
    out += bytes.substr(json_end);
    // The total length at byte 8 counts the whole file, so it is written once everything has been
    // appended. The one at byte 12 counts the JSON chunk with its padding.
    put_u32(out, 8, out.size());
    put_u32(out, 12, text.size());
    return out;
}

// What tinygltf would stop at with a message of its own is taken from the
// document first: an extension the file needs and this reader lacks, and
// the Draco primitives' indices, and the meshopt fallback buffers, which
// may have no bytes. The bytes to load: `bytes`, or `storage` holding them
// rewritten.
std::string_view prepared_bytes(std::string_view bytes, bool binary, const std::string& name, std::string& storage) {
    // Works on a parsed copy of the JSON. The library parses the bytes again by itself, so edits
    // to `document` have an effect only if the file is rewritten at the end.
    const std::string_view json = json_text(bytes, binary);
    nlohmann::json document = nlohmann::json::parse(json.begin(), json.end(), nullptr, false);
    if (!document.is_object()) return bytes;  // tinygltf says what is wrong
    if (document.contains("extensionsRequired") && document["extensionsRequired"].is_array()) {
        for (const nlohmann::json& e : document["extensionsRequired"]) {
            // An entry that is not a string names no extension and is passed over.
            if (e.is_string()) refuse_if_unsupported(e.get<std::string>(), name);
        }
    }
    // The two edits are separate statements so that both run: joined in one || expression, a
    // dropped index list would skip the meshopt edit. Each is tied to its decoder, because a build
    // without it needs the document as it stands to read the fallback data.
    const bool draco = decodes_draco() && drop_draco_indices(document);
    const bool meshopt = decodes_meshopt() && stand_in_meshopt_fallbacks(document);
    // With nothing edited, the caller's bytes are used directly, and the file is neither copied
    // nor written out again.
    if (!draco && !meshopt) return bytes;
    // The returned view points into `storage`, which belongs to the caller and must outlive each
    // use of the view, error reporting included.
    storage = with_json(bytes, binary, document.dump());
    return storage;
}


// Declared ahead of its enumerators because GltfReader's members take one, while the functions
// that explain its values need GltfReader::View.
enum class Packing;

// Turns a loaded tinygltf model into a Model. read walks the node tree, and for each node
// add_mesh, consider_camera and consider_light put what they find into collector_, camera_ and
// lights_, which read hands over at the end. Numbers from the file pass through view, which checks
// an accessor against its buffer view before anything is read from it. Problems that make the file
// unusable leave through fail; losses the picture can bear go to warnings_. It serves one read, as
// the results are moved out of it.
class GltfReader {
public:
    // Keeps references to all that is passed in, the name included, so the arguments must outlive
    // the reader. Nothing is read from the model until read is called.
    GltfReader(const tinygltf::Model& gltf, const std::string& name, ModelWarnings& warnings,
               const ModelTextureLoader& load_texture, const ModelImageDecoder& decode_image)
        : g_(gltf),
          name_(name),
          warnings_(warnings),
          load_texture_(load_texture),
          decode_image_(decode_image),
          collector_(name, warnings) {}

    // To be called once, after any Draco or meshopt data has been unpacked. `transform` is applied
    // above the root nodes and so reaches every mesh, camera and light.
    Model read(const ModelTransform& transform);

    // Where accessor `index` keeps its elements, checked against its buffer.
    struct View {
        // Points into the model's buffer, with the view's and the accessor's offsets added. It is
        // borrowed, so the buffers must stay as they are while it is in use.
        const unsigned char* first = nullptr;
        // Bytes from the start of one element to the next, at least an element's size. It is
        // larger than that where attributes are interleaved.
        std::size_t stride = 0;
        // For a count above 0, view has checked that the last element ends inside the buffer view.
        std::size_t count = 0;
        // A TINYGLTF_COMPONENT_TYPE code. component_at and add_mesh choose by it how many bytes to
        // read.
        int component_type = 0;
        // Matters for integers alone: component_at takes floats as they are, whatever this says.
        bool normalized = false;
    };

private:
    // Never returns, which is what lets code after a check index with the number just checked.
    [[noreturn]] void fail(const std::string& problem) const { model_error(name_, problem); }

    ModelTransform local_transform(const tinygltf::Node& node, std::size_t index) const;
    void add_mesh(int mesh_index, const ModelTransform& world);
    void consider_camera(const tinygltf::Node& node, const ModelTransform& world);
    void consider_light(const tinygltf::Node& node, std::size_t index, const ModelTransform& world);
    Material material(int index);
    std::string material_label(int index) const;
    // A material's texture: its name in the file, how its codes are read,
    // and what the picture shows instead when it cannot be read.
    struct TextureUse {
        // Starts the messages, and is also the JSON key extension_texture looks up, so it must be
        // spelled as in the file.
        const char* what;
        // Colour textures ask for `colour`, while weights, roughness and normals ask for `data`.
        // It is part of the key under which decoded images are shared, so one image used both ways
        // is decoded twice.
        TexelCoding coding;
        // Ends the warning after a semicolon, as in "baseColorFactor is used", so it is a clause
        // without a full stop.
        const char* otherwise;
    };
    MaterialTexture texture(int index, int tex_coord, const tinygltf::ExtensionMap& extensions, const TextureUse& use,
                            const std::string& label);
    void read_transform(const tinygltf::ExtensionMap& extensions, MaterialTexture& out, int& tex_coord,
                        const std::string& where) const;
    Wraps wrap_of(const tinygltf::Texture& t);
    std::shared_ptr<const Texture> inside_image(int source, Wraps wrap, TexelCoding coding, const std::string& label);
    AlphaMode alpha_mode(const std::string& mode, const std::string& label);
    void read_specular(const tinygltf::Material& m, Pbr& p, const std::string& label);
    void read_transmission(const tinygltf::Material& m, Pbr& p, const std::string& label);
    void read_clearcoat(const tinygltf::Material& m, Pbr& p, const std::string& label);
    // An extension's textureInfo: its index (-1 when absent), its texCoord
    // (0 when absent), its scale (a normal texture's), and its own
    // extensions (a texture transform).
    struct TextureInfo {
        // texture returns an empty texture for a negative index, so callers need no test for an
        // absent one.
        int index = -1;
        int tex_coord = 0;
        // Becomes NaN when the file gives something other than a number, for the caller to refuse;
        // read_clearcoat is the one that uses it.
        double scale = 1.0;
        tinygltf::ExtensionMap extensions;
    };
    TextureInfo texture_info(const tinygltf::Value& e, const char* key, const std::string& where) const;
    Vec3 colour_factor(const tinygltf::Value& e, const char* key, const std::string& where) const;
    float fraction_in(const tinygltf::ExtensionMap& extensions, const char* extension, const char* key, double otherwise,
                      const std::string& label) const;
    // A material's extension: null when it has none, refused when it is not an object.
    const tinygltf::Value* extension_object(const tinygltf::Material& m, const char* name, const std::string& label) const;
    // The texture an extension's textureInfo named use.what gives.
    MaterialTexture extension_texture(const tinygltf::Value& e, const TextureUse& use, const std::string& where,
                                      const std::string& label);
    void read_sheen(const tinygltf::Material& m, Pbr& p, const std::string& label);

    View view(int index, const std::string& what, int type) const;
    const unsigned char* view_bytes(int buffer_view, const std::string& what) const;
    template <std::size_t n>
    std::vector<std::array<float, n>> elements(int index, const std::string& what, Packing packing) const;
    std::vector<Vec3> vec3s(int index, const std::string& what, Packing packing) const;
    std::vector<std::array<float, 2>> uvs(int index, const std::string& what) const;
    std::vector<Vec3> colours(int index, const std::string& what);

    const tinygltf::Model& g_;
    const std::string& name_;
    ModelWarnings& warnings_;
    const ModelTextureLoader& load_texture_;
    const ModelImageDecoder& decode_image_;
    MeshCollector collector_;
    // The first usable camera met in the walk. Once it is set, consider_camera returns at once.
    std::optional<ModelCamera> camera_;
    // One entry per node that places a light, so a light named by two nodes is here twice, each
    // with its own placement.
    std::vector<PunctualLight> lights_;
    // Keeps the warning about ranges to one for the whole model, however many lights have one.
    bool range_warned_ = false;
    // Finished materials by their index in the file. Besides saving work, it keeps a material's
    // warnings from being added again for each primitive that uses it.
    std::map<int, Material> materials_;
    // By image, wrap and coding: every material naming one is given the same texels.
    std::map<std::tuple<int, Wraps, TexelCoding>, std::shared_ptr<const Texture>> inside_images_;
};

// The size in bytes of one component. A code not listed gives 0, which makes view's element size 0
// and is refused there.
std::size_t component_size(int type) {
    switch (type) {
    case TINYGLTF_COMPONENT_TYPE_BYTE:
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE: return 1;
    case TINYGLTF_COMPONENT_TYPE_SHORT:
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT: return 2;
    case TINYGLTF_COMPONENT_TYPE_INT:
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT:
    case TINYGLTF_COMPONENT_TYPE_FLOAT: return 4;
    default: return 0;
    }
}

// How many components an element has. Types no attribute here uses, matrices among them, give 0.
std::size_t components(int type) {
    switch (type) {
    case TINYGLTF_TYPE_SCALAR: return 1;
    case TINYGLTF_TYPE_VEC2: return 2;
    case TINYGLTF_TYPE_VEC3: return 3;
    case TINYGLTF_TYPE_VEC4: return 4;
    default: return 0;
    }
}

// Declared early because unpack_draco_primitive needs it. `buffer_view` must already be known to
// exist: the function checks the buffer behind the view, not the view's own number.
const unsigned char* buffer_view_bytes(const tinygltf::Model& g, int buffer_view, const std::string& what, const std::string& name);

// Decoded data as a buffer of its own, read through an accessor of its own
// laid out as `like` (count elements, packed): the reader then checks it
// as any other. The new accessor's number.
int add_decoded(tinygltf::Model& g, tinygltf::Accessor like, std::vector<unsigned char> bytes, std::size_t count) {
    // `like` is taken by value on purpose. The caller passes an element of g.accessors, and the
    // push_back below may move that vector's storage, which would leave a reference dangling.
    tinygltf::BufferView view;
    // The size before the append is the number the new buffer is about to get, so this line must
    // stay ahead of emplace_back.
    view.buffer = static_cast<int>(g.buffers.size());
    // Taken before the bytes are moved away below; afterwards the vector's size would no longer be
    // theirs. The view's stride stays 0, which the reader takes as packed.
    view.byteLength = bytes.size();
    g.buffers.emplace_back().data = std::move(bytes);
    g.bufferViews.push_back(view);
    like.bufferView = static_cast<int>(g.bufferViews.size() - 1);
    // The old offset belonged to another buffer view. Component type, element type and the
    // normalized flag are kept, as the decoded values were asked for in that layout.
    like.byteOffset = 0;
    like.count = count;
    // The decoded data is complete in itself, and view refuses an accessor still marked as sparse.
    like.sparse = {};
    g.accessors.push_back(like);
    return static_cast<int>(g.accessors.size() - 1);
}

// A Draco primitive's attributes and triangles, decoded from its buffer
// view and put in place of those its accessors name (a fallback's, if any).
void unpack_draco_primitive(tinygltf::Model& g, tinygltf::Primitive& prim, const tinygltf::Value& draco,
                            const std::string& name, const std::string& label) {
    const auto fail = [&](const std::string& problem) { model_error(name, label + ": " + problem); };
    // The test for an object comes first, so the lookups run on one. An absent key gives a null
    // value, which fails the same test as a value of the wrong kind.
    if (!draco.IsObject() || !draco.Get("bufferView").IsInt() || !draco.Get("attributes").IsObject()) {
        fail(std::string(kDraco) + " needs a bufferView and attributes");
    }
    const int view = draco.Get("bufferView").GetNumberAsInt();
    // buffer_view_bytes indexes with this number unchecked, so the range test has to come before
    // the call.
    if (view < 0 || static_cast<std::size_t>(view) >= g.bufferViews.size()) {
        fail("its Draco buffer view " + std::to_string(view) + " does not exist");
    }
    const unsigned char* first = buffer_view_bytes(g, view, label + " Draco data", name);
    const tinygltf::Value& ids = draco.Get("attributes");
    std::vector<DracoRequest> wanted;
    // Asks for the attributes the extension lists and no others. One the primitive has but the
    // list lacks keeps its own accessor and is read uncompressed.
    for (const std::string& semantic : ids.Keys()) {
        const auto accessor = prim.attributes.find(semantic);
        if (accessor == prim.attributes.end()) fail("its Draco data names " + quote(semantic) + ", which the primitive lacks");
        const tinygltf::Value& id = ids.Get(semantic);
        // The id is tested for its sign before the cast to unsigned, where -1 would turn into a
        // large but valid-looking number.
        if (!id.IsInt() || id.GetNumberAsInt() < 0) fail("its Draco attribute id for " + quote(semantic) + " must be a whole number");
        if (accessor->second < 0 || static_cast<std::size_t>(accessor->second) >= g.accessors.size()) {
            fail(semantic + " (accessor " + std::to_string(accessor->second) + ") does not exist");
        }
        // The accessor's component type and component count tell the decoder how to pack the
        // values, so that add_decoded can use the same accessor as its pattern.
        const tinygltf::Accessor& a = g.accessors[static_cast<std::size_t>(accessor->second)];
        wanted.push_back({static_cast<std::uint32_t>(id.GetNumberAsInt()), a.componentType, components(a.type), semantic});
    }
    // The length is the one buffer_view_bytes has just checked against the buffer.
    const std::span<const unsigned char> bytes(first, g.bufferViews[static_cast<std::size_t>(view)].byteLength);
    // All the decoding is done in this one call, before add_decoded starts appending to the
    // vectors that hold the compressed bytes.
    DracoPrimitive decoded = decode_draco(bytes, wanted, name, label);
    // Results come back in the order of the requests, so attributes[i] belongs to wanted[i].
    for (std::size_t i = 0; i < wanted.size(); ++i) {
        // A reference into the primitive's own map: the line below reads the old accessor number
        // through it and then stores the new one.
        int& accessor = prim.attributes[wanted[i].semantic];
        // The old accessor is copied, not changed, since other primitives may name it too. Every
        // attribute gets the same count, the number of decoded points.
        accessor = add_decoded(g, g.accessors[static_cast<std::size_t>(accessor)], std::move(decoded.attributes[i]), decoded.points);
    }
    // The corners become an ordinary index accessor of 32-bit scalars, so add_mesh checks each
    // against the vertex count like any index from the file.
    tinygltf::Accessor corners;
    corners.type = TINYGLTF_TYPE_SCALAR;
    corners.componentType = TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT;
    std::vector<unsigned char> corner_bytes(decoded.corners.size() * sizeof(std::uint32_t));
    // With no corners both pointers may be null, and memcpy must not be given a null pointer even
    // for 0 bytes.
    if (!corner_bytes.empty()) std::memcpy(corner_bytes.data(), decoded.corners.data(), corner_bytes.size());
    // Set even when there are no corners: an index accessor of count 0 yields no triangles,
    // whereas a negative number would make add_mesh join up the points in order.
    prim.indices = add_decoded(g, corners, std::move(corner_bytes), decoded.corners.size());
}

// Every Draco primitive decoded, before the reader reads any mesh.
void unpack_draco(tinygltf::Model& g, const std::string& name) {
    // Nothing is changed in such a build. read warns that the fallback is drawn, and a file that
    // requires Draco has been refused before this point.
    if (!decodes_draco()) return;  // the fallback's accessors are read
    for (std::size_t m = 0; m < g.meshes.size(); ++m) {
        for (std::size_t p = 0; p < g.meshes[m].primitives.size(); ++p) {
            // The reference holds while the primitive is unpacked, because unpacking adds buffers,
            // views and accessors but no meshes or primitives.
            tinygltf::Primitive& prim = g.meshes[m].primitives[p];
            const auto found = prim.extensions.find(kDraco);
            if (found == prim.extensions.end()) continue;
            unpack_draco_primitive(g, prim, found->second, name, "mesh " + std::to_string(m) + " primitive " + std::to_string(p));
        }
    }
}
// The first byte of a buffer view (of byteLength bytes), checked to lie
// within its buffer.
const unsigned char* buffer_view_bytes(const tinygltf::Model& g, int buffer_view, const std::string& what, const std::string& name) {
    // Indexes without a check: both users, view_bytes's callers and the Draco code, make sure of
    // the number beforehand or rely on the library having done so.
    const tinygltf::BufferView& bv = g.bufferViews[static_cast<std::size_t>(buffer_view)];
    if (bv.buffer < 0 || static_cast<std::size_t>(bv.buffer) >= g.buffers.size()) model_error(name, what + ": its buffer does not exist");
    const std::vector<unsigned char>& data = g.buffers[static_cast<std::size_t>(bv.buffer)].data;
    // Written as a subtraction, because byteOffset + byteLength could wrap round to a small sum.
    // With 100 bytes of data and a view of 40, offsets up to 60 pass. The first comparison keeps
    // the subtraction from going below 0.
    if (bv.byteLength > data.size() || bv.byteOffset > data.size() - bv.byteLength) {
        model_error(name, what + ": buffer view " + std::to_string(buffer_view) + " reaches past the end of its buffer");
    }
    // Points at the view's first byte. An accessor's own offset within the view is not in it; view
    // adds that.
    return data.data() + bv.byteOffset;
}

const unsigned char* GltfReader::view_bytes(int buffer_view, const std::string& what) const {
    return buffer_view_bytes(g_, buffer_view, what, name_);
}

// The gate between accessors and raw memory: attributes and indices are both read through the View
// it returns. `type` is the element type the caller needs, and `what` names the data in messages.
GltfReader::View GltfReader::view(int index, const std::string& what, int type) const {
    const std::string label = what + " (accessor " + std::to_string(index) + ")";
    if (index < 0 || static_cast<std::size_t>(index) >= g_.accessors.size()) fail(label + " does not exist");
    const tinygltf::Accessor& a = g_.accessors[static_cast<std::size_t>(index)];
    // Refused because the loops read the buffer view's values alone and would lose the
    // replacements a sparse accessor lists.
    if (a.sparse.isSparse) fail(label + ": sparse accessors are not supported");
    if (a.bufferView < 0 || static_cast<std::size_t>(a.bufferView) >= g_.bufferViews.size()) {
        fail(label + " has no buffer view");
    }
    // Compared before anything is read, so a POSITION stored as pairs is refused and not read past
    // each pair.
    if (a.type != type) fail(label + " has the wrong type");
    // The bytes of one element: three shorts make 2 * 3 = 6. The type has matched by now, so a 0
    // here comes from the component type.
    const std::size_t size = component_size(a.componentType) * components(a.type);
    if (size == 0) fail(label + " has an unknown component type");
    const tinygltf::BufferView& bv = g_.bufferViews[static_cast<std::size_t>(a.bufferView)];
    const unsigned char* bytes = view_bytes(a.bufferView, label);
    // A stride of 0 means the elements follow each other without gaps. Since size is above 0 and
    // the next line refuses anything shorter, the division below never divides by 0.
    const std::size_t stride = bv.byteStride != 0 ? bv.byteStride : size;
    if (stride < size) fail(label + ": its buffer view's stride is shorter than an element");
    // The offset is cut to the view's length so that the pointer stays within the view or just at
    // its end. For an empty accessor nothing below would catch a larger one.
    View v{bytes + std::min(a.byteOffset, bv.byteLength), stride, a.count, a.componentType, a.normalized};
    if (a.count > 0) {
        // The last element must end inside the view, tested by division as count * stride could
        // overflow. For a view of 100 bytes, offset 4, size 12 and stride 16, (100 - 4 - 12) / 16
        // = 5, so 6 elements fit: the last ends at 4 + 5 * 16 + 12 = 96. The first two tests keep
        // the subtractions from wrapping.
        const bool fits = a.byteOffset <= bv.byteLength && bv.byteLength - a.byteOffset >= size &&
                          a.count - 1 <= (bv.byteLength - a.byteOffset - size) / stride;
        if (!fits) fail(label + " reaches past the end of buffer view " + std::to_string(a.bufferView));
    }
    return v;
}

// Copied byte by byte, as offsets and strides from a file need not leave the value aligned for a
// float.
float float_at(const unsigned char* p) {
    float x = 0.0f;
    std::memcpy(&x, p, sizeof x);
    return x;
}

// The component kinds an attribute may be stored as: floats, and the
// integers glTF allows it (KHR_mesh_quantization widens positions, normals,
// tangents and texture coordinates to signed and unnormalized ones).
enum class Packing {
    fractions,         // normalized unsigned bytes or shorts (colours, core texture coordinates)
    signed_fractions,  // normalized signed bytes or shorts (normals, tangents)
    integers,          // bytes or shorts of either sign, normalized or not (positions, texture coordinates)
};

// The words that complete "must be ..." in elements' message. They have to be kept in step with
// packing_allows.
const char* packing_text(Packing packing) {
    switch (packing) {
    case Packing::fractions: return "floats or normalized unsigned integers";
    case Packing::signed_fractions: return "floats or normalized signed bytes or shorts";
    case Packing::integers: return "floats or bytes or shorts";
    }
    return "";
}

// Decides whether stored components may stand for the attribute at all. Unsigned bytes without the
// normalized flag are refused as colours but taken as positions; 32-bit integers are neither small
// kind and are refused throughout.
bool packing_allows(Packing packing, const GltfReader::View& v) {
    const int t = v.component_type;
    if (t == TINYGLTF_COMPONENT_TYPE_FLOAT) return true;
    const bool unsigned_small = t == TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE || t == TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT;
    const bool signed_small = t == TINYGLTF_COMPONENT_TYPE_BYTE || t == TINYGLTF_COMPONENT_TYPE_SHORT;
    switch (packing) {
    case Packing::fractions: return unsigned_small && v.normalized;
    case Packing::signed_fractions: return signed_small && v.normalized;
    case Packing::integers: return unsigned_small || signed_small;
    }
    return false;
}

// Like float_at, copies the bytes so that alignment does not matter. T must be an integer as wide
// as the stored component.
template <typename T>
T integer_at(const unsigned char* p) {
    T x = 0;
    std::memcpy(&x, p, sizeof x);
    return x;
}

// Component `k` of the element at `p` as glTF defines it: a float as it
// is; a normalized integer as its fraction of the largest (signed ones no
// lower than -1); an unnormalized one as its value.
float component_at(const GltfReader::View& v, const unsigned char* p, std::size_t k) {
    // `p` is the element's start, and each case scales k by its own component size: 1, 2 or 4
    // bytes. No bounds are checked here, as view has done that.
    switch (v.component_type) {
    case TINYGLTF_COMPONENT_TYPE_BYTE: {
        const auto c = static_cast<float>(integer_at<std::int8_t>(p + k));
        // A signed byte reaches -128, and -128 / 127 is about -1.008, so it is raised to -1; 127
        // gives exactly 1.
        return v.normalized ? std::max(c / 127.0f, -1.0f) : c;
    }
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE: {
        const auto c = static_cast<float>(p[k]);
        // 51 becomes 51 / 255 = 0.2 when normalized and 51.0 when not.
        return v.normalized ? c / 255.0f : c;
    }
    case TINYGLTF_COMPONENT_TYPE_SHORT: {
        const auto c = static_cast<float>(integer_at<std::int16_t>(p + 2 * k));
        // The same as for bytes: -32768 / 32767 falls just below -1 and is raised to it.
        return v.normalized ? std::max(c / 32767.0f, -1.0f) : c;
    }
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT: {
        const auto c = static_cast<float>(integer_at<std::uint16_t>(p + 2 * k));
        return v.normalized ? c / 65535.0f : c;
    }
    // Floats come here. Any other code would be misread as one, which is why elements asks
    // packing_allows before its loop.
    default: return float_at(p + 4 * k);
    }
}

// Accessor `index`'s elements of `n` components, stored as `packing`
// allows, as floats.
template <std::size_t n>
std::vector<std::array<float, n>> GltfReader::elements(int index, const std::string& what, Packing packing) const {
    // The line below takes anything that is neither 2 nor 3 for VEC4, so other sizes have to be
    // stopped when compiling.
    static_assert(n >= 2 && n <= 4);
    constexpr int type = n == 2 ? TINYGLTF_TYPE_VEC2 : n == 3 ? TINYGLTF_TYPE_VEC3 : TINYGLTF_TYPE_VEC4;
    // Refuses a wrong type or range before any element is touched, so the loop below needs no
    // checks of its own.
    const View v = view(index, what, type);
    if (!packing_allows(packing, v)) fail(what + " (accessor " + std::to_string(index) + ") must be " + packing_text(packing));
    std::vector<std::array<float, n>> out;
    // The count comes from the file, but view has already held it against the size of the buffer
    // view, so the reservation is bounded by data that is really there.
    out.reserve(v.count);
    for (std::size_t i = 0; i < v.count; ++i) {
        // Steps by the stride and not by the element's size, so interleaved attributes are read
        // correctly.
        const unsigned char* p = v.first + i * v.stride;
        std::array<float, n> element{};
        for (std::size_t k = 0; k < n; ++k) element[k] = component_at(v, p, k);
        out.push_back(element);
    }
    return out;
}

// Serves POSITION and NORMAL, whose allowed storage differs, hence the packing passed through.
// elements makes all the checks.
std::vector<Vec3> GltfReader::vec3s(int index, const std::string& what, Packing packing) const {
    std::vector<Vec3> out;
    for (const auto& e : elements<3>(index, what, packing)) out.push_back(v3(e[0], e[1], e[2]));
    return out;
}

// Used for both coordinate sets. Integers without the normalized flag are kept as whole values, to
// be scaled down by a texture transform. A v of 0.25 comes out as 0.75.
std::vector<std::array<float, 2>> GltfReader::uvs(int index, const std::string& what) const {
    std::vector<std::array<float, 2>> out = elements<2>(index, what, Packing::integers);
    // glTF's v runs down the image, OBJ's up: models keep OBJ's.
    for (auto& uv : out) uv[1] = 1.0f - uv[1];
    return out;
}

std::vector<Vec3> GltfReader::colours(int index, const std::string& what) {
    // RGB or RGBA; the check of the type is view's.
    const bool rgba = index >= 0 && static_cast<std::size_t>(index) < g_.accessors.size() &&
                      g_.accessors[static_cast<std::size_t>(index)].type == TINYGLTF_TYPE_VEC4;
    // An index out of range was taken for RGB above merely to avoid reading past the accessors;
    // elements then refuses it with a proper message.
    std::vector<Vec3> out;
    bool see_through = false;
    const auto add = [&](const auto& c) {
        // Written as "not at least 1" so that a NaN alpha counts as see-through as well. The last
        // index is c.size() - 1, not 3, because this lambda is also compiled for arrays of three.
        see_through = see_through || (c.size() == 4 && !(c[c.size() - 1] >= 1.0f));
        out.push_back(v3(c[0], c[1], c[2]));
    };
    if (rgba) {
        for (const auto& c : elements<4>(index, what, Packing::fractions)) add(c);
    } else {
        for (const auto& c : elements<3>(index, what, Packing::fractions)) add(c);
    }
    // Added after the loop, once for the attribute and not once for each vertex.
    if (see_through) warnings_.add("COLOR_0's alpha is ignored: vertex colours do not make a surface see-through");
    return out;
}

// The node's placement relative to its parent; read multiplies it onto the parent's. A matrix, if
// given, is used alone and translation, rotation and scale are left unread except for their
// checks.
ModelTransform GltfReader::local_transform(const tinygltf::Node& node, std::size_t index) const {
    const std::string label = "node " + std::to_string(index);
    ModelTransform t;
    const auto check = [&](const std::vector<double>& values, std::size_t count, const char* what) {
        // An empty list means the file does not give the property, which is allowed.
        if (!values.empty() && values.size() != count) fail(label + ": " + what + " must have " + std::to_string(count) + " numbers");
        for (const double x : values) {
            // Tested after the conversion to float: 1e300 is finite as a double but infinite as
            // the float that would be used.
            if (!std::isfinite(to_float(x))) fail(label + ": " + what + " must be finite numbers");
        }
    };
    check(node.matrix, 16, "matrix");
    check(node.translation, 3, "translation");
    check(node.rotation, 4, "rotation");
    check(node.scale, 3, "scale");
    if (!node.matrix.empty()) {
        // Column-major in the file.
        for (int row = 0; row < 4; ++row) {
            for (int column = 0; column < 4; ++column) {
                // Transposes from the file's columns to the rows of `m`. For row 0 and column 3,
                // the x translation, entry 3 * 4 + 0 = 12 of the file goes to entry 3.
                t.m[static_cast<std::size_t>(row * 4 + column)] = to_float(node.matrix[static_cast<std::size_t>(column * 4 + row)]);
            }
        }
        // Compared exactly, without a tolerance, as points and directions are transformed on the
        // understanding that this row is 0 0 0 1.
        if (t.at(3, 0) != 0.0f || t.at(3, 1) != 0.0f || t.at(3, 2) != 0.0f || t.at(3, 3) != 1.0f) {
            fail(label + ": matrix is not affine (its last row must be 0 0 0 1)");
        }
        return t;
    }
    // The identity, kept when the node has no rotation, so that the scaling loop below serves both
    // cases.
    float r[3][3] = {{1.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f}, {0.0f, 0.0f, 1.0f}};
    if (!node.rotation.empty()) {
        const float x = to_float(node.rotation[0]);
        const float y = to_float(node.rotation[1]);
        const float z = to_float(node.rotation[2]);
        const float w = to_float(node.rotation[3]);
        // The rotation of q / |q|, written with 2 / |q|^2 so that a quaternion
        // a rounding away from unit length still gives a rotation.
        const float n = ((x * x + y * y) + z * z) + w * w;
        // The negated comparison also catches NaN. n can overflow to infinity though its four
        // parts are finite, and 2 / n would then be 0 and quietly drop the rotation.
        if (!(n > 0.0f) || !std::isfinite(n)) fail(label + ": rotation must be a non-zero quaternion");
        const float s = 2.0f / n;
        const float xx = x * x * s, yy = y * y * s, zz = z * z * s;
        const float xy = x * y * s, xz = x * z * s, yz = y * z * s;
        const float wx = w * x * s, wy = w * y * s, wz = w * z * s;
        // For a quarter turn about z, (0, 0, 0.7071, 0.7071): n = 1 and s = 2, so zz and wz are 1
        // and the others 0. The rows become (0, -1, 0), (1, 0, 0), (0, 0, 1), which turns the x
        // axis onto y.
        const float rows[3][3] = {{1.0f - (yy + zz), xy - wz, xz + wy},
                                  {xy + wz, 1.0f - (xx + zz), yz - wx},
                                  {xz - wy, yz + wx, 1.0f - (xx + yy)}};
        std::memcpy(r, rows, sizeof r);
    }
    for (int row = 0; row < 3; ++row) {
        for (int column = 0; column < 3; ++column) {
            // Each column is multiplied by its own axis's scale, which means scale first, then
            // rotation, as glTF orders them. Multiplying rows would stretch the node along its
            // parent's axes instead.
            const float scale = node.scale.empty() ? 1.0f : to_float(node.scale[static_cast<std::size_t>(column)]);
            t.m[static_cast<std::size_t>(row * 4 + column)] = r[row][column] * scale;
        }
        // The translation goes into the fourth column untouched by rotation or scale, so it is
        // applied last. Row 3 is not written here and keeps ModelTransform's default.
        t.m[static_cast<std::size_t>(row * 4 + 3)] = node.translation.empty() ? 0.0f : to_float(node.translation[static_cast<std::size_t>(row)]);
    }
    return t;
}

// Tells absent from wrong: an absent extension or key gives `otherwise`, while a value that is not
// a number gives NaN. Callers must therefore test the result in a way that NaN fails.
double number_in(const tinygltf::ExtensionMap& extensions, const char* extension, const char* key, double otherwise) {
    const auto found = extensions.find(extension);
    if (found == extensions.end() || !found->second.Has(key)) return otherwise;
    const tinygltf::Value& v = found->second.Get(key);
    return v.IsNumber() ? v.GetNumberAsDouble() : std::numeric_limits<double>::quiet_NaN();
}

// Number and name together, since names in a file may repeat or be empty. The index is not checked
// against the materials here; add_mesh does that first.
std::string GltfReader::material_label(int index) const {
    if (index < 0) return "(none)";
    const std::string& name = g_.materials[static_cast<std::size_t>(index)].name;
    return name.empty() ? std::to_string(index) : std::to_string(index) + " " + quote(name);
}

// The wrap along u and v from the texture's sampler's wrapS and wrapT.
Wraps GltfReader::wrap_of(const tinygltf::Texture& t) {
    // No sampler means repeat along both axes, the default of glTF. A sampler number that does not
    // exist is treated the same way.
    if (t.sampler < 0 || static_cast<std::size_t>(t.sampler) >= g_.samplers.size()) return Wrap::repeat;
    const tinygltf::Sampler& sampler = g_.samplers[static_cast<std::size_t>(t.sampler)];
    // A code that is none of the known ones also falls to repeat.
    const auto mode = [](int wrap) {
        if (wrap == TINYGLTF_TEXTURE_WRAP_CLAMP_TO_EDGE) return Wrap::clamp;
        if (wrap == TINYGLTF_TEXTURE_WRAP_MIRRORED_REPEAT) return Wrap::mirror;
        return Wrap::repeat;
    };
    // The axes are kept apart, so a texture can be clamped along u and repeat along v.
    return {mode(sampler.wrapS), mode(sampler.wrapT)};
}

// The KHR_texture_transform among a texture reference's `extensions`, if
// any, into `out`'s uv_transform, its texCoord in place of `tex_coord`.
void GltfReader::read_transform(const tinygltf::ExtensionMap& extensions, MaterialTexture& out, int& tex_coord,
                                const std::string& where) const {
    // Without the extension neither `out` nor `tex_coord` is touched, so the caller's values hold.
    const auto found = extensions.find("KHR_texture_transform");
    if (found == extensions.end()) return;
    const tinygltf::Value& x = found->second;
    const std::string label = where + "'s KHR_texture_transform";
    const auto pair = [&](const char* key, float otherwise) {
        // Both components start at the default, 0 for offset and 1 for scale, so that an absent
        // key changes nothing.
        std::array<float, 2> v = {otherwise, otherwise};
        if (!x.Has(key)) return v;
        const tinygltf::Value& a = x.Get(key);
        if (!a.IsArray() || a.ArrayLen() != 2) fail(label + ": " + key + " must be 2 finite numbers");
        for (int i = 0; i < 2; ++i) {
            const tinygltf::Value& n = a.Get(i);
            // A component that is not a number becomes NaN, and one check on the next line then
            // refuses it together with values too large for a float.
            v[static_cast<std::size_t>(i)] = n.IsNumber() ? to_float(n.GetNumberAsDouble()) : NAN;
            if (!std::isfinite(v[static_cast<std::size_t>(i)])) fail(label + ": " + key + " must be 2 finite numbers");
        }
        return v;
    };
    const std::array<float, 2> offset = pair("offset", 0.0f);
    const std::array<float, 2> scale = pair("scale", 1.0f);
    float rotation = 0.0f;
    if (x.Has("rotation")) {
        const tinygltf::Value& r = x.Get("rotation");
        rotation = r.IsNumber() ? to_float(r.GetNumberAsDouble()) : NAN;
        if (!std::isfinite(rotation)) fail(label + ": rotation must be a finite number of radians");
    }
    // The transform's texCoord takes the place of the one in the texture reference. Whether that
    // set is one that can be read is left to texture.
    if (x.Has("texCoord")) {
        const tinygltf::Value& t = x.Get("texCoord");
        if (!t.IsInt() || t.GetNumberAsInt() < 0) fail(label + ": texCoord must be a whole number, not negative");
        tex_coord = t.GetNumberAsInt();
    }
    out.uv_transform = texture_transform(offset, rotation, scale);
    // Each input is finite by now, but the combined entries are made from them by arithmetic and
    // can still overflow.
    for (const float m : out.uv_transform) {
        if (!std::isfinite(m)) fail(label + ": offset and scale overflow together");
    }
}

// A material's texture `what` (texture `index`, read at coordinate set
// `tex_coord` unless its transform names another), decoded by `coding`
// with its sampler's wrap; none (and a warning that says what the picture
// loses, `otherwise`) for what cannot be read.
MaterialTexture GltfReader::texture(int index, int tex_coord, const tinygltf::ExtensionMap& extensions,
                                    const TextureUse& use, const std::string& label) {
    // -1 is how a material without this texture arrives here; it is no fault and gives no warning.
    if (index < 0) return {};
    const std::string unused = label + ": " + use.what + " ";
    MaterialTexture out;
    // Must run before the coordinate set is looked at below, because the transform may change
    // tex_coord.
    read_transform(extensions, out, tex_coord, label + ": " + use.what);
    if (tex_coord == 1) out.uv_set = 1;
    else if (tex_coord != 0) {
        // A warning and not a refusal: the texture is still loaded, with uv_set left at its
        // default.
        warnings_.add(label, use.what + std::string(" uses TEXCOORD_") + std::to_string(tex_coord) +
                      " (only TEXCOORD_0 and TEXCOORD_1 are read); TEXCOORD_0 is used");
    }
    if (static_cast<std::size_t>(index) >= g_.textures.size()) fail(label + ": texture " + std::to_string(index) + " does not exist");
    const tinygltf::Texture& t = g_.textures[static_cast<std::size_t>(index)];
    // The source is negative when the file gives none, for instance when the image is named by an
    // extension alone.
    if (t.source < 0 || static_cast<std::size_t>(t.source) >= g_.images.size()) {
        fail(label + ": texture " + std::to_string(index) + " has no image");
    }
    const tinygltf::Image& image = g_.images[static_cast<std::size_t>(t.source)];
    // An empty uri means the image lies in a buffer view. Such images and data URIs need no file
    // access, so they are read even when the caller gives no texture loader.
    const bool inside = image.uri.empty() || image.uri.rfind("data:", 0) == 0;
    if (!inside && !load_texture_) {
        warnings_.add(label, use.what + std::string(" textures are not read here; ") + use.otherwise);
        return {};
    }
    const Wraps wrap = wrap_of(t);
    // Handlers are tried in order, so the two cases that must stop the load stand before the
    // general one, which turns a bad image into a warning.
    try {
        out.image = inside ? inside_image(t.source, wrap, use.coding, label) : load_texture_(image.uri, wrap, use.coding);
        return out;
    } catch (const SceneFileError&) {
        throw;  // the file itself is broken (a view past its buffer), not only the image
    } catch (const ImagesDoNotFit& e) {
        // Thrown again as an error of the model, with the material and the texture named in front.
        fail(unused + e.what());
    } catch (const std::runtime_error& e) {
        // The reason may quote names from the file and so goes through printable. `otherwise` then
        // tells what the picture shows in place of the texture.
        warnings_.add(label, use.what + (" " + printable(e.what())) + "; " + use.otherwise);
        // A fresh empty texture and not `out`, which may already hold a transform and a coordinate
        // set.
        return {};
    }
}

// An image held in a buffer view or a data URI, decoded once for each wrap
// and coding.
std::shared_ptr<const Texture> GltfReader::inside_image(int source, Wraps wrap, TexelCoding coding, const std::string& label) {
    // Wrap and coding are in the key because they are passed to the decoder along with the bytes:
    // one image asked for with repeat and with clamp makes two entries.
    const auto key = std::make_tuple(source, wrap, coding);
    if (const auto found = inside_images_.find(key); found != inside_images_.end()) return found->second;
    const tinygltf::Image& image = g_.images[static_cast<std::size_t>(source)];
    const std::string image_label = "image " + std::to_string(source);
    // Filled for an image in a buffer view alone; for a data URI the bytes kept by
    // keep_image_bytes are used where they are.
    std::vector<unsigned char> in_view;
    if (image.bufferView >= 0) {
        // The library has checked that the view exists, not that it fits.
        const unsigned char* first = view_bytes(image.bufferView, label + ": " + image_label);
        in_view.assign(first, first + g_.bufferViews[static_cast<std::size_t>(image.bufferView)].byteLength);
    }
    // Binds to one of two vectors that both outlive the decoding, so no second copy is made.
    const std::vector<unsigned char>& bytes = image.bufferView >= 0 ? in_view : image.image;
    const std::string name = name_ + ": " + image_label;
    // A decoder given by the caller goes first; without one the image is decoded here and now by
    // decode_texture.
    std::shared_ptr<const Texture> texture = decode_image_
        ? decode_image_(image_label, bytes, wrap, name, coding)
        : std::make_shared<const Texture>(decode_texture(bytes, wrap, name, coding));
    // Stored after decoding has succeeded. A decoder that throws leaves no entry, so the next
    // material naming the image tries again and gets its own warning.
    inside_images_.emplace(key, texture);
    return texture;
}

// glTF's alphaMode; an unknown one is opaque, with a word.
AlphaMode GltfReader::alpha_mode(const std::string& mode, const std::string& label) {
    // Compared with exact case, so "mask" is unknown and drawn opaque. A file that gives no
    // alphaMode arrives here as OPAQUE, the library's default, and gets no warning.
    if (mode == "MASK") return AlphaMode::mask;
    if (mode == "BLEND") return AlphaMode::blend;
    if (mode != "OPAQUE") {
        warnings_.add(label, "alphaMode " + quote(mode) + " is not OPAQUE, MASK or BLEND; the surface is drawn opaque");
    }
    return AlphaMode::opaque;
}

// An extension's array of three numbers as a colour; (-1, -1, -1) when it
// is not one, for the caller's range check to refuse.
Vec3 three_numbers(const tinygltf::Value& c) {
    // A component that is not a number becomes -1 on its own: [1, "a", 0] gives (1, -1, 0), which
    // the callers' checks refuse too.
    const auto component = [&](int i) {
        const tinygltf::Value& x = c.Get(i);
        return x.IsNumber() ? to_float(x.GetNumberAsDouble()) : -1.0f;
    };
    // The length is tested before any component is fetched.
    return c.IsArray() && c.ArrayLen() == 3 ? v3(component(0), component(1), component(2)) : v3(-1, -1, -1);
}

// KHR_materials_specular: the dielectric layer's weight and F0 tint, with
// their textures (the weight in the alpha channel, the tint in colour).
// An extension's colour factor: 3 finite numbers, none negative; `where`
// begins the message.
Vec3 GltfReader::colour_factor(const tinygltf::Value& e, const char* key, const std::string& where) const {
    // Callers check that the key is present before calling; an absent factor means the default and
    // not an error. No upper limit is set here, and read_sheen adds its own.
    const Vec3 colour = three_numbers(e.Get(key));
    if (!finite(colour) || colour.x < 0.0f || colour.y < 0.0f || colour.z < 0.0f) {
        fail(where + key + " must be 3 finite numbers, none negative");
    }
    return colour;
}

GltfReader::TextureInfo GltfReader::texture_info(const tinygltf::Value& e, const char* key, const std::string& where) const {
    TextureInfo out;
    // The defaults with index -1 lead texture to return an empty one, so an absent texture needs
    // no case of its own.
    if (!e.Has(key)) return out;
    const tinygltf::Value& t = e.Get(key);
    const tinygltf::Value& index = t.Get("index");
    if (!t.IsObject() || !index.IsInt() || index.GetNumberAsInt() < 0) fail(where + key + " must have an index");
    out.index = index.GetNumberAsInt();
    const tinygltf::Value& set = t.Get("texCoord");
    if (set.IsInt()) out.tex_coord = set.GetNumberAsInt();
    const tinygltf::Value& scale = t.Get("scale");
    // A scale of the wrong kind is marked with NaN and not refused here, since most textures have
    // no use for a scale.
    if (t.Has("scale")) out.scale = scale.IsNumber() ? scale.GetNumberAsDouble() : std::numeric_limits<double>::quiet_NaN();
    const tinygltf::Value& extensions = t.Get("extensions");
    // Copied into the same map type the library uses for core textures, so texture and
    // read_transform treat both alike.
    if (extensions.IsObject()) {
        for (const std::string& name : extensions.Keys()) out.extensions.emplace(name, extensions.Get(name));
    }
    return out;
}

// Leaves `p` as it is when the material lacks the extension; the other extension readers keep to
// the same rule.
void GltfReader::read_specular(const tinygltf::Material& m, Pbr& p, const std::string& label) {
    const tinygltf::Value* found = extension_object(m, "KHR_materials_specular", label);
    if (found == nullptr) return;
    const tinygltf::Value& e = *found;
    const std::string where = label + ": KHR_materials_specular's ";
    // An absent specularFactor means 1, full weight, so a file that gives only a tint still shows
    // it.
    p.specular = fraction_in(m.extensions, "KHR_materials_specular", "specularFactor", 1.0, label);
    if (e.Has("specularColorFactor")) p.specular_color = colour_factor(e, "specularColorFactor", where);
    // The weight is a plain number and is read as data. The tint texture below is a colour and
    // must be decoded as one.
    p.specular_texture =
        extension_texture(e, {"specularTexture", TexelCoding::data, "specularFactor is used"}, where, label);
    p.specular_color_texture = extension_texture(
        e, {"specularColorTexture", TexelCoding::colour, "specularColorFactor is used"}, where, label);
}

// KHR_materials_transmission and KHR_materials_volume: the base's
// transmitting share with its texture (red), and the solid behind it.
void GltfReader::read_transmission(const tinygltf::Material& m, Pbr& p, const std::string& label) {
    // The two extensions are read independently, so a volume is recorded even when the material
    // has no transmission.
    if (const tinygltf::Value* transmits = extension_object(m, "KHR_materials_transmission", label)) {
        const std::string where = label + ": KHR_materials_transmission's ";
        p.transmission = fraction_in(m.extensions, "KHR_materials_transmission", "transmissionFactor", 0.0, label);
        p.transmission_texture = extension_texture(
            *transmits, {"transmissionTexture", TexelCoding::data, "transmissionFactor is used"}, where, label);
    }
    const tinygltf::Value* volume = extension_object(m, "KHR_materials_volume", label);
    if (volume == nullptr) return;
    const tinygltf::Value& e = *volume;
    const std::string where = label + ": KHR_materials_volume's ";
    p.thickness = to_float(number_in(m.extensions, "KHR_materials_volume", "thicknessFactor", 0.0));
    // Phrased as the negation of what is allowed, because NaN fails each comparison and so is
    // refused as well.
    if (!(p.thickness >= 0.0f && std::isfinite(p.thickness))) fail(where + "thicknessFactor must be a finite number, not negative");
    if (e.Has("thicknessTexture")) {
        warnings_.add(label, "KHR_materials_volume's thicknessTexture is not read: a path tracer follows the mesh's own depth");
    }
    // Infinity stands for an absent distance: light crosses the solid without being absorbed.
    const double distance = number_in(m.extensions, "KHR_materials_volume", "attenuationDistance",
                                      std::numeric_limits<double>::infinity());
    p.attenuation_distance = to_float(distance);
    // Infinity must pass, as it is the default, so there is no finite test here. Zero, negative
    // numbers and NaN are refused.
    if (!(p.attenuation_distance > 0.0f)) fail(where + "attenuationDistance must be a number above 0");
    if (e.Has("attenuationColor")) {
        // The (-1, -1, -1) that three_numbers gives for a malformed value fails the range test
        // below, so it needs no message of its own.
        const Vec3 colour = three_numbers(e.Get("attenuationColor"));
        if (!(colour.x >= 0.0f && colour.x <= 1.0f && colour.y >= 0.0f && colour.y <= 1.0f && colour.z >= 0.0f &&
              colour.z <= 1.0f)) {
            fail(where + "attenuationColor must be 3 numbers from 0 to 1");
        }
        p.attenuation_color = colour;
    }
}

// A number of an extension from 0 to 1 (its default when absent).
float GltfReader::fraction_in(const tinygltf::ExtensionMap& extensions, const char* extension, const char* key,
                              double otherwise, const std::string& label) const {
    // The range is tested after rounding to float, so 1.00000001 becomes 1 and passes. A NaN from
    // number_in fails and is refused.
    const float x = to_float(number_in(extensions, extension, key, otherwise));
    if (!(x >= 0.0f && x <= 1.0f)) fail(label + ": " + extension + "'s " + key + " must be a number from 0 to 1");
    return x;
}

// The pointer leads into the loaded model's own map and stays good while that model is unchanged.
// Since number_in treats an extension of the wrong kind as absent, the refusal here is what
// reports it.
const tinygltf::Value* GltfReader::extension_object(const tinygltf::Material& m, const char* name,
                                                   const std::string& label) const {
    const auto found = m.extensions.find(name);
    if (found == m.extensions.end()) return nullptr;
    if (!found->second.IsObject()) fail(label + ": " + name + " must be an object");
    return &found->second;
}

// use.what serves twice, as the key of the textureInfo and as the name in warnings.
MaterialTexture GltfReader::extension_texture(const tinygltf::Value& e, const TextureUse& use, const std::string& where,
                                              const std::string& label) {
    const TextureInfo info = texture_info(e, use.what, where);
    return texture(info.index, info.tex_coord, info.extensions, use, label);
}

// Follows the pattern of the other extension readers: the object is checked, factors are read with
// their defaults, then the textures. Both factors default to 0, so an extension without factors
// adds no coat.
void GltfReader::read_clearcoat(const tinygltf::Material& m, Pbr& p, const std::string& label) {
    constexpr const char* kName = "KHR_materials_clearcoat";
    const tinygltf::Value* e = extension_object(m, kName, label);
    if (e == nullptr) return;
    const std::string where = label + ": " + kName + "'s ";
    p.clearcoat = fraction_in(m.extensions, kName, "clearcoatFactor", 0.0, label);
    p.clearcoat_roughness = fraction_in(m.extensions, kName, "clearcoatRoughnessFactor", 0.0, label);
    p.clearcoat_texture =
        extension_texture(*e, {"clearcoatTexture", TexelCoding::data, "clearcoatFactor is used"}, where, label);
    p.clearcoat_roughness_texture = extension_texture(
        *e, {"clearcoatRoughnessTexture", TexelCoding::data, "clearcoatRoughnessFactor is used"}, where, label);
    // Read here because extension_texture hands back the texture and not the scale. An absent
    // texture gives a scale of 1, and one that is not a number gives NaN for the next line to
    // refuse.
    p.clearcoat_normal_scale = to_float(texture_info(*e, "clearcoatNormalTexture", where).scale);
    if (!std::isfinite(p.clearcoat_normal_scale)) fail(where + "clearcoatNormalTexture's scale must be a finite number");
    p.clearcoat_normal_texture =
        extension_texture(*e, {"clearcoatNormalTexture", TexelCoding::data, "the coat shows no bumps"}, where, label);
}

// Without sheenColorFactor the colour in `p` stays at its default, whereas an absent
// sheenRoughnessFactor is set to 0.
void GltfReader::read_sheen(const tinygltf::Material& m, Pbr& p, const std::string& label) {
    constexpr const char* kName = "KHR_materials_sheen";
    const tinygltf::Value* e = extension_object(m, kName, label);
    if (e == nullptr) return;
    const std::string where = label + ": " + kName + "'s ";
    if (e->Has("sheenColorFactor")) {
        p.sheen_color = colour_factor(*e, "sheenColorFactor", where);
        // colour_factor has refused negative and non-finite values but allows any size, so the
        // upper limit is added here.
        if (p.sheen_color.x > 1.0f || p.sheen_color.y > 1.0f || p.sheen_color.z > 1.0f) {
            fail(where + "sheenColorFactor must be 3 numbers from 0 to 1");
        }
    }
    p.sheen_roughness = fraction_in(m.extensions, kName, "sheenRoughnessFactor", 0.0, label);
    p.sheen_color_texture =
        extension_texture(*e, {"sheenColorTexture", TexelCoding::colour, "sheenColorFactor is used"}, where, label);
    p.sheen_roughness_texture = extension_texture(
        *e, {"sheenRoughnessTexture", TexelCoding::data, "sheenRoughnessFactor is used"}, where, label);
}

// The table in docs/scene-format.md, "Models".
Material GltfReader::material(int index) {
    // Primitives that name no material share this one, and it is not put in the map.
    if (index < 0) return kDefaultModelMaterial;
    if (const auto known = materials_.find(index); known != materials_.end()) return known->second;
    // Not checked here: add_mesh has refused indices past the end, and negative ones have returned
    // above.
    const tinygltf::Material& m = g_.materials[static_cast<std::size_t>(index)];
    const std::string label = "material " + material_label(index);
    const tinygltf::PbrMetallicRoughness& pbr = m.pbrMetallicRoughness;
    // Gives an array of four whatever the count; for three numbers the last stays 0 and is not
    // used.
    const auto numbers = [&](const std::vector<double>& c, std::size_t count, const char* what) {
        if (c.size() != count) fail(label + ": " + what + " must have " + std::to_string(count) + " numbers");
        std::array<float, 4> v{};
        for (std::size_t i = 0; i < count; ++i) v[i] = to_float(c[i]);
        return v;
    };
    // Returns its argument so that it can wrap an assignment, and refuses NaN through the negated
    // test.
    const auto fraction = [&](float x, const char* what) {
        if (!(x >= 0.0f && x <= 1.0f)) fail(label + ": " + what + " must be numbers from 0 to 1");
        return x;
    };
    const std::array<float, 4> base = numbers(pbr.baseColorFactor, 4, "baseColorFactor");
    for (const float x : base) fraction(x, "baseColorFactor");
    // An empty emissiveFactor is taken as black before the length check, which would refuse it
    // otherwise.
    const std::array<float, 4> emissive =
        numbers(m.emissiveFactor.empty() ? std::vector<double>{0, 0, 0} : m.emissiveFactor, 3, "emissiveFactor");
    for (const float x : emissive) {
        if (!std::isfinite(x) || x < 0.0f) fail(label + ": emissiveFactor must be finite, none negative");
    }
    // Absent extensions give a strength of 1, which leaves emissiveFactor as it is, and the
    // default index of refraction. A value that is not a number arrives as NaN and is refused in
    // the loop below.
    const float strength = to_float(number_in(m.extensions, "KHR_materials_emissive_strength", "emissiveStrength", 1.0));
    const float ior = to_float(number_in(m.extensions, "KHR_materials_ior", "ior", kDefaultIor));
    for (const auto& [x, what] : {std::pair{strength, "emissiveStrength"}, {ior, "ior"}}) {
        if (!std::isfinite(x) || x < 0.0f) fail(label + ": " + what + " must be a finite number, not negative");
    }

    Pbr p;
    p.base_color = v3(base[0], base[1], base[2]);
    p.alpha = base[3];
    p.metallic = fraction(to_float(pbr.metallicFactor), "metallicFactor");
    p.roughness = fraction(to_float(pbr.roughnessFactor), "roughnessFactor");
    // emissiveFactor is not held to 1 above, and the strength has no upper limit either, so the
    // product is tested next: 1e30 times 1e30 is past what a float holds though both factors are
    // finite.
    p.emission = v3(emissive[0], emissive[1], emissive[2]) * strength;
    if (!finite(p.emission)) fail(label + ": emissiveFactor times emissiveStrength overflows");
    p.normal_scale = to_float(m.normalTexture.scale);
    if (!std::isfinite(p.normal_scale)) fail(label + ": normalTexture's scale must be a finite number");
    p.alpha_mode = alpha_mode(m.alphaMode, label);
    p.alpha_cutoff = fraction(to_float(m.alphaCutoff), "alphaCutoff");
    p.double_sided = m.doubleSided;
    // The occlusion texture darkens what a rasteriser cannot trace; a path
    // tracer finds that shadowing itself, so it is not read.
    p.base_color_texture = texture(pbr.baseColorTexture.index, pbr.baseColorTexture.texCoord,
                                   pbr.baseColorTexture.extensions, {"baseColorTexture", TexelCoding::colour, "baseColorFactor is used"}, label);
    // Roughness and metalness share one texture and are numbers, so it is read as data; the base
    // colour and emission ask for colour.
    p.metallic_roughness_texture =
        texture(pbr.metallicRoughnessTexture.index, pbr.metallicRoughnessTexture.texCoord,
                pbr.metallicRoughnessTexture.extensions,
                {"metallicRoughnessTexture", TexelCoding::data, "metallicFactor and roughnessFactor are used"}, label);
    p.normal_texture = texture(m.normalTexture.index, m.normalTexture.texCoord, m.normalTexture.extensions,
                               {"normalTexture", TexelCoding::data, "the surface shows no bumps"}, label);
    p.emissive_texture = texture(m.emissiveTexture.index, m.emissiveTexture.texCoord, m.emissiveTexture.extensions,
                                 {"emissiveTexture", TexelCoding::colour, "emissiveFactor is used"}, label);
    p.ior = ior;
    // These readers each fill their own fields of `p`, and all must have run before the test of
    // the combination below.
    read_specular(m, p, label);
    read_transmission(m, p, label);
    read_clearcoat(m, p, label);
    read_sheen(m, p, label);
    // Depends on fields set by three of the readers above. The factor is what is tested: with a
    // transmission of 0 nothing transmits and there is nothing to warn about.
    if (p.transmission > 0.0f && (p.coated() || p.sheened())) {
        warnings_.add(label, "KHR_materials_clearcoat and KHR_materials_sheen are not drawn over a transmitting "
                             "material: the glass shows no coat and no sheen");
    }

    ModelMaterialValues values;
    values.pbr = p;
    const Material result = model_material(values);
    // Stored at the very end, so a material that is refused on the way never gets into the map.
    materials_.emplace(index, result);
    return result;
}

// For the warning in add_mesh, which handles TRIANGLES and an unset mode itself; neither is listed
// here.
const char* mode_name(int mode) {
    switch (mode) {
    case TINYGLTF_MODE_POINTS: return "POINTS";
    case TINYGLTF_MODE_LINE: return "LINES";
    case TINYGLTF_MODE_LINE_LOOP: return "LINE_LOOP";
    case TINYGLTF_MODE_LINE_STRIP: return "LINE_STRIP";
    case TINYGLTF_MODE_TRIANGLE_STRIP: return "TRIANGLE_STRIP";
    case TINYGLTF_MODE_TRIANGLE_FAN: return "TRIANGLE_FAN";
    default: return "unknown";
    }
}

// `world` takes the mesh's own coordinates to the model's. A mesh named by several nodes is read
// afresh for each, with a different `world`. The caller makes sure that mesh_index is not
// negative.
void GltfReader::add_mesh(int mesh_index, const ModelTransform& world) {
    if (static_cast<std::size_t>(mesh_index) >= g_.meshes.size()) fail("mesh " + std::to_string(mesh_index) + " does not exist");
    const tinygltf::Mesh& mesh = g_.meshes[static_cast<std::size_t>(mesh_index)];
    for (std::size_t p = 0; p < mesh.primitives.size(); ++p) {
        const tinygltf::Primitive& prim = mesh.primitives[p];
        const std::string label = "mesh " + std::to_string(mesh_index) + " primitive " + std::to_string(p);
        // -1 is the library's mark for a mode the file does not give, and glTF's default is
        // triangles.
        if (prim.mode != -1 && prim.mode != TINYGLTF_MODE_TRIANGLES) {
            warnings_.add(std::string("primitives of mode ") + mode_name(prim.mode) + " are not supported; they are not drawn");
            // Skips this primitive alone. Its material and attributes are not looked at, so faults
            // in them go unreported.
            continue;
        }
        if (!prim.targets.empty()) warnings_.add("morph targets are not supported; meshes keep their base shape");
        // material and material_label index with this number unchecked, so it is tested here. A
        // negative number means no material and is allowed.
        if (prim.material >= 0 && static_cast<std::size_t>(prim.material) >= g_.materials.size()) {
            fail(label + ": material " + std::to_string(prim.material) + " does not exist");
        }
        const auto attribute = [&](const char* key) {
            const auto found = prim.attributes.find(key);
            return found == prim.attributes.end() ? -1 : found->second;
        };
        const int position = attribute("POSITION");
        if (position < 0) fail(label + " has no POSITION");
        MeshPart part;
        // Sets the vertex count n that the other attributes and all indices are held against, so
        // it has to be read first.
        part.positions = vec3s(position, label + " POSITION", Packing::integers);
        const std::size_t n = part.positions.size();
        // Triangles hold 32-bit indices, and the loop for meshes without an index list counts in
        // 32 bits.
        if (n > std::numeric_limits<std::uint32_t>::max()) fail(label + " has too many vertices");
        if (const int normal = attribute("NORMAL"); normal >= 0) {
            part.normals = vec3s(normal, label + " NORMAL", Packing::signed_fractions);
            if (part.normals.size() != n) fail(label + ": NORMAL and POSITION differ in count");
        }
        // Every attribute one per position, each the same checks.
        const auto per_vertex = [&](const char* key, auto read, auto& into) {
            // An absent attribute leaves its vector empty, which tells the rest of the program
            // that there is none. A present one must have exactly n entries, since a vertex number
            // is used for all of them.
            const int accessor = attribute(key);
            if (accessor < 0) return;
            into = read(accessor, std::string(key));
            if (into.size() != n) fail(label + ": " + key + " and POSITION differ in count");
        };
        per_vertex("TEXCOORD_0", [&](int a, const std::string& what) { return uvs(a, what); }, part.uvs);
        per_vertex("TEXCOORD_1", [&](int a, const std::string& what) { return uvs(a, what); }, part.uvs1);
        // Tangents have four components, the fourth giving the side the bitangent lies on, so they
        // cannot go through vec3s.
        per_vertex("TANGENT", [&](int a, const std::string& what) { return elements<4>(a, label + " " + what, Packing::signed_fractions); },
                   part.tangents);
        per_vertex("COLOR_0", [&](int a, const std::string& what) { return colours(a, label + " " + what); }, part.colors);
        if (prim.indices >= 0) {
            // Indices may have a stride and an offset like any other data, so they go through the
            // same check before being read.
            const View v = view(prim.indices, label + " indices", TINYGLTF_TYPE_SCALAR);
            std::vector<std::uint32_t> indices;
            indices.reserve(v.count);
            for (std::size_t i = 0; i < v.count; ++i) {
                const unsigned char* q = v.first + i * v.stride;
                // Narrower indices are widened to 32 bits. They are copied out with memcpy where
                // wider than a byte, as they need not be aligned.
                std::uint32_t k = 0;
                if (v.component_type == TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE) {
                    k = q[0];
                } else if (v.component_type == TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT) {
                    std::uint16_t s = 0;
                    std::memcpy(&s, q, sizeof s);
                    k = s;
                } else if (v.component_type == TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT) {
                    std::memcpy(&k, q, sizeof k);
                } else {
                    fail(label + ": indices must be unsigned integers");
                }
                // Everything that later looks up a vertex by these numbers relies on this test.
                // With 4 vertices, index 4 is already refused.
                if (k >= n) fail(label + ": index " + std::to_string(k) + " is out of range (" + std::to_string(n) + " vertices)");
                indices.push_back(k);
            }
            // Goes by whole triples: of 7 indices the first 6 make two triangles and the last is
            // dropped. Writing i + 3 <= size avoids size - 3, which would wrap for a list shorter
            // than 3.
            for (std::size_t i = 0; i + 3 <= indices.size(); i += 3) part.triangles.push_back({indices[i], indices[i + 1], indices[i + 2]});
        } else {
            // Without an index list the vertices are taken three at a time in order. The cast
            // makes the sum 64 bits wide where size_t is, so it cannot wrap for an i near the
            // 32-bit limit.
            for (std::uint32_t i = 0; static_cast<std::size_t>(i) + 3 <= n; i += 3) part.triangles.push_back({i, i + 1, i + 2});
        }
        // Materials are read from here alone, so one that no drawn primitive uses is neither
        // checked nor warned about.
        collector_.add(prim.material, material(prim.material), material_label(prim.material), part, world);
    }
}

// The first camera that can be used wins. One that cannot be used returns without setting camera_,
// so a later node still gets its turn.
void GltfReader::consider_camera(const tinygltf::Node& node, const ModelTransform& world) {
    if (camera_ || node.camera < 0) return;
    if (static_cast<std::size_t>(node.camera) >= g_.cameras.size()) fail("camera " + std::to_string(node.camera) + " does not exist");
    const tinygltf::Camera& c = g_.cameras[static_cast<std::size_t>(node.camera)];
    if (c.type != "perspective") {
        warnings_.add("camera " + std::to_string(node.camera), quote(c.type) + " cameras are not supported; " + kOwnView);
        return;
    }
    // glTF gives the vertical field of view in radians and 57.29578 is 180 / pi: 0.8 becomes about
    // 45.8 degrees.
    const float fov = to_float(c.perspective.yfov) * 57.29578f;
    ModelCamera camera;
    // A glTF camera sits at its node's origin, looks along -z and has +y up, so the node's
    // placement alone gives the view.
    camera.position = world.point(Vec3{});
    // A point one unit ahead. The direction is normalized because the node or its parents may be
    // scaled.
    camera.look_at = camera.position + normalize(world.direction(v3(0.0f, 0.0f, -1.0f)));
    camera.up = normalize(world.direction(v3(0.0f, 1.0f, 0.0f)));
    camera.fov = fov;
    // Tested on the finished values, so an overflow anywhere in the placement is caught. The
    // negated range also refuses NaN, and a yfov of 3.2, about 183 degrees, is past the limit.
    if (!(fov > 0.0f && fov < 180.0f) || !finite(camera.position) || !finite(camera.look_at) || !finite(camera.up)) {
        warnings_.add("camera " + std::to_string(node.camera), std::string("has no usable view (field of view or placement); ") + kOwnView);
        return;
    }
    camera_ = camera;
}

// KHR_lights_punctual on a node: the light it names, at the node's origin.
void GltfReader::consider_light(const tinygltf::Node& node, std::size_t index, const ModelTransform& world) {
    const auto found = node.extensions.find("KHR_lights_punctual");
    if (found == node.extensions.end()) return;
    const std::string label = "node " + std::to_string(index);
    const tinygltf::Value& use = found->second;
    // The order matters: the value must be an object before its keys are asked for, and `light`
    // must be there before its kind is tested.
    if (!use.IsObject() || !use.Has("light") || !use.Get("light").IsInt()) {
        fail(label + ": KHR_lights_punctual must name a light by its index");
    }
    const int light = use.Get("light").GetNumberAsInt();
    // The number indexes g_.lights just below, hence the test of both ends.
    if (light < 0 || static_cast<std::size_t>(light) >= g_.lights.size()) {
        fail(label + ": light " + std::to_string(light) + " does not exist");
    }
    const tinygltf::Light& l = g_.lights[static_cast<std::size_t>(light)];
    std::string warning;
    // The result may be empty, and a warning may come with it or without it, so the two are
    // handled separately.
    const auto lamp = gltf_light(l, world, name_, "light " + std::to_string(light), warning);
    if (!warning.empty()) warnings_.add(warning);
    if (lamp) lights_.push_back(*lamp);
    // Only a range above 0 is a limit set by the file. The flag is set at the first such light,
    // which is the one the warning names.
    if (l.range > 0.0 && !range_warned_) {
        range_warned_ = true;
        warnings_.add("light " + std::to_string(light),
                      "range is ignored: light falls off with the square of the distance, never cut off");
    }
}

// Checks the extensions, finds the root nodes, walks the tree and then gathers the results.
// Warnings about the model as a whole are added before those of single meshes, as they come first
// here.
Model GltfReader::read(const ModelTransform& transform) {
    // What the picture loses for each extension read but not drawn.
    static const std::pair<const char*, const char*> kNotDrawn[] = {
        {kDraco, "Draco-compressed meshes (KHR_draco_mesh_compression) are not decoded in this build; their uncompressed fallback data is drawn"},
        {"EXT_meshopt_compression", "meshopt-compressed buffers (EXT_meshopt_compression) are not decoded; their uncompressed fallback data is drawn"},
        {"KHR_materials_iridescence", "KHR_materials_iridescence is not drawn: surfaces show no thin-film colours"},
        {"KHR_materials_anisotropy", "KHR_materials_anisotropy: highlights are drawn round, not stretched along the surface"},
        {"KHR_materials_dispersion", "KHR_materials_dispersion is not drawn: glass bends every colour alike, with no coloured fringes"},
        {"KHR_materials_variants", "KHR_materials_variants: only each mesh's default material is drawn"},
    };
    // nullptr means the loss is not known for this extension, and the caller then words a general
    // warning.
    const auto not_drawn = [](const std::string& e) -> const char* {
        for (const auto& [name, consequence] : kNotDrawn) {
            if (e == name) return consequence;
        }
        return nullptr;
    };
    for (const std::string& e : g_.extensionsRequired) refuse_if_unsupported(e, name_);
    for (const std::string& e : g_.extensionsUsed) {
        // Comes before the table, so in a build with the Draco decoder the table's Draco entry is
        // never reached.
        if (supported_extension(e)) continue;
        if (const char* consequence = not_drawn(e)) warnings_.add(consequence);
        else warnings_.add("the extension " + quote(e) + " is not supported; ignored: what it adds is not drawn");
    }
    if (!g_.skins.empty()) warnings_.add("skins are not supported; meshes keep their bind pose");
    if (!g_.animations.empty()) warnings_.add("animations are not supported; nodes keep their own transforms");

    // The default scene, else the first, else every node that is no node's child.
    std::vector<int> roots;
    if (!g_.scenes.empty()) {
        // The default scene is negative when the file names none, and the number may also be past
        // the end; either way the first scene is drawn.
        const bool valid_default = g_.defaultScene >= 0 && static_cast<std::size_t>(g_.defaultScene) < g_.scenes.size();
        roots = g_.scenes[valid_default ? static_cast<std::size_t>(g_.defaultScene) : 0].nodes;
    } else {
        // Marks each node that some node lists as its child; those left unmarked are the roots.
        std::vector<bool> child(g_.nodes.size(), false);
        for (const tinygltf::Node& node : g_.nodes) {
            for (const int c : node.children) {
                // A child number that does not exist is passed over here, as there is nothing to
                // mark. The walk refuses it when it gets to the parent.
                if (c >= 0 && static_cast<std::size_t>(c) < child.size()) child[static_cast<std::size_t>(c)] = true;
            }
        }
        for (std::size_t i = 0; i < child.size(); ++i) {
            if (!child[i]) roots.push_back(static_cast<int>(i));
        }
    }

    // Depth first, children in order, without recursion: a deep hierarchy
    // must not exhaust the stack. A node met twice (a cycle) is refused.
    std::vector<bool> seen(g_.nodes.size(), false);
    // Each entry pairs a node still to visit with the placement of its parent, so no path back up
    // the tree has to be kept.
    std::vector<std::pair<int, ModelTransform>> stack;
    // Pushed last to first, because the stack gives back the latest entry first: for roots 3 and
    // 5, 5 goes in, then 3, and 3 with all below it is visited before 5. `transform` acts as the
    // parent of every root.
    for (auto r = roots.rbegin(); r != roots.rend(); ++r) stack.emplace_back(*r, transform);
    while (!stack.empty()) {
        // A copy and not a reference, since pop_back on the next line destroys the entry.
        const auto [index, parent] = stack.back();
        stack.pop_back();
        // Roots and children are pushed as the file gives them, so this one test covers both.
        if (index < 0 || static_cast<std::size_t>(index) >= g_.nodes.size()) fail("node " + std::to_string(index) + " does not exist");
        const auto i = static_cast<std::size_t>(index);
        // Also refuses a node shared by two parents. As no node is passed twice, the loop is sure
        // to end.
        if (seen[i]) fail("node " + std::to_string(index) + " appears twice in the node hierarchy");
        seen[i] = true;
        const tinygltf::Node& node = g_.nodes[i];
        // The parent stands on the left, so a point is placed by the node first and by its
        // ancestors after that.
        const ModelTransform world = parent * local_transform(node, i);
        // The node may hold a mesh, a camera and a light at once, and each is handled on its own.
        if (node.mesh >= 0) add_mesh(node.mesh, world);
        consider_camera(node, world);
        consider_light(node, i, world);
        // Reversed for the same reason as the roots. The children get this node's `world`, already
        // combined with all above it.
        for (auto c = node.children.rbegin(); c != node.children.rend(); ++c) stack.emplace_back(*c, world);
    }

    Model model;
    // Called after the walk, when every mesh part has been added.
    model.objects = collector_.finish();
    model.camera = camera_;
    // Moved out, which is one reason the reader cannot be used for a second read.
    model.lights = std::move(lights_);
    if (model.objects.empty()) warnings_.add("holds no triangles; nothing of it is drawn");
    // Taken last: a warning added after this line would not reach the model.
    model.warnings = warnings_.take();
    return model;
}

}  // namespace

// Goes in stages, each relying on the one before: the raw text is checked, the document is
// prepared for the library, tinygltf loads it, compressed data is unpacked in the loaded model,
// and GltfReader converts the result. Failures leave through model_error, and a Model is returned
// only when all stages succeed.
Model parse_gltf(std::string_view bytes, bool binary, const ModelTransform& transform, const std::string& name,
                 const ModelFileReader& read_file, const ModelTextureLoader& load_texture,
                 const ModelImageDecoder& decode_image) {
    refuse_nul(json_text(bytes, binary), binary, name);
    // Has to come before prepared_bytes and the loader, which both parse this text.
    check_json_depth(json_text(bytes, binary), name);
    // Holds the rewritten file if there is one. `bytes` may point into it from the next line on,
    // so it is declared at this level and lives until the function returns.
    std::string rewritten;
    bytes = prepared_bytes(bytes, binary, name, rewritten);
    // The library takes the length as an unsigned int, so a larger size would be cut by the cast
    // below. The test stands after the rewriting, which can change the size.
    if (bytes.size() > std::numeric_limits<unsigned int>::max()) model_error(name, "is too large for a glTF file");
    tinygltf::TinyGLTF loader;
    FileAccess access{&read_file};
    // The callbacks must be in place before loading, or the library would open files by itself. It
    // is given the address of `access`, which outlives the loader's work.
    loader.SetFsCallbacks({&file_exists, &expand_path, &read_whole_file, &write_whole_file, &access});
    // Needed because the library is built here without its own image decoder and would otherwise
    // have nothing to hand images to.
    loader.SetImageLoader(&keep_image_bytes, nullptr);
    tinygltf::Model gltf;
    std::string err;
    std::string warn;
    const auto length = static_cast<unsigned int>(bytes.size());
    // The base directory is passed as an empty string, so the reader is given names relative to
    // the model and must resolve them itself.
    const bool ok = binary
        ? loader.LoadBinaryFromMemory(&gltf, &err, &warn, reinterpret_cast<const unsigned char*>(bytes.data()), length, "")
        : loader.LoadASCIIFromString(&gltf, &err, &warn, bytes.data(), length, "");
    if (!ok) {
        const std::vector<std::string> problems = lines_of(err);
        // `bytes` is by now what the library was given, so the buffers searched are the ones it
        // stopped at.
        const std::optional<std::string> uri_problem = data_uri_problem(err, json_text(bytes, binary));
        if (uri_problem) model_error(name, *uri_problem);
        // Shows the first line alone, as later messages often follow from the first problem, and
        // "unreadable" when the library said nothing.
        model_error(name, not_valid(binary) + (problems.empty() ? std::string("unreadable") : problems.front()));
    }
    // Both unpacking steps change the loaded model, so they are done before GltfReader takes it by
    // const reference and keeps pointers into its buffers.
    if (decodes_meshopt()) unpack_meshopt(gltf, name);
    unpack_draco(gltf, name);
    ModelWarnings warnings(name);
    // The library's own warnings go in first, ahead of those the reader adds.
    for (const std::string& line : lines_of(warn)) warnings.add(line);
    // The reader is a temporary that refers to `gltf`, `name` and `warnings`; they all live until
    // read has returned its Model.
    return GltfReader(gltf, name, warnings, load_texture, decode_image).read(transform);
}

}  // namespace corvane
