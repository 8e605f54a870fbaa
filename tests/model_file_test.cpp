// Model files read into scene objects: geometry placed by the node
// hierarchy and the caller's transform, materials by the tables, what is
// ignored said once, and every broken file refused in one line.
#include <gtest/gtest.h>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#include <stb/stb_image_write.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "corvane/scene_file.hpp"
#include "model_file.hpp"

namespace corvane {
namespace {

// The path is joined from adjacent literals, so CORVANE_SOURCE_DIR has to expand to a string
// literal.
const std::string kModels = CORVANE_SOURCE_DIR "/tests/data/models/";

// Throws std::bad_variant_access when the object's shape is not a mesh, which fails the test. The
// reference points into the object, so the model has to outlive it.
const Mesh& mesh_of(const Object& o) { return std::get<Mesh>(o.shape); }

// The tolerance is absolute and applies to each component; it suits the small coordinates used
// here and leaves room for the rounding of rotations and normalisation.
void expect_near(Vec3 actual, Vec3 expected, const std::string& what) {
    EXPECT_NEAR(actual.x, expected.x, 1e-6f) << what;
    EXPECT_NEAR(actual.y, expected.y, 1e-6f) << what;
    EXPECT_NEAR(actual.z, expected.z, 1e-6f) << what;
}

// Sets two entries in the x row of a default transform, giving x' = dx - x. With dx = 10, x = 1
// goes to 9 and x = -1 to 11.
ModelTransform translate_mirror_x(float dx) {
    ModelTransform t;
    t.m[0] = -1.0f;
    t.m[3] = dx;
    return t;
}

TEST(ModelFile, GltfHierarchyMaterialsAndCamera) {
    const Model model = load_model(kModels + "scene.gltf", {}, "scene.gltf");
    // The streamed message is evaluated only when the expectation fails, so front() is not called
    // on an empty list.
    EXPECT_TRUE(model.warnings.empty()) << model.warnings.front();

    // One object per material, in the order the depth-first walk meets them;
    // the second red triangle (another node) joins the first.
    const std::vector<Material> materials = {
        Diffuse{v3(0.75f, 0.125f, 0.125f)},       // red
        Diffuse{v3(0.8f, 0.8f, 0.8f)},            // no material
        Metal{v3(1.0f, 0.75f, 0.25f), 0.25f},     // metallic 1, roughness 0.25
        Glass{1.25f},                             // transmission, KHR_materials_ior
        Emissive{v3(4.0f, 2.0f, 1.0f)},           // emissive times strength 4
        Metal{v3(1.0f, 1.0f, 1.0f), 1.0f},        // a material with glTF's defaults
    };
    // An assertion rather than an expectation: the loop below and the later tests by index would
    // read past the end of a shorter list.
    ASSERT_EQ(model.objects.size(), materials.size());
    for (std::size_t i = 0; i < materials.size(); ++i) EXPECT_EQ(model.objects[i].material, materials[i]) << i;

    // Red: root (translate 1 2 3, scale 2) > turned (90 degrees about +y),
    // then the same triangle untransformed.
    const Mesh& red = mesh_of(model.objects[0]);
    ASSERT_EQ(red.positions.size(), 6u);
    expect_near(red.positions[0], v3(1, 2, 3), "corner at the origin");
    // The corner (1, 0, 0) turns to (0, 0, -1), doubles to (0, 0, -2) and moves by (1, 2, 3) to
    // (1, 2, 1). Another order of scale and translation would give a different point.
    expect_near(red.positions[1], v3(1, 2, 1), "x turned to -z, doubled");
    expect_near(red.positions[2], v3(1, 4, 3), "y kept, doubled");
    expect_near(red.normals[0], v3(1, 0, 0), "normal +z turned to +x");
    EXPECT_EQ(red.positions[4], v3(1, 0, 0)) << "the top-level triangle is exact";
    // The second triangle's indices are shifted by the three vertices already in the mesh, since
    // both nodes' vertices share one array.
    EXPECT_EQ(red.triangles, (std::vector<std::array<std::uint32_t, 3>>{{0, 1, 2}, {3, 4, 5}}));
    // glTF's v runs down, the models' up.
    EXPECT_EQ(red.uvs[1], (std::array<float, 2>{1.0f, 1.0f}));
    // Flipping v means 1 - v: a stored 0.25 comes out as 0.75.
    EXPECT_EQ(red.uvs[2], (std::array<float, 2>{0.0f, 0.75f}));

    // Gold: root > mirrored (a matrix with x negated): corners swapped so
    // the front stays where the normals say.
    const Mesh& gold = mesh_of(model.objects[2]);
    EXPECT_EQ(gold.positions, (std::vector<Vec3>{v3(1, 2, 3), v3(-1, 2, 3), v3(1, 4, 3)}));
    // Unswapped, the edges from corner 0 are (-2, 0, 0) and (0, 2, 0), whose cross product points
    // to -z, against the normal. Exchanging the last two corners turns it to +z.
    EXPECT_EQ(gold.triangles, (std::vector<std::array<std::uint32_t, 3>>{{0, 2, 1}}));
    EXPECT_EQ(gold.normals[0], v3(0, 0, 1));
    EXPECT_EQ(Triangle(gold.triangle(0)).normal(), v3(0, 0, 1));

    // A primitive without indices: its vertices in threes.
    EXPECT_EQ(mesh_of(model.objects[1]).triangles, (std::vector<std::array<std::uint32_t, 3>>{{0, 1, 2}}));

    // Stops here when there is no camera, since the next line dereferences the optional.
    ASSERT_TRUE(model.camera);
    // The target is one unit from the camera along its view direction, and the field of view goes
    // from radians to degrees: 0.5 * 57.29578 is about 28.65.
    EXPECT_EQ(*model.camera, (ModelCamera{v3(0, 1, 5), v3(0, 1, 4), v3(0, 1, 0), 0.5f * 57.29578f}));
}

TEST(ModelFile, GlbIsTheSameModelAsGltf) {
    const Model gltf = load_model(kModels + "scene.gltf", {}, "m");
    // Both loads are given the same name, because warnings begin with it and would otherwise
    // differ between the two models.
    const Model glb = load_model(kModels + "scene.glb", {}, "m");
    EXPECT_EQ(glb.objects, gltf.objects);
    EXPECT_EQ(glb.camera, gltf.camera);
    EXPECT_EQ(glb.warnings, gltf.warnings);
}

TEST(ModelFile, CallersTransformComesBeforeTheNodes) {
    // Mirrored in x and moved 10 along it: the mirror node's x flip is undone,
    // so gold's corners are no longer swapped, and every other mesh's are.
    const Model model = load_model(kModels + "scene.gltf", translate_mirror_x(10.0f), "m");
    const Mesh& gold = mesh_of(model.objects[2]);
    // The caller's x' = 10 - x acts on points the nodes have already placed: gold's x of 1 becomes
    // 9 and its -1 becomes 11. Two mirrorings cancel, so the corner order is the file's again.
    EXPECT_EQ(gold.positions, (std::vector<Vec3>{v3(9, 2, 3), v3(11, 2, 3), v3(9, 4, 3)}));
    EXPECT_EQ(gold.triangles, (std::vector<std::array<std::uint32_t, 3>>{{0, 1, 2}}));
    EXPECT_EQ(gold.normals[0], v3(0, 0, 1));
    const Mesh& glass = mesh_of(model.objects[3]);
    EXPECT_EQ(glass.positions[1], v3(9, 0, 0));
    // Glass has only the caller's mirroring, an odd number of flips, so its last two corners are
    // exchanged.
    EXPECT_EQ(glass.triangles[0], (std::array<std::uint32_t, 3>{0, 2, 1}));
    EXPECT_EQ(glass.normals[0], v3(0, 0, 1)) << "a normal along the mirror plane stays";
    // The camera goes through the same transform as the meshes, both its position and its target;
    // otherwise the view would no longer match the moved geometry.
    EXPECT_EQ(model.camera->position, v3(10, 1, 5));
    EXPECT_EQ(model.camera->look_at, v3(10, 1, 4));
}

TEST(ModelFile, NormalsFollowTheInverseTranspose) {
    // Stretched 4 times along x, a 45-degree slope gets steeper: its normal
    // leans toward the stretched axis's perpendicular, renormalised.
    ModelTransform stretch;
    stretch.m[0] = 4.0f;
    const std::string obj = "v 0 0 0\nv 1 0 0\nv 0 1 0\nvn 1 1 0\nf 1//1 2//1 3//1\n";
    // The OBJ text names no material library, so the empty file reader passed last is enough.
    const Model model = parse_model(obj, ModelFormat::obj, stretch, "n.obj", {});
    const Vec3 n = mesh_of(model.objects.at(0)).normals.at(0);
    // The inverse transpose of a scale by (4, 1, 1) is a scale by (0.25, 1, 1), so (1, 1, 0)
    // becomes (0.25, 1, 0) before normalising. Applying the stretch itself would give (4, 1, 0),
    // which is no longer perpendicular to the slope.
    expect_near(n, normalize(v3(0.25f, 1.0f, 0.0f)), "normal of a stretched slope");
    EXPECT_NEAR(dot(n, n), 1.0f, 1e-6f);
}

TEST(ModelFile, ObjGroupsMaterialsAndAttributes) {
    const Model model = load_model(kModels + "room.obj", {}, "room.obj");
    // Objects by material in order of first use, groups merged by material.
    const std::vector<Material> materials = {
        Diffuse{v3(0.8f, 0.8f, 0.8f)},              // faces before any usemtl
        Diffuse{v3(0.75f, 0.5f, 0.25f)},            // clay: Kd
        Emissive{v3(4.0f, 2.0f, 1.0f)},             // lamp: Ke
        Metal{v3(0.5f, 0.5f, 0.25f), std::sqrt(2.0f / 100.0f)},  // mirror: illum 3, Ks, Ns 98
        Glass{1.25f},                               // glass: d 0.5, Ni
        Diffuse{v3(0.25f, 0.5f, 0.75f)},            // painted: map_Kd ignored
    };
    // The list above also fixes the order of the objects, which the lookups by index further down
    // rely on.
    ASSERT_EQ(model.objects.size(), materials.size());
    for (std::size_t i = 0; i < materials.size(); ++i) EXPECT_EQ(model.objects[i].material, materials[i]) << i;

    // Clay: a quad split in two and a triangle of another group, five
    // distinct corners, every one with a (renormalised) normal and a uv.
    const Mesh& clay = mesh_of(model.objects[1]);
    // Two triangles from the quad and one from the other group, merged because they share a
    // material.
    EXPECT_EQ(clay.triangles.size(), 3u);
    EXPECT_EQ(clay.positions, (std::vector<Vec3>{v3(0, 0, 0), v3(1, 0, 0), v3(0, 1, 0), v3(1, 1, 0), v3(2, 0, 0)}));
    EXPECT_EQ(clay.normals, std::vector<Vec3>(5, v3(0, 0, 1)));
    // Two corners have the uv (1, 0) and stay separate because their positions differ: a shared
    // attribute alone does not merge them.
    EXPECT_EQ(clay.uvs, (std::vector<std::array<float, 2>>{{0, 0}, {1, 0}, {0, 1}, {1, 1}, {1, 0}}));
    // Checks the winding through the geometric normal, computed from the corners, and not through
    // the normals stored in the file.
    for (std::size_t i = 0; i < clay.triangles.size(); ++i) {
        EXPECT_EQ(clay.triangle(i).normal(), v3(0, 0, 1)) << "triangle " << i << " faces the file's way";
    }
    const Mesh& grey = mesh_of(model.objects[0]);
    EXPECT_EQ(grey.positions, (std::vector<Vec3>{v3(0, 0, 0), v3(1, 0, 0), v3(0, 0, 1)}));
    // Attributes the file lacks stay empty and are not filled with defaults.
    EXPECT_TRUE(grey.normals.empty() && grey.uvs.empty());

    // The whole list is compared, so an extra, missing, repeated or reordered warning fails. The
    // reason for the unreadable image is the system's own error text.
    EXPECT_EQ(model.warnings, (std::vector<std::string>{
                                  "room.obj: material 'painted': map_Kd 'wood.png': cannot read: No such file or directory; Kd is used",
                                  "room.obj: material 'painted': bump (textures) is not supported; ignored"}));
}

TEST(ModelFile, UnsupportedThingsAreNamedOnceAndSkipped) {
    const Model model = load_model(kModels + "unsupported.gltf", {}, "u.gltf");
    // Comparing the full list is what proves that each thing is named once: a second warning for
    // the same feature would make it longer.
    EXPECT_EQ(model.warnings, (std::vector<std::string>{
                                  "u.gltf: punctual lights (KHR_lights_punctual) are not supported; ignored",
                                  "u.gltf: texture transforms (KHR_texture_transform) are not supported; ignored",
                                  "u.gltf: the extension 'EXT_unknown_thing' is not supported; ignored",
                                  "u.gltf: skins are not supported; meshes keep their bind pose",
                                  "u.gltf: morph targets are not supported; meshes keep their base shape",
                                  "u.gltf: normalTexture (normal maps) is not supported; ignored",
                                  "u.gltf: primitives of mode POINTS are not supported; ignored",
                                  "u.gltf: camera 0: 'orthographic' cameras are not supported; ignored",
                              }));
    // The triangle is still there, in its base shape, its factor colour and
    // the 1x1 texture held inside the file (a data URI).
    ASSERT_EQ(model.objects.size(), 1u);
    const auto& wood = std::get<Diffuse>(model.objects[0].material);
    // The factor colour and the texture are kept apart; the albedo is not multiplied by the texel
    // at load time.
    EXPECT_EQ(wood.albedo, v3(0.5f, 0.25f, 0.125f));
    ASSERT_TRUE(wood.texture);
    EXPECT_EQ(wood.texture->width * wood.texture->height, 1u);
    EXPECT_EQ(mesh_of(model.objects[0]).positions[1], v3(1, 0, 0));
    // The file's only reported camera is orthographic, and ignoring it leaves the optional empty
    // instead of giving a default view.
    EXPECT_FALSE(model.camera);
}

// Partial normals, zero normals, degenerate files: loaded, with a word.
TEST(ModelFile, QuestionableObjLoadsWithAWarning) {
    // Each case pairs an OBJ text with one warning it must cause. In the first, one face has
    // normals and the other does not, and the normals are dropped for the whole mesh, not just for
    // the bare face.
    const struct {
        std::string obj;
        std::string warning;
    } cases[] = {
        {"v 0 0 0\nv 1 0 0\nv 0 1 0\nvn 0 0 1\nf 1//1 2//1 3//1\nf 1 3 2\n",
         "q.obj: material (none): some triangles have no vertex normals; the mesh is shaded flat"},
        {"v 0 0 0\nv 1 0 0\nv 0 1 0\nvn 0 0 0\nf 1//1 2//1 3//1\n",
         "q.obj: material (none): a vertex normal has no direction; the mesh is shaded flat"},
        {"v 0 0 0\nv 1 0 0\n", "q.obj: holds no triangles"},
        {"mtllib gone.mtl\nusemtl x\nv 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n",
         "q.obj: the material library 'gone.mtl' cannot be read; its materials are grey"},
    };
    for (const auto& c : cases) {
        const Model model = parse_model(c.obj, ModelFormat::obj, {}, "q.obj", {});
        // Only the expected warning has to be present; others may stand beside it, and a failure
        // prints them all.
        EXPECT_NE(std::find(model.warnings.begin(), model.warnings.end(), c.warning), model.warnings.end())
            << c.obj << "\nwarnings: " << ::testing::PrintToString(model.warnings);
        for (const Object& o : model.objects) EXPECT_TRUE(mesh_of(o).normals.empty()) << c.obj;
    }
}

// Returns the message of the SceneFileError that load throws, or "(accepted)" when it returns
// normally. Other exception types pass through and fail the calling test, so this also checks that
// errors arrive as the promised type.
std::string error_of(const std::function<void()>& load) {
    try {
        load();
    } catch (const SceneFileError& e) {
        return e.what();
    }
    return "(accepted)";
}

TEST(ModelFile, BrokenFilesAreRefusedInOneLine) {
    // Messages start with the name given by the caller, here "m", and not with the path, so the
    // expected texts do not depend on where the sources lie.
    const struct {
        std::string file;
        std::string message;
    } files[] = {
        {"missing.obj", "m: No such file or directory"},
        {"scene.bin", "m: not a model file: the name must end in .obj, .gltf or .glb, not '.bin'"},
        {"room.mtl", "m: not a model file: the name must end in .obj, .gltf or .glb, not '.mtl'"},
        {"bad-accessor.gltf", "m: mesh 0 primitive 0 POSITION (accessor 0) reaches past the end of buffer view 0"},
        {"bad-buffer-view.gltf", "m: mesh 0 primitive 0 POSITION (accessor 0): buffer view 0 reaches past the end of its buffer"},
        {"bad-index.gltf", "m: mesh 0 primitive 0: index 7 is out of range (3 vertices)"},
        {"nan-position.gltf", "m: a vertex position is not a finite number"},
        {"required-extension.gltf", "m: needs the extension 'KHR_draco_mesh_compression', which is not supported"},
        {"node-cycle.gltf", "m: node 2 appears twice in the node hierarchy"},
    };
    for (const auto& f : files) {
        EXPECT_EQ(error_of([&] { load_model(kModels + f.file, {}, "m"); }), f.message) << f.file;
    }
    const std::filesystem::path folder = std::filesystem::path(::testing::TempDir()) / "folder.obj";
    // The folder's name ends in .obj so that it gets past the check of the ending and reaches the
    // check for folders. A folder left by an earlier run is no error here.
    std::filesystem::create_directories(folder);
    EXPECT_EQ(error_of([&] { load_model(folder, {}, "m"); }), "m: is a folder, not a model file");

    // Contents that do not match the format.
    std::ifstream in(kModels + "scene.glb", std::ios::binary);
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    const std::string glb((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Here message is the start of the expected text, because a glTF message goes on with details
    // of the parse error. "(transformed)" is a marker for the one case that also needs a scaling
    // transform.
    const struct {
        std::string bytes;
        ModelFormat format;
        std::string message;
    } contents[] = {
        {glb, ModelFormat::obj, "m: not an OBJ file: it holds binary data"},
        {"{\"asset\": {\"version\": \"2.0\"}}", ModelFormat::obj, "m: not an OBJ file: it holds no vertices"},
        {"v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 4\n", ModelFormat::obj,
         "m: a face refers to a vertex, normal or texture coordinate the file does not have"},
        {"v 0 0 0\nv 1 0 0\nv 0 1 0\nvn 0 0 1\nf 1//1 2//2 3//1\n", ModelFormat::obj,
         "m: a face refers to a vertex, normal or texture coordinate the file does not have"},
        {"v 0 0 0\nv 1e999 0 0\nv 0 1 0\nf 1 2 3\n", ModelFormat::obj, "m: a vertex position is not a finite number"},
        {"v 0 0 0\nv 3e38 0 0\nv 0 1 0\nf 1 2 3\n", ModelFormat::obj, "(transformed)"},
        {"v 0 0 0\n", ModelFormat::gltf, "m: not a valid glTF file: "},
        {glb.substr(0, 40), ModelFormat::glb, "m: not a valid binary glTF (.glb) file: "},
        {"{\"asset\": {\"version\": \"2.0\"}}", ModelFormat::glb, "m: not a valid binary glTF (.glb) file: "},
    };
    for (const auto& c : contents) {
        ModelTransform t;
        // 3e38 fits in a float, whose largest value is about 3.4e38, but doubled it does not. The
        // position is therefore finite as read and overflows only through the transform, which has
        // its own message.
        if (c.message == "(transformed)") t.m[0] = 2.0f;
        const std::string message = error_of([&] { parse_model(c.bytes, c.format, t, "m", {}); });
        if (c.message == "(transformed)") {
            EXPECT_EQ(message, "m: a vertex position overflows once transformed");
        } else {
            EXPECT_EQ(message.substr(0, c.message.size()), c.message) << message;
            // A parser's message may span several lines; the caller is promised one.
            EXPECT_EQ(message.find('\n'), std::string::npos) << message;
        }
    }
}

TEST(ModelFile, MtlValuesOutOfRangeAreRefused) {
    // Loads one triangle with the given material text and returns the error. The reader ignores
    // the name it is asked for and holds its own copy of the text, so no file is touched.
    const auto with_mtl = [](const std::string& mtl) {
        const ModelFileReader reader = [mtl](const std::string&) { return std::optional<std::string>(mtl); };
        return error_of([&] {
            parse_model("mtllib a.mtl\nusemtl m\nv 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n", ModelFormat::obj, {}, "m",
                        reader);
        });
    };
    EXPECT_EQ(with_mtl("newmtl m\nKd 0.5 -0.1 0.5\n"), "m: material 'm': Kd must be three finite numbers, none negative");
    // 1e999 is beyond the range of a float, so it has to be refused as not finite instead of
    // becoming an infinite emission.
    EXPECT_EQ(with_mtl("newmtl m\nKe 1e999 0 0\n"), "m: material 'm': Ke must be three finite numbers, none negative");
    // The d below 1 makes the material glass, as in room.obj, and so brings Ni into use.
    EXPECT_EQ(with_mtl("newmtl m\nd 0.5\nNi -1\n"), "m: material 'm': Ni must be positive");
}

// The shipped bunny: every coordinate read is the float nearest its text,
// as a scene file's numbers are.
TEST(ModelFile, BunnyReadsEveryCoordinateExactly) {
    const std::string path = CORVANE_SOURCE_DIR "/examples/models/bunny.obj";
    const Model model = load_model(path, {}, "bunny.obj");
    EXPECT_TRUE(model.warnings.empty());
    // Guards the access to objects[0] below.
    ASSERT_EQ(model.objects.size(), 1u);
    const Mesh& bunny = mesh_of(model.objects[0]);
    EXPECT_EQ(bunny.positions.size(), 1839u);
    EXPECT_EQ(bunny.triangles.size(), 3674u);

    std::ifstream in(path);
    std::vector<Vec3> expected;
    for (std::string line; std::getline(in, line);) {
        // Matches only at the start of the line, and the space after the v keeps out the vn and vt
        // lines.
        if (line.rfind("v ", 0) != 0) continue;
        std::istringstream words(line.substr(2));
        // The numbers are kept as text and given to strtof, which rounds once to float. Reading
        // them as double and narrowing could round twice and miss the nearest float.
        std::string x, y, z;
        words >> x >> y >> z;
        expected.push_back(v3(std::strtof(x.c_str(), nullptr), std::strtof(y.c_str(), nullptr), std::strtof(z.c_str(), nullptr)));
    }
    // Corners come in order of first use, so compare as sets of points.
    auto sorted = [](std::vector<Vec3> v) {
        // Orders by x, then y, then z. The sorted lists are compared exactly, with no tolerance,
        // and repeated points count, so a vertex lost or read twice shows up.
        std::sort(v.begin(), v.end(), [](Vec3 a, Vec3 b) { return std::tie(a.x, a.y, a.z) < std::tie(b.x, b.y, b.z); });
        return v;
    };
    EXPECT_EQ(sorted(bunny.positions), sorted(expected));
}

// map_Kd through the texture loader, times Kd; a mesh without texture
// coordinates keeps the colour alone, with a warning.
TEST(ModelFile, ObjDiffuseTexturesComeThroughTheLoader) {
    auto texture = std::make_shared<const Texture>(Texture{1, 1, {v3(0.5f, 0.25f, 1.0f)}, Wrap::clamp});
    std::vector<std::pair<std::string, Wrap>> asked;
    // Stands in for reading images and notes each request before it may throw, so the failed one
    // is listed as well. The exception's text ends up in the model's warning, after "map_Kd ".
    const ModelTextureLoader loader = [&](const std::string& name, Wrap wrap) {
        asked.emplace_back(name, wrap);
        if (name != "wood.png") throw std::runtime_error("'" + name + "': cannot read: No such file or directory");
        return texture;
    };
    const ModelFileReader mtl = [](const std::string&) {
        return std::optional<std::string>("newmtl wood\nKd 0.5 0.5 0.5\nmap_Kd -clamp on wood.png\n"
                                          "newmtl gone\nKd 0.2 0.2 0.2\nmap_Kd gone.png\n");
    };
    const std::string obj = "mtllib a.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nvt 1 0\nvt 0 1\n"
                            "usemtl wood\nf 1/1 2/2 3/3\nusemtl gone\nf 1/1 2/2 3/3\n";
    const Model model = parse_model(obj, ModelFormat::obj, {}, "t.obj", mtl, loader);
    ASSERT_EQ(model.objects.size(), 2u);
    // Kd stays in the material beside the texture instead of being multiplied into it.
    EXPECT_EQ(model.objects[0].material, Material(Diffuse{v3(0.5f, 0.5f, 0.5f), texture}));
    EXPECT_EQ(std::get<Mesh>(model.objects[0].shape).uvs.size(), 3u);
    // A texture that fails to load costs only the texture: the material keeps its Kd and the model
    // still loads.
    EXPECT_EQ(model.objects[1].material, Material(Diffuse{v3(0.2f, 0.2f, 0.2f)}));
    // "-clamp on" in the material text asks for Wrap::clamp; without the option the request is for
    // Wrap::repeat. This comparison comes before the next parse_model, which is given the same
    // loader and could add to the list.
    EXPECT_EQ(asked, (std::vector<std::pair<std::string, Wrap>>{{"wood.png", Wrap::clamp}, {"gone.png", Wrap::repeat}}));
    EXPECT_EQ(model.warnings, std::vector<std::string>{"t.obj: material 'gone': map_Kd 'gone.png': cannot read: No such file or directory; Kd is used"});

    // The same wood material on faces without vt indices: there is nothing to look the texture up
    // with, so the object is left with Kd alone.
    const Model bare = parse_model("mtllib a.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nusemtl wood\nf 1 2 3\n", ModelFormat::obj, {},
                                   "b.obj", mtl, loader);
    EXPECT_EQ(bare.objects.at(0).material, Material(Diffuse{v3(0.5f, 0.5f, 0.5f)}));
    EXPECT_EQ(bare.warnings, std::vector<std::string>{"b.obj: material 'wood': its texture needs texture coordinates the triangles lack; the colour factor is used"});
}

// A .glb of `json` and one binary chunk, each padded to 4 bytes.
std::string glb_of(std::string json, std::string bin) {
    // Rounds up to a multiple of 4: 5 bytes become 8, and 8 stay 8. JSON is padded with spaces,
    // which its syntax ignores, and the binary chunk with zeros.
    json.resize((json.size() + 3) / 4 * 4, ' ');
    bin.resize((bin.size() + 3) / 4 * 4, '\0');
    std::string out;
    const auto u32 = [&](std::size_t v) {
        // Writes the lowest byte first, as the format demands, whatever the byte order of the
        // host.
        for (int s = 0; s < 32; s += 8) out.push_back(static_cast<char>(v >> s));
    };
    out += "glTF";
    u32(2);
    // The total counts the 12-byte header, 8 bytes before each chunk and the padded contents. 20
    // bytes of JSON alone give 12 + 8 + 20 = 40, so the padding has to come first.
    u32(12 + 8 + json.size() + (bin.empty() ? 0 : 8 + bin.size()));
    u32(json.size());
    out += "JSON" + json;
    if (!bin.empty()) u32(bin.size());
    // The explicit length 4 keeps the zero byte that ends the chunk type; built from the plain
    // literal, the string would stop after three characters. An empty bin writes no second chunk
    // at all.
    if (!bin.empty()) out += std::string("BIN\0", 4) + bin;
    return out;
}

// One triangle, its corners in bytes 0 to 36 and their texture coordinates
// in 36 to 60, whose material's texture is image 0, stored in buffer view 1
// (`image_view`: its byteOffset and byteLength).
std::string textured_triangle_json(std::size_t buffer_length, const std::string& image_view) {
    // buffer_length is what the file claims for its buffer, and image_view is spliced in as it is,
    // so a caller can describe an image range that does not fit.
    return R"({"asset": {"version": "2.0"}, "scenes": [{"nodes": [0]}], "nodes": [{"mesh": 0}],
        "meshes": [{"primitives": [{"attributes": {"POSITION": 0, "TEXCOORD_0": 1}, "material": 0}]}],
        "materials": [{"pbrMetallicRoughness": {"baseColorTexture": {"index": 0}, "metallicFactor": 0}}],
        "textures": [{"source": 0}], "images": [{"bufferView": 1, "mimeType": "image/png"}],
        "accessors": [{"bufferView": 0, "componentType": 5126, "count": 3, "type": "VEC3"},
                      {"bufferView": 2, "componentType": 5126, "count": 3, "type": "VEC2"}],
        "bufferViews": [{"buffer": 0, "byteLength": 36}, {"buffer": 0, )" + image_view + R"(},
                        {"buffer": 0, "byteOffset": 36, "byteLength": 24}],
        "buffers": [{"byteLength": )" + std::to_string(buffer_length) + "}]}";
}

TEST(ModelFile, GlbImagesInBufferViewsAreCheckedAgainstTheirBuffer) {
    // Nine floats of positions, then six of texture coordinates: 60 bytes, which is why the image
    // starts at offset 60.
    const float corners[15] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 1};
    std::string bin(reinterpret_cast<const char*>(corners), sizeof corners);
    const unsigned char rgb[3] = {255, 0, 0};
    int png_size = 0;
    // One red pixel with a row stride of 3 bytes. The library allocates the result, so it is
    // copied into bin and then released with the library's own macro.
    unsigned char* png = stbi_write_png_to_mem(rgb, 3, 1, 1, 3, &png_size);
    ASSERT_NE(png, nullptr);
    bin.append(reinterpret_cast<const char*>(png), static_cast<std::size_t>(png_size));
    STBIW_FREE(png);
    const std::string png_view = "\"byteOffset\": 60, \"byteLength\": " + std::to_string(png_size);

    // The declared length is bin's size before glb_of pads it. The limit is thus the exact end of
    // the image, even when the chunk has a few more bytes.
    const Model model = parse_model(glb_of(textured_triangle_json(bin.size(), png_view), bin), ModelFormat::glb, {}, "m", {});
    ASSERT_EQ(model.objects.size(), 1u);
    const auto* diffuse = std::get_if<Diffuse>(&model.objects[0].material);
    ASSERT_NE(diffuse, nullptr);
    ASSERT_TRUE(diffuse->texture);
    EXPECT_EQ(diffuse->texture->texels, std::vector<Vec3>{v3(1, 0, 0)});

    const std::string past = "m: material 0: image 0: buffer view 1 reaches past the end of its buffer";
    // The three views run one byte too far, begin beyond the end, and have a length that wraps: 40
    // + 4294967295 in 32 bits is 39, which would look as if it fitted.
    for (const std::string& view : {"\"byteOffset\": 60, \"byteLength\": " + std::to_string(png_size + 1),
                                    "\"byteOffset\": " + std::to_string(bin.size() + 64) + ", \"byteLength\": 8",
                                    std::string("\"byteOffset\": 40, \"byteLength\": 4294967295")}) {
        EXPECT_EQ(error_of([&] { parse_model(glb_of(textured_triangle_json(bin.size(), view), bin), ModelFormat::glb, {}, "m", {}); }),
                  past) << view;
    }
}

// The library turns extras into values recursively: nesting is bounded
// before it sees the text, in .gltf and in a .glb's JSON chunk alike.
TEST(ModelFile, DeeplyNestedJsonIsRefused) {
    // Puts depth nested arrays around inside, within the root object, which adds one level of its
    // own. 63 arrays make 64 levels and load; 64 arrays make 65 and are refused.
    const auto with_extras = [](std::size_t depth, const std::string& inside) {
        return R"({"asset": {"version": "2.0"}, "extras": )" + std::string(depth, '[') + inside + std::string(depth, ']') + "}";
    };
    const std::string too_deep = "m: its JSON nests deeper than 64 levels (at byte ";
    // The byte in the message counts from 1: 40 bytes come before the first bracket, so the 64th
    // is byte 104. In the last case the escaped quote does not end the string, and the brackets
    // after it are still text.
    const struct {
        std::string json;
        std::string message;  // a prefix; empty: the file loads
    } cases[] = {
        {with_extras(20000, ""), too_deep},
        {with_extras(64, ""), too_deep + "104)"},
        {with_extras(63, ""), ""},  // with the root object, 64 levels
        {with_extras(63, "\"[[[[{{{{\\\"[[[[\""), ""},  // brackets in a string are text
    };
    for (const auto& c : cases) {
        for (const ModelFormat format : {ModelFormat::gltf, ModelFormat::glb}) {
            const std::string bytes = format == ModelFormat::glb ? glb_of(c.json, "") : c.json;
            const std::string message = error_of([&] { parse_model(bytes, format, {}, "m", {}); });
            if (c.message.empty()) {
                // A file with only an asset and extras counts as loaded, so these cases test the
                // nesting limit and nothing else.
                EXPECT_EQ(message, "(accepted)") << c.json.substr(0, 80);
            } else {
                EXPECT_EQ(message.substr(0, c.message.size()), c.message) << message;
            }
        }
    }
}

}  // namespace
}  // namespace corvane
