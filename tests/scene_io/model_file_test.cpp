// Model files read into scene objects: geometry placed by the node
// hierarchy and the caller's transform, materials by the tables, what is
// ignored said once, and every broken file refused in one line.
#include <gtest/gtest.h>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#include <stb/stb_image_write.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <span>
#include <tuple>
#include <sstream>

#include "corvane/scene_file.hpp"
#include "integrator/materials/pbr_surface.hpp"
#include "scene_io/material_values.hpp"
#include "scene_io/model_file.hpp"
#include "support/scene_errors.hpp"
#include "support/temp_folder.hpp"

namespace corvane {
namespace {

// Feeds OBJ, MTL, glTF and GLB input to load_model and parse_model and compares the resulting
// Model, or the one-line error, with values worked out by hand. Input comes from files under this
// folder or from text built in the test, while libraries, buffers and images can be supplied
// through reader and loader callbacks, which also record what was asked for. Most cases sit in
// tables whose rows hold an input and its expected message; error_of turns a thrown error into
// text and gives "(accepted)" when nothing is thrown. Expected messages begin with the label
// passed to the parser, often "m", so they do not depend on real paths.
const std::string kModels = CORVANE_SOURCE_DIR "/tests/data/models/";

// std::get throws when the shape is not a mesh, so a wrong shape fails the test at once. The
// reference points into the object, so the Model must outlive it.
const Mesh& mesh_of(const Object& o) { return std::get<Mesh>(o.shape); }

// For values that went through a rotation or a normalisation and may be off in the last bits;
// values expected to be exact use EXPECT_EQ instead. `what` tells which vector failed.
void expect_near(Vec3 actual, Vec3 expected, const std::string& what) {
    EXPECT_NEAR(actual.x, expected.x, 1e-6f) << what;
    EXPECT_NEAR(actual.y, expected.y, 1e-6f) << what;
    EXPECT_NEAR(actual.z, expected.z, 1e-6f) << what;
}

// Fields not named here keep the defaults of Pbr, so comparing a whole material with the result
// also checks that the loader left those alone.
Pbr pbr(Vec3 base, float metallic, float roughness, Vec3 emission = {}) {
    Pbr m;
    m.base_color = base;
    m.metallic = metallic;
    m.roughness = roughness;
    m.emission = emission;
    return m;
}

// The matrix is stored by rows: m[0] scales x and m[3] is added to it, so x becomes dx - x. With
// dx 10, a corner at x = 1 lands at 9. A mirror also reverses the winding of triangles, which is
// what several tests look for.
ModelTransform translate_mirror_x(float dx) {
    ModelTransform t;
    t.m[0] = -1.0f;
    t.m[3] = dx;
    return t;
}

TEST(ModelFile, GltfHierarchyMaterialsAndCamera) {
    // The second argument is a default ModelTransform, which leaves the model where its nodes put
    // it; the third is the label used in messages.
    const Model model = load_model(kModels + "scene.gltf", {}, "scene.gltf");
    EXPECT_EQ(model.warnings, std::vector<std::string>{});
    // The glass keeps glTF's default roughness 1: a frosted, thin wall.
    Pbr glass = pbr(v3(1.0f, 1.0f, 1.0f), 0.0f, 1.0f);
    glass.ior = 1.25f;
    glass.transmission = 1.0f;

    // One object per material, in the order the depth-first walk meets them;
    // the second red triangle (another node) joins the first.
    const std::vector<Material> materials = {
        pbr(v3(0.75f, 0.125f, 0.125f), 0.0f, 1.0f),  // red
        Diffuse{v3(0.8f, 0.8f, 0.8f)},               // no material
        pbr(v3(1.0f, 0.75f, 0.25f), 1.0f, 0.25f),    // gold
        glass,                                       // transmission, KHR_materials_ior
        pbr(v3(1.0f, 1.0f, 1.0f), 0.0f, 1.0f, v3(4.0f, 2.0f, 1.0f)),  // emissive times strength 4
        Pbr{},                                       // a material with glTF's defaults
    };
    // ASSERT rather than EXPECT, because the loop below and the later lines index objects by
    // position and would read past the end of a shorter list.
    ASSERT_EQ(model.objects.size(), materials.size());
    for (std::size_t i = 0; i < materials.size(); ++i) EXPECT_EQ(model.objects[i].material, materials[i]) << i;

    // Red: root (translate 1 2 3, scale 2) > turned (90 degrees about +y),
    // then the same triangle untransformed.
    const Mesh& red = mesh_of(model.objects[0]);
    // Two primitives of three vertices each share the red material and become one mesh. The second
    // one's indices are therefore shifted by 3, giving the triangle {3, 4, 5} checked below.
    ASSERT_EQ(red.positions.size(), 6u);
    expect_near(red.positions[0], v3(1, 2, 3), "corner at the origin");
    // The corner (1, 0, 0) turns to (0, 0, -1), doubles to (0, 0, -2) and moves by (1, 2, 3) to
    // (1, 2, 1). Any other order of scale, rotation and translation along the nodes would show
    // here.
    expect_near(red.positions[1], v3(1, 2, 1), "x turned to -z, doubled");
    expect_near(red.positions[2], v3(1, 4, 3), "y kept, doubled");
    expect_near(red.normals[0], v3(1, 0, 0), "normal +z turned to +x");
    EXPECT_EQ(red.positions[4], v3(1, 0, 0)) << "the top-level triangle is exact";
    EXPECT_EQ(red.triangles, (std::vector<std::array<std::uint32_t, 3>>{{0, 1, 2}, {3, 4, 5}}));
    // glTF's v runs down, the models' up.
    EXPECT_EQ(red.uvs[1], (std::array<float, 2>{1.0f, 1.0f}));
    // A v of 0.25 in the file comes out as 1 - 0.25 = 0.75.
    EXPECT_EQ(red.uvs[2], (std::array<float, 2>{0.0f, 0.75f}));

    // Gold: root > mirrored (a matrix with x negated): corners swapped so
    // the front stays where the normals say.
    const Mesh& gold = mesh_of(model.objects[2]);
    // The mirrored node sends x = 1 to -1, then the root doubles it and adds 1, giving -1. The
    // vertices keep the file's order; the index list carries the swap.
    EXPECT_EQ(gold.positions, (std::vector<Vec3>{v3(1, 2, 3), v3(-1, 2, 3), v3(1, 4, 3)}));
    EXPECT_EQ(gold.triangles, (std::vector<std::array<std::uint32_t, 3>>{{0, 2, 1}}));
    EXPECT_EQ(gold.normals[0], v3(0, 0, 1));
    // Checks that the swap gives the right side. From (1, 2, 3) the edges in the order 0, 2, 1 are
    // (0, 2, 0) and (-2, 0, 0), whose cross product is (0, 0, 4): it points along +z like the
    // vertex normals. The unswapped order would point along -z.
    EXPECT_EQ(Triangle(gold.triangle(0)).normal(), v3(0, 0, 1));

    // A primitive without indices: its vertices in threes.
    EXPECT_EQ(mesh_of(model.objects[1]).triangles, (std::vector<std::array<std::uint32_t, 3>>{{0, 1, 2}}));

    // The camera is optional and is dereferenced on the next line, so the test must stop here when
    // there is none.
    ASSERT_TRUE(model.camera);
    // The look-at point lies one unit from the camera along -z, the direction a glTF camera faces.
    // The field of view is converted from 0.5 radians to about 28.65 degrees.
    EXPECT_EQ(*model.camera, (ModelCamera{v3(0, 1, 5), v3(0, 1, 4), v3(0, 1, 0), 0.5f * 57.29578f}));
}

TEST(ModelFile, GlbIsTheSameModelAsGltf) {
    // Both loads get the same label, since warnings start with it and would otherwise differ in
    // text between the two formats.
    const Model gltf = load_model(kModels + "scene.gltf", {}, "m");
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
    // The corners that stood at x = 1 and x = -1 without the transform become 10 - 1 = 9 and 10 +
    // 1 = 11; y and z are untouched.
    EXPECT_EQ(gold.positions, (std::vector<Vec3>{v3(9, 2, 3), v3(11, 2, 3), v3(9, 4, 3)}));
    // Two mirrors cancel, so the winding depends on the sign of the whole product of matrices and
    // not on whether any single node mirrors.
    EXPECT_EQ(gold.triangles, (std::vector<std::array<std::uint32_t, 3>>{{0, 1, 2}}));
    EXPECT_EQ(gold.normals[0], v3(0, 0, 1));
    const Mesh& glass = mesh_of(model.objects[3]);
    EXPECT_EQ(glass.positions[1], v3(9, 0, 0));
    // Glass has no mirror among its nodes, so the caller's mirror alone reverses it and two of its
    // corners trade places.
    EXPECT_EQ(glass.triangles[0], (std::array<std::uint32_t, 3>{0, 2, 1}));
    EXPECT_EQ(glass.normals[0], v3(0, 0, 1)) << "a normal along the mirror plane stays";
    // The camera goes through the same transform as the meshes: x = 0 becomes 10 - 0, for the
    // position and the look-at point alike.
    EXPECT_EQ(model.camera->position, v3(10, 1, 5));
    EXPECT_EQ(model.camera->look_at, v3(10, 1, 4));
}

TEST(ModelFile, NormalsFollowTheInverseTranspose) {
    // Stretched 4 times along x, a 45-degree slope gets steeper: its normal
    // leans toward the stretched axis's perpendicular, renormalised.
    ModelTransform stretch;
    // Scales x alone. A uniform scale would not do for this test, as it leaves the direction of a
    // normal the same whichever way it is transformed.
    stretch.m[0] = 4.0f;
    const std::string obj = "v 0 0 0\nv 1 0 0\nv 0 1 0\nvn 1 1 0\nf 1//1 2//1 3//1\n";
    const Model model = parse_model(obj, ModelFormat::obj, stretch, "n.obj", {});
    const Vec3 n = mesh_of(model.objects.at(0)).normals.at(0);
    // The normal (1, 1, 0) has its x divided by 4, giving (0.25, 1, 0) before normalising.
    // Applying the stretch itself would give (4, 1, 0), which leans the wrong way.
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
        Glass{1.25f},                               // glass: illum 4, Ni; d is not its alpha
        Diffuse{v3(0.25f, 0.5f, 0.75f)},            // painted: map_Kd ignored
    };
    // The metal's expected roughness follows from Ns as the square root of 2 / (Ns + 2): 98 gives
    // the square root of 0.02, about 0.141.
    ASSERT_EQ(model.objects.size(), materials.size());
    for (std::size_t i = 0; i < materials.size(); ++i) EXPECT_EQ(model.objects[i].material, materials[i]) << i;

    // Clay: a quad split in two and a triangle of another group, five
    // distinct corners, every one with a (renormalised) normal and a uv.
    const Mesh& clay = mesh_of(model.objects[1]);
    // Three triangles name nine corners, but equal combinations of position, normal and
    // coordinates are merged, which leaves the five vertices compared below.
    EXPECT_EQ(clay.triangles.size(), 3u);
    EXPECT_EQ(clay.positions, (std::vector<Vec3>{v3(0, 0, 0), v3(1, 0, 0), v3(0, 1, 0), v3(1, 1, 0), v3(2, 0, 0)}));
    EXPECT_EQ(clay.normals, std::vector<Vec3>(5, v3(0, 0, 1)));
    EXPECT_EQ(clay.uvs, (std::vector<std::array<float, 2>>{{0, 0}, {1, 0}, {0, 1}, {1, 1}, {1, 0}}));
    // Uses the winding alone, without the vertex normals, to prove that splitting the quad kept
    // both halves facing the way the file wrote them.
    for (std::size_t i = 0; i < clay.triangles.size(); ++i) {
        EXPECT_EQ(clay.triangle(i).normal(), v3(0, 0, 1)) << "triangle " << i << " faces the file's way";
    }
    const Mesh& grey = mesh_of(model.objects[0]);
    EXPECT_EQ(grey.positions, (std::vector<Vec3>{v3(0, 0, 0), v3(1, 0, 0), v3(0, 0, 1)}));
    // A mesh without normals or coordinates keeps those arrays empty instead of filling them with
    // zeros.
    EXPECT_TRUE(grey.normals.empty() && grey.uvs.empty());

    // An image that cannot be read is a warning and not an error: the material falls back to Kd
    // and the model still loads. The whole list is compared, so an extra or repeated line fails
    // too.
    EXPECT_EQ(model.warnings, (std::vector<std::string>{
                                  "room.obj: material 'painted': map_Kd 'wood.png': cannot read: No such file or directory; Kd is used",
                                  "room.obj: material 'painted': bump 'bumps.png': cannot read: No such file or directory; "
                                  "the surface shows no bumps"}));
}

TEST(ModelFile, UnsupportedThingsAreNamedOnceAndSkipped) {
    const Model model = load_model(kModels + "unsupported.gltf", {}, "u.gltf");
    // Compared as a complete ordered list: something mentioned twice, or in another order, fails
    // the test just as a missing line does.
    EXPECT_EQ(model.warnings, (std::vector<std::string>{
                                  "u.gltf: the extension 'EXT_unknown_thing' is not supported; ignored: what it adds is not drawn",
                                  "u.gltf: skins are not supported; meshes keep their bind pose",
                                  "u.gltf: morph targets are not supported; meshes keep their base shape",
                                  "u.gltf: primitives of mode POINTS are not supported; they are not drawn",
                                  "u.gltf: camera 0: 'orthographic' cameras are not supported; ignored: the view is another camera's or one framing the whole model",
                              }));
    // The triangle is still there, in its base shape, its factor colour and
    // the 1x1 texture held inside the file (a data URI), which its normal
    // map reads as data.
    ASSERT_EQ(model.objects.size(), 1u);
    const auto& wood = std::get<Pbr>(model.objects[0].material);
    EXPECT_EQ(wood.base_color, v3(0.5f, 0.25f, 0.125f));
    ASSERT_TRUE(wood.base_color_texture);
    // The sizes are unsigned whole numbers, so a product of 1 means that both width and height are
    // 1.
    EXPECT_EQ(wood.base_color_texture.image->width * wood.base_color_texture.image->height, 1u);
    ASSERT_TRUE(wood.normal_texture);
    // One embedded image serves both textures, but colour is converted to linear light and a
    // normal map is not, so the two readings must be separate textures.
    EXPECT_NE(wood.normal_texture.image.get(), wood.base_color_texture.image.get());
    EXPECT_EQ(mesh_of(model.objects[0]).positions[1], v3(1, 0, 0));
    // The unsupported camera leaves the field empty rather than holding a made-up view.
    EXPECT_FALSE(model.camera);
}

// Partial normals, zero normals, degenerate files: loaded, with a word.
// One line per kind of problem: the materials that share one are counted
// and the first three named, in the order they were met.
TEST(ModelFile, AProblemOfSeveralMaterialsIsOneLineThatCountsThem) {
    // Every material gets one face with normals and one without, so each raises the same problem
    // and the grouping has something to count.
    const auto obj_of = [](int materials) {
        std::string obj = "mtllib a.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nvn 0 0 1\n";
        for (int i = 0; i < materials; ++i) {
            obj += "usemtl m" + std::to_string(i) + "\nf 1//1 2//1 3//1\nf 1 3 2\n";
        }
        return obj;
    };
    // Answers any library name with the same five materials; the ones that the OBJ does not use
    // must not be counted in the warning.
    const ModelFileReader mtl = [](const std::string&) {
        return std::optional<std::string>("newmtl m0\nnewmtl m1\nnewmtl m2\nnewmtl m3\nnewmtl m4\n");
    };
    const std::string flat = "some triangles have no vertex normals; the mesh is shaded flat";
    // The rows cover the three wordings: one material by name, a few all named, and more than
    // three, where 5 materials become three names "and 2 more".
    const struct {
        int materials;
        std::string line;
    } cases[] = {
        {1, "q.obj: material 'm0': " + flat},
        {2, "q.obj: 2 materials ('m0', 'm1'): " + flat},
        {5, "q.obj: 5 materials ('m0', 'm1', 'm2' and 2 more): " + flat},
    };
    for (const auto& c : cases) {
        const Model model = parse_model(obj_of(c.materials), ModelFormat::obj, {}, "q.obj", mtl);
        // Equality with a list of one proves the grouping; a line for each material would make the
        // list longer.
        EXPECT_EQ(model.warnings, std::vector<std::string>{c.line}) << c.materials;
    }
}

TEST(ModelFile, QuestionableObjLoadsWithAWarning) {
    // Each row loads in spite of its problem. The first two have normals that cannot be used for
    // all corners, the third has no faces, and the fourth names a library that the empty reader
    // cannot supply.
    const struct {
        std::string obj;
        std::string warning;
    } cases[] = {
        {"v 0 0 0\nv 1 0 0\nv 0 1 0\nvn 0 0 1\nf 1//1 2//1 3//1\nf 1 3 2\n",
         "q.obj: material (none): some triangles have no vertex normals; the mesh is shaded flat"},
        {"v 0 0 0\nv 1 0 0\nv 0 1 0\nvn 0 0 0\nf 1//1 2//1 3//1\n",
         "q.obj: material (none): a vertex normal has no direction; the mesh is shaded flat"},
        {"v 0 0 0\nv 1 0 0\n", "q.obj: holds no triangles; nothing of it is drawn"},
        {"mtllib gone.mtl\nusemtl x\nv 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n",
         "q.obj: the material library 'gone.mtl' cannot be read; its materials are grey"},
    };
    for (const auto& c : cases) {
        const Model model = parse_model(c.obj, ModelFormat::obj, {}, "q.obj", {});
        // Looks for the line among all warnings, as a row may cause others besides the one it is
        // about.
        EXPECT_NE(std::find(model.warnings.begin(), model.warnings.end(), c.warning), model.warnings.end())
            << c.obj << "\nwarnings: " << ::testing::PrintToString(model.warnings);
        // Normals are kept for the whole mesh or not at all: one corner without a usable normal
        // drops them from every vertex, and the mesh is shaded flat.
        for (const Object& o : model.objects) EXPECT_TRUE(mesh_of(o).normals.empty()) << c.obj;
    }
}

TEST(ModelFile, BrokenFilesAreRefusedInOneLine) {
    // The rows go from problems with the name or the file itself to problems in the contents.
    // Messages about contents name the mesh, primitive, accessor or node, so a user can find the
    // place.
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
        {"required-extension.gltf",
         "m: needs the extension 'KHR_texture_basisu', which is not supported"},
        {"node-cycle.gltf", "m: node 2 appears twice in the node hierarchy"},
    };
    for (const auto& f : files) {
        EXPECT_EQ(error_of([&] { load_model(kModels + f.file, {}, "m"); }), f.message) << f.file;
    }
    const corvane::testing_support::TempFolder temp;
    // The folder's name ends in .obj so that it gets past the check of the extension and reaches
    // the one that tells folders from files.
    const std::filesystem::path folder = temp.path() / "folder.obj";
    std::filesystem::create_directories(folder);
    EXPECT_EQ(error_of([&] { load_model(folder, {}, "m"); }), "m: is a folder, not a model file");

    // Contents that do not match the format.
    std::ifstream in(kModels + "scene.glb", std::ios::binary);
    // The extra parentheses around the first iterator keep this from being read as the declaration
    // of a function. The stream is opened in binary mode so that no byte of the container is
    // changed.
    const std::string glb((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Pairs bytes with a format that they do not fit. The .glb cut to 40 bytes is shorter than its
    // header says, and the plain JSON given as .glb lacks the container altogether.
    const struct {
        std::string bytes;
        ModelFormat format;
        std::string message;
    } contents[] = {
        {glb, ModelFormat::obj, "m: not an OBJ file: it holds binary data"},
        {"{\"asset\": {\"version\": \"2.0\"}}", ModelFormat::obj, "m: not an OBJ file: it holds no vertices"},
        {"v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 4\n", ModelFormat::obj,
         "m: line 4: f: '4': 3 vertices are given before it (indices count from 1, or back from -1)"},
        {"v 0 0 0\nv 1 0 0\nv 0 1 0\nvn 0 0 1\nf 1//1 2//2 3//1\n", ModelFormat::obj,
         "m: line 5: f: '2//2': 1 normal is given before it (indices count from 1, or back from -1)"},
        {"v 0 0 0\nv 1e999 0 0\nv 0 1 0\nf 1 2 3\n", ModelFormat::obj,
         "m: line 2: v: the number '1e999' is beyond the range of a float"},
        {"v 0 0 0\nv 3e38 0 0\nv 0 1 0\nf 1 2 3\n", ModelFormat::obj, "(transformed)"},
        {"v 0 0 0\n", ModelFormat::gltf, "m: not a valid glTF file: "},
        {glb.substr(0, 40), ModelFormat::glb, "m: not a valid binary glTF (.glb) file: "},
        {"{\"asset\": {\"version\": \"2.0\"}}", ModelFormat::glb, "m: not a valid binary glTF (.glb) file: "},
    };
    for (const auto& c : contents) {
        ModelTransform t;
        // "(transformed)" is a marker and not a message: it asks for x to be doubled. 3e38 fits in
        // a float, whose largest value is about 3.4e38, but 6e38 does not, so the position is
        // finite as read and overflows only after the transform.
        if (c.message == "(transformed)") t.m[0] = 2.0f;
        const std::string message = error_of([&] { parse_model(c.bytes, c.format, t, "m", {}); });
        if (c.message == "(transformed)") {
            EXPECT_EQ(message, "m: a vertex position overflows once transformed");
        } else {
            // Only the beginning is compared, because the rows on invalid glTF give just the start
            // of the message and the detail that follows is left open.
            EXPECT_EQ(message.substr(0, c.message.size()), c.message) << message;
            // Text passed on from a parser could span several lines, but an error must stay on
            // one.
            EXPECT_EQ(message.find('\n'), std::string::npos) << message;
        }
    }
}

// tinyobjloader reads a word it cannot read as 0 and an index through
// atoi: every line it would read otherwise than written is refused, naming
// the line. What it reads as written still loads.
TEST(ModelFile, ObjLinesReadOtherwiseThanWrittenAreRefused) {
    const std::string triangle = "v 0 0 0\nv 1 0 0\nv 0 1 0\n";
    // The number 4294967299 is 2^32 + 3: cut to 32 bits it would turn into the valid index 3 and
    // load a face the file does not describe. The longer number exceeds 64 bits as well. Indices 0
    // and -4 sit just outside the two valid ranges for three vertices, 1 to 3 and -1 to -3.
    const struct {
        std::string obj;
        std::string message;  // empty: loads
    } cases[] = {
        {triangle + "f 1 2 4294967299\n", "m: line 4: f: '4294967299': 3 vertices are given before it (indices count from 1, or back from -1)"},
        {triangle + "f 1 2 99999999999999999999\n", "m: line 4: f: '99999999999999999999': 3 vertices are given before it (indices count from 1, or back from -1)"},
        {triangle + "f 1 2 -4\n", "m: line 4: f: '-4': 3 vertices are given before it (indices count from 1, or back from -1)"},
        {triangle + "f 1 2 0\n", "m: line 4: f: '0': 3 vertices are given before it (indices count from 1, or back from -1)"},
        {triangle + "f 1/1 2 3\n", "m: line 4: f: '1/1': no texture coordinates are given before it (indices count from 1, or back from -1)"},
        {"f 1 2 3\n" + triangle, "m: line 1: f: '1': no vertices are given before it (indices count from 1, or back from -1)"},
        {triangle + "f 1 2 x\n", "m: line 4: f: 'x' is not a corner (v, v/vt, v/vt/vn or v//vn)"},
        {triangle + "f 1 2 3/a\n", "m: line 4: f: '3/a' is not a corner (v, v/vt, v/vt/vn or v//vn)"},
        {triangle + "f 1 2 3/\n", "m: line 4: f: '3/' is not a corner (v, v/vt, v/vt/vn or v//vn)"},
        {triangle + "f 1 2 3/1/1/1\n", "m: line 4: f: '3/1/1/1' is not a corner (v, v/vt, v/vt/vn or v//vn)"},
        {triangle + "f 1 2\n", "m: line 4: f: needs at least 3 corners, not 2"},
        {"v nan 5 0\n", "m: line 1: v: 'nan' is not a number"},
        {"v inf 0 0\n", "m: line 1: v: 'inf' is not a number"},
        {"v x y z\n", "m: line 1: v: 'x' is not a number"},
        {"v 1.5abc 0 0\n", "m: line 1: v: '1.5abc' is not a number"},
        {"v . 0 0\n", "m: line 1: v: '.' is not a number"},
        {"v 1e 0 0\n", "m: line 1: v: '1e' is not a number"},
        {"v 1 2\n", "m: line 1: v: needs 3 to 7 numbers (x y z, then optional w or r g b), not 2"},
        {"v 0 0 1e39\n", "m: line 1: v: the number '1e39' is beyond the range of a float"},
        {"vn 0 0\n", "m: line 1: vn: needs 3 numbers (x y z), not 2"},
        {"vt nan\n", "m: line 1: vt: 'nan' is not a number"},
        {triangle + "usemtl\n", "m: line 4: usemtl: needs one material name without spaces"},
        {triangle + "usemtl red brick\n", "m: line 4: usemtl: needs one material name without spaces"},
        {"mtllib\n" + triangle, "m: line 1: mtllib: needs a file name"},
        // Lines end at \n, \r\n or a lone \r, as the parser ends them.
        {"v 0 0 0\r\nv 1 0 0\rv 0 1 0\r\n\nv nan 0 0\n", "m: line 5: v: 'nan' is not a number"},
        // A long word is shown shortened.
        {"v " + std::string(1000, '7') + "x 0 0\n",
         "m: line 1: v: '" + std::string(56, '7') + "..." + std::string(20, '7') + "x' is not a number"},
        // Read as written.
        {"v 0 0 0 1 # w, and a comment\nv +1. -.0 0e5 0.5 0.5 0.5\nv 0 1e-50 0\nvt 0.5\nvt 1 0 0\nvn 0 0 1\n"
         "f 1/1/1 2/2/1 -1/-1/-1\nf 1//1 2//1 3//1\n",
         ""},
    };
    for (const auto& c : cases) {
        const std::string message = error_of([&] { parse_model(c.obj, ModelFormat::obj, {}, "m", {}); });
        // The last row has unusual spellings that are still valid, such as "+1." and "-.0", a
        // comment, and optional extra numbers; it guards against checks that refuse too much.
        // 1e-50 is too small for a float but is accepted, unlike values that are too large.
        EXPECT_EQ(message, c.message.empty() ? "(accepted)" : c.message) << c.obj;
    }
    // Relative indices count back from the last vertex given so far.
    const Model model = parse_model(triangle + "f -3 -2 -1\nv 5 5 5\nf -4 -3 -1\n", ModelFormat::obj, {}, "m", {});
    // With three vertices given, -3 -2 -1 means 1 2 3. After a fourth, -4 -3 -1 means 1 2 4, so
    // the faces share two corners and four positions result. Counting from the end of the file
    // instead would give different corners.
    EXPECT_EQ(mesh_of(model.objects.at(0)).positions,
              (std::vector<Vec3>{v3(0, 0, 0), v3(1, 0, 0), v3(0, 1, 0), v3(5, 5, 5)}));
}

// The MTL values that decide a material, and map_Kd's options, which take
// their words whatever they are ("-o 1 wood.png" would eat the name).
TEST(ModelFile, MtlLinesReadOtherwiseThanWrittenAreRefused) {
    using namespace std::string_literals;
    // The row with a NUL uses the s suffix, which keeps the bytes after it; a string built from
    // the plain literal would end there and the row would test nothing. The rows on map options
    // put a file name where a number or on/off is due, so that an option cannot swallow the name.
    const struct {
        std::string mtl;
        std::string message;  // empty: loads
    } cases[] = {
        {"newmtl m\nKd nan 0 0\n", "Kd: 'nan' is not a number"},
        {"newmtl m\nKd 0.5\n", "Kd: needs 3 numbers (r g b), not 1"},
        {"newmtl m\nKs 1 1 1 1\n", "Ks: needs 3 numbers (r g b), not 4"},
        {"newmtl m\nKd spectral file.rfl 1\n", "Kd: 'spectral' is not a number"},
        {"newmtl m\nNs x\n", "Ns: 'x' is not a number"},
        {"newmtl m\nNi 1e40\n", "Ni: the number '1e40' is beyond the range of a float"},
        {"newmtl m\nd -halo 0.5\n", "d: needs 1 number, not 2"},
        {"newmtl m\nTr inf\n", "Tr: 'inf' is not a number"},
        {"newmtl m\nillum 4294967299\n", "illum: must be one whole number from 0 to 10"},
        {"newmtl m\nillum 2.5\n", "illum: must be one whole number from 0 to 10"},
        {"newmtl m\nillum 11\n", "illum: must be one whole number from 0 to 10"},
        {"newmtl\n", "newmtl: needs a material name"},
        {"newmtl m\nmap_Kd\n", "map_Kd: needs a file name"},
        {"newmtl m\nmap_Kd -clamp wood.png\n", "map_Kd: -clamp must be on or off, not 'wood.png'"},
        {"newmtl m\nmap_Kd -o 1 wood.png\n", "map_Kd: -o needs 3 numbers before the file name"},
        {"newmtl m\nmap_Kd -o 1 1 wood.png x.png\n", "map_Kd: 'wood.png' is not a number"},
        {"newmtl m\nmap_Kd -s 1 1\n", "map_Kd: -s needs 3 numbers before the file name"},
        {"newmtl m\nmap_Kd -bm nan wood.png\n", "map_Kd: 'nan' is not a number"},
        {"newmtl m\nKd 1 1 1\0garbage\n"s, "not an MTL file: it holds binary data"},
        {"newmtl m\nKd 0.5 0.5 0.5 # grey\nNs 10\nNi 1.5\nd 1\nillum 2\nmap_Kd -clamp on -o 0 0 0 -mm 0 1 my wood.png\n"
         "map_Bump -bm 0.5 bump.png\nPr 0.5\nPm 1\n",
         ""},
        {"newmtl m\nmap_Bump -bm x bump.png\n", "map_Bump: 'x' is not a number"},
        {"newmtl m\nnorm\n", "norm: needs a file name"},
        {"newmtl m\nmap_Pr -clamp r.png\n", "map_Pr: -clamp must be on or off, not 'r.png'"},
        {"newmtl m\nPr x\n", "Pr: 'x' is not a number"},
        {"newmtl m\nPm 0 1\n", "Pm: needs 1 number, not 2"},
    };
    for (const auto& c : cases) {
        // Captures the row by reference, which is enough since the reader is used within the same
        // turn of the loop.
        const ModelFileReader reader = [&](const std::string&) { return std::optional<std::string>(c.mtl); };
        const std::string message = error_of([&] {
            parse_model("mtllib a.mtl\nusemtl m\nv 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n", ModelFormat::obj, {}, "m", reader);
        });
        // In the refused rows the faulty line is the last one, so the count of newlines is its
        // number: "newmtl m", then "Kd nan 0 0", makes 2. A new row must keep its fault at the
        // end.
        const std::size_t line = static_cast<std::size_t>(std::count(c.mtl.begin(), c.mtl.end(), '\n'));
        // Binary data is found in the library as a whole, so that message carries no line number.
        const std::string place = c.message.rfind("not an MTL", 0) == 0 ? "m: material library 'a.mtl': "
                                  : "m: material library 'a.mtl' line " + std::to_string(line) + ": ";
        EXPECT_EQ(message, c.message.empty() ? "(accepted)" : place + c.message) << c.mtl;
    }
}

TEST(ModelFile, MtlValuesOutOfRangeAreRefused) {
    // Returns the error from loading one triangle that uses material "m" of the given library. The
    // inner reader copies the text so that it does not depend on the parameter's lifetime.
    const auto with_mtl = [](const std::string& mtl) {
        const ModelFileReader reader = [mtl](const std::string&) { return std::optional<std::string>(mtl); };
        return error_of([&] {
            parse_model("mtllib a.mtl\nusemtl m\nv 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n", ModelFormat::obj, {}, "m",
                        reader);
        });
    };
    // A number that is well formed but out of range is reported against the material, whereas one
    // that cannot be read as a float, as in the next check, is reported against its line.
    EXPECT_EQ(with_mtl("newmtl m\nKd 0.5 -0.1 0.5\n"), "m: material 'm': Kd must be three finite numbers, none negative");
    EXPECT_EQ(with_mtl("newmtl m\nKe 1 0 0\nKe 1e999 0 0\n"),
              "m: material library 'a.mtl' line 3: Ke: the number '1e999' is beyond the range of a float");
    // The limit on Ni depends on what the material becomes: illum 4 makes it glass, where Ni must
    // be above zero.
    EXPECT_EQ(with_mtl("newmtl m\nillum 4\nNi -1\n"), "m: material 'm': Ni must be positive");
    // Pr makes it a metallic-roughness material, where an index of zero is allowed and the message
    // only rules out negative values.
    EXPECT_EQ(with_mtl("newmtl m\nPr 0.5\nNi -1\n"), "m: material 'm': Ni must be a finite number, not negative");
    EXPECT_EQ(with_mtl("newmtl m\nPr 1.5\n"), "m: material 'm': Pr must be a number from 0 to 1");
    EXPECT_EQ(with_mtl("newmtl m\nPm -0.5\n"), "m: material 'm': Pm must be a number from 0 to 1");
    EXPECT_EQ(with_mtl("newmtl m\nPc 2\n"), "m: material 'm': Pc must be a number from 0 to 1");
    EXPECT_EQ(with_mtl("newmtl m\nPcr -1\n"), "m: material 'm': Pcr must be a number from 0 to 1");
    // Tr is turned into d first: 1 - 1.5 is -0.5, below the range, and the message shows the
    // conversion.
    EXPECT_EQ(with_mtl("newmtl m\nTr 1.5\n"), "m: material 'm': d (1 - Tr) must be a number from 0 to 1");
}

// glTF's JSON as the scene files': a NUL would end the text unseen (a .glb
// pads its chunk, so trailing ones are padding); a buffer whose data URI
// decodes to another length than byteLength is said to be that, of which
// buffer, without repeating the whole URI.
TEST(ModelFile, GltfNulBytesAndDataUriLengths) {
    using namespace std::string_literals;
    // Leaves the root object open, so that a row either closes it or adds buffers first. It is 28
    // bytes long: the closing brace is column 29 and a NUL right after it is column 30, the
    // position the message gives.
    const std::string asset = R"({"asset": {"version": "2.0"})";
    // Buffer 0 is valid, four base64 characters for 3 bytes, so an error must name buffer 1, the
    // one under test.
    const auto buffer = [&](const std::string& base64, int length) {
        return asset + R"(, "buffers": [{"byteLength": 3, "uri": "data:application/octet-stream;base64,AAAA"},
                                         {"byteLength": )" + std::to_string(length) +
               R"(, "uri": "data:application/octet-stream;base64,)" + base64 + R"("}]})";
    };
    // Four base64 characters carry 3 bytes, so 4 MiB of text decode to 3 MiB, or 3145728 bytes.
    // The size makes it plain whether a message copies the whole URI.
    const std::string long_data(4 << 20, 'A');
    const struct {
        std::string gltf;
        std::string message;  // empty: loads
    } cases[] = {
        {asset + "}\0garbage"s, "m: not a valid glTF file: 1:30: unexpected NUL byte"},
        {asset + "}\0\0 \n\0"s, ""},
        {buffer("AAAA", 3), ""},
        {buffer("AAAA", 4), "m: buffer 1: its data URI holds 3 bytes, but byteLength is 4"},
        {buffer(long_data, (3 << 20) + 1), "m: buffer 1: its data URI holds 3145728 bytes, but byteLength is 3145729"},
        {buffer("!!!!" + long_data, 3),
         "m: buffer 1: its data URI 'data:application/octet-stream;base64,!!!!AAAAAAAAAAAAAAA...AAAAAAAAAAAAAAAAAAAAA' "
         "does not decode"},
    };
    for (const auto& c : cases) {
        const std::string message = error_of([&] { parse_model(c.gltf, ModelFormat::gltf, {}, "m", {}); });
        if (c.message.empty()) {
            // Empty rows ask only that the text gets past the JSON stage, so the test is for the
            // absence of that message and not for "(accepted)".
            EXPECT_EQ(message.find("not a valid"), std::string::npos) << message;
        } else {
            // Compares the full text, which also proves that the long URI was shortened: the
            // message shows its beginning, three dots and its end.
            EXPECT_EQ(message, c.message);
        }
    }
}

// The shipped bunny: every coordinate read is the float nearest its text,
// as a scene file's numbers are.
TEST(ModelFile, BunnyReadsEveryCoordinateExactly) {
    const std::string path = CORVANE_SOURCE_DIR "/examples/models/bunny.obj";
    const Model model = load_model(path, {}, "bunny.obj");
    // No warnings means that nothing in the shipped example is ignored or replaced.
    EXPECT_TRUE(model.warnings.empty());
    ASSERT_EQ(model.objects.size(), 1u);
    const Mesh& bunny = mesh_of(model.objects[0]);
    EXPECT_EQ(bunny.positions.size(), 1839u);
    EXPECT_EQ(bunny.triangles.size(), 3674u);

    // Reads the file a second time without the OBJ parser, to get expected values that do not
    // depend on the code under test.
    std::ifstream in(path);
    std::vector<Vec3> expected;
    for (std::string line; std::getline(in, line);) {
        // The space matters: "vn " and "vt " lines start with the same letter but are not
        // positions.
        if (line.rfind("v ", 0) != 0) continue;
        std::istringstream words(line.substr(2));
        std::string x, y, z;
        words >> x >> y >> z;
        // The words are kept as text and converted with strtof, directly to a float. Going through
        // a double first could round twice and end on a neighbouring float.
        expected.push_back(v3(std::strtof(x.c_str(), nullptr), std::strtof(y.c_str(), nullptr), std::strtof(z.c_str(), nullptr)));
    }
    // Corners come in order of first use, so compare as sets of points.
    auto sorted = [](std::vector<Vec3> v) {
        // Orders by x, then y, then z, so that equal points end up in the same place in both
        // lists.
        std::sort(v.begin(), v.end(), [](Vec3 a, Vec3 b) { return std::tie(a.x, a.y, a.z) < std::tie(b.x, b.y, b.z); });
        return v;
    };
    // The comparison is exact and keeps duplicates, so it also needs the two counts to agree: a
    // vertex lost, or split in two by the loader, would show.
    EXPECT_EQ(sorted(bunny.positions), sorted(expected));
}

// map_Kd through the texture loader, times Kd; a mesh without texture
// coordinates keeps the colour alone, with a warning.
TEST(ModelFile, ObjDiffuseTexturesComeThroughTheLoader) {
    auto texture = std::make_shared<const Texture>(Texture{1, 1, {v3(0.5f, 0.25f, 1.0f)}, Wrap::clamp});
    // Records the requests in order, so the test can check how the MTL options reach the loader.
    std::vector<std::pair<std::string, Wraps>> asked;
    const ModelTextureLoader loader = [&](const std::string& name, Wraps wrap, TexelCoding) {
        asked.emplace_back(name, wrap);
        // A loader reports an unreadable image by throwing; parse_model must catch it and turn the
        // text into a warning, as the last check on this model shows.
        if (name != "wood.png") throw std::runtime_error("'" + name + "': cannot read: No such file or directory");
        return texture;
    };
    const ModelFileReader mtl = [](const std::string&) {
        return std::optional<std::string>("newmtl wood\nKd 0.5 0.5 0.5\nmap_Kd -clamp on wood.png\n"
                                          "newmtl gone\nKd 0.2 0.2 0.2\nmap_Kd gone.png\n");
    };
    // Both faces use the same corners, so what differs between the two objects is their material
    // alone.
    const std::string obj = "mtllib a.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nvt 1 0\nvt 0 1\n"
                            "usemtl wood\nf 1/1 2/2 3/3\nusemtl gone\nf 1/1 2/2 3/3\n";
    const Model model = parse_model(obj, ModelFormat::obj, {}, "t.obj", mtl, loader);
    ASSERT_EQ(model.objects.size(), 2u);
    // Kd stays as a factor beside the texture; it is not multiplied into the texels.
    EXPECT_EQ(model.objects[0].material, Material(Diffuse{v3(0.5f, 0.5f, 0.5f), texture}));
    EXPECT_EQ(std::get<Mesh>(model.objects[0].shape).uvs.size(), 3u);
    // The failed image leaves a plain diffuse material of the colour Kd.
    EXPECT_EQ(model.objects[1].material, Material(Diffuse{v3(0.2f, 0.2f, 0.2f)}));
    // "-clamp on" becomes Wrap::clamp, and a map without the option repeats. Each image is
    // requested once, in the order of the materials.
    EXPECT_EQ(asked, (std::vector<std::pair<std::string, Wraps>>{{"wood.png", Wrap::clamp}, {"gone.png", Wrap::repeat}}));
    EXPECT_EQ(model.warnings, std::vector<std::string>{"t.obj: material 'gone': map_Kd 'gone.png': cannot read: No such file or directory; Kd is used"});

    // The same library on a triangle with no vt lines: the image can be loaded, but there is
    // nothing to look it up with.
    const Model bare = parse_model("mtllib a.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nusemtl wood\nf 1 2 3\n", ModelFormat::obj, {},
                                   "b.obj", mtl, loader);
    // The texture is removed from the material, not just left unused, so later code does not meet
    // a texture on a mesh without coordinates.
    EXPECT_EQ(bare.objects.at(0).material, Material(Diffuse{v3(0.5f, 0.5f, 0.5f)}));
    EXPECT_EQ(bare.warnings, std::vector<std::string>{"b.obj: material 'wood': its texture needs texture coordinates the triangles lack; the colour factor is used"});
}

// A texture of `width` x 1 texels, with coverage when `alpha` is given.
std::shared_ptr<const Texture> row_image(std::vector<Vec3> texels, std::vector<float> alpha = {}) {
    // The width is read before the texels are moved away: braces evaluate their entries from left
    // to right. With parentheses that order would not be guaranteed and the width could come out
    // as 0. An empty `alpha` means an image without coverage.
    return std::make_shared<const Texture>(
        Texture{static_cast<std::uint32_t>(texels.size()), 1, std::move(texels), Wrap::repeat, std::move(alpha)});
}

// The metallic-roughness material an OBJ material becomes: as the MTL
// defaults leave it (a plastic of roughness 1, white, seen from both
// sides), then changed by `set`.
Material obj_pbr(const std::function<void(Pbr&)>& set) {
    // Starts from Pbr's own defaults, which are glTF's, and then sets the three that differ for
    // MTL. Comparing whole materials then shows any field the loader touched without being asked.
    Pbr p;
    p.metallic = 0.0f;
    p.roughness = 1.0f;
    p.double_sided = true;
    set(p);
    return p;
}

// Each MTL key of the table in the docs, alone or with those it combines
// with, to the material it gives; Kd alone stays the diffuse it always was.
TEST(ModelFile, MtlMaterialsMapToTheMetallicRoughnessMaterial) {
    const auto grey = [](float a, float b) { return std::vector<Vec3>{v3(a, a, a), v3(b, b, b)}; };
    // Each image is two texels wide with different values in each, so maps combined texel by texel
    // can be checked and a swap of the texels would show.
    const std::map<std::string, std::shared_ptr<const Texture>> images = {
        {"kd.png", row_image({v3(0.5f, 0.25f, 1.0f), v3(1, 1, 1)})},
        {"a.png", row_image({v3(0.5f, 0.25f, 1.0f), v3(1, 1, 1)}, {0.25f, 1.0f})},
        {"r.png", row_image(grey(0.2f, 0.8f))},
        {"m.png", row_image(grey(0.6f, 0.4f))},
        {"g.png", row_image(grey(0.3f, 0.9f))},
        {"n.png", row_image({v3(0.5f, 0.5f, 1.0f), v3(0.5f, 0.75f, 1.0f)})},
        {"h.png", row_image(grey(0.5f, 0.5f))},
        {"e.png", row_image({v3(1.0f, 0.5f, 0.0f), v3(0, 0, 0)})},
    };
    std::vector<std::pair<std::string, TexelCoding>> asked;
    const ModelTextureLoader loader = [&](const std::string& name, Wraps, TexelCoding coding) {
        asked.emplace_back(name, coding);
        return images.at(name);
    };
    // For Ns 250 this gives 2 / 252 = 0.0079, then 0.089, then about 0.30. The plain Metal
    // material takes a single root, so the same Ns means a different roughness number there.
    const auto phong = [](float ns) { return std::sqrt(std::sqrt(2.0f / (ns + 2.0f))); };  // roughness² = the lobe's width
    // Builds the image expected where the loader has to combine maps. It is a new object, so these
    // rows can match only because textures are compared by their contents.
    const auto texels = [](std::vector<Vec3> t, std::vector<float> alpha = {}) {
        return MaterialTexture{row_image(std::move(t), std::move(alpha))};
    };
    const std::string height_warning =
        "m: material 'm': bump is a height map (a grey image), which is not drawn; ignored: the surface shows no bumps";
    // The rows show what decides the kind of material. Kd with a map, Ns and illum 2 stays
    // Diffuse; Ke among classic keys gives Emissive; illum 3 gives Metal; illum 4 gives Glass even
    // with Pr present. Adding Ks with Ns, a PBR key, a normal map or transparency moves the
    // material to Pbr. The warning has a default, so rows that expect none can leave it out.
    const struct {
        std::string mtl;
        Material expected;
        std::string warning = {};
    } cases[] = {
        {"Kd 0.5 0.5 0.5\n", Diffuse{v3(0.5f, 0.5f, 0.5f)}},
        {"Kd 0.5 0.5 0.5\nmap_Kd kd.png\nNs 10\nillum 2\n", Diffuse{v3(0.5f, 0.5f, 0.5f), images.at("kd.png")}},
        {"Kd 0.5 0.5 0.5\nKe 4 2 1\nKs 1 1 1\n", Emissive{v3(4, 2, 1)}},  // classic keys only: a lamp
        {"Ks 0.9 0.8 0.7\nNs 98\nillum 3\n", Metal{v3(0.9f, 0.8f, 0.7f), std::sqrt(2.0f / 100.0f)}},
        {"Ni 1.25\nillum 4\nd 0.5\nPr 0.1\n", Glass{1.25f}},
        {"Kd 0.5 0.5 0.5\nKs 0.5 0.5 0.5\nNs 250\n", obj_pbr([&](Pbr& p) {
             p.base_color = v3(0.5f, 0.5f, 0.5f);
             p.roughness = phong(250.0f);  // about 0.3: a highlight on a plastic
         })},
        {"Kd 0.5 0.5 0.5\nKs 0.5 0.5 0.5\nNs 250\nNi 1.45\n", obj_pbr([&](Pbr& p) {
             p.base_color = v3(0.5f, 0.5f, 0.5f);
             p.roughness = phong(250.0f);
             p.ior = 1.45f;  // the highlight's Fresnel from Ni
         })},
        {"Kd 1 1 1\nPr 0.5\nNi 1\n", obj_pbr([](Pbr& p) {
             p.roughness = 0.5f;
             p.ior = 1.0f;  // given, though tinyobjloader reads a missing Ni as 1 too
         })},
        {"Kd 1 1 1\nPr 0\nPm 1\n", obj_pbr([](Pbr& p) {
             p.roughness = 0.0f;  // written out, unlike the default 0 it equals
             p.metallic = 1.0f;
         })},
        {"Kd 1 1 1\nPc 0.75\nPcr 0.25\n", obj_pbr([](Pbr& p) {
             p.clearcoat = 0.75f;  // the PBR extension's clear coat
             p.clearcoat_roughness = 0.25f;
         })},
        {"Kd 1 1 1\nmap_Pr r.png\nmap_Pm m.png\n", obj_pbr([&](Pbr& p) {
             p.metallic = 1.0f;  // the maps alone give the values
             // Roughness goes into green and metalness into blue, so the two grey images become
             // one: the first texel takes 0.2 from r.png and 0.6 from m.png.
             p.metallic_roughness_texture = texels({v3(0, 0.2f, 0.6f), v3(0, 0.8f, 0.4f)});
         })},
        {"Kd 1 1 1\nmap_Pr r.png\nPr 0.5\n", obj_pbr([&](Pbr& p) {
             p.roughness = 0.5f;
             // Without a metalness map blue is 1, which leaves the metallic factor, here 0, to
             // decide alone; Pr stays as a factor on the map.
             p.metallic_roughness_texture = texels({v3(0, 0.2f, 1), v3(0, 0.8f, 1)});
         })},
        {"Kd 1 1 1\nnorm -bm 0.5 n.png\n", obj_pbr([&](Pbr& p) {
             p.normal_texture = {images.at("n.png")};
             // The number after -bm scales the normal map and is not applied to the image.
             p.normal_scale = 0.5f;
         })},
        {"Kd 1 1 1\nmap_Bump n.png\n", obj_pbr([&](Pbr& p) { p.normal_texture = {images.at("n.png")}; })},
        {"Kd 1 1 1\nbump h.png\n", Diffuse{v3(1, 1, 1)}, height_warning},
        {"Kd 1 1 1\nd 0.5\n", obj_pbr([](Pbr& p) {
             // A value of d below 1 also has to switch the mode to blend, or the alpha would have
             // no effect.
             p.alpha = 0.5f;
             p.alpha_mode = AlphaMode::blend;
         })},
        {"Kd 1 1 1\nTr 0.25\n", obj_pbr([](Pbr& p) {
             // Tr is the opposite of d: 1 - 0.25 = 0.75.
             p.alpha = 0.75f;
             p.alpha_mode = AlphaMode::blend;
         })},
        {"Kd 1 1 1\nmap_Kd a.png\nmap_d a.png\n", obj_pbr([&](Pbr& p) {
             p.base_color_texture = {images.at("a.png")};  // its own alpha: the image itself
             p.alpha_mode = AlphaMode::blend;
         })},
        {"Kd 1 1 1\nmap_d g.png\n", obj_pbr([&](Pbr& p) {
             // There is no map_Kd here, so the coverage needs an image to live in: one with white
             // texels, which leave Kd unchanged, and the grey values as alpha.
             p.base_color_texture = texels(grey(1, 1), {0.3f, 0.9f});  // a grey image's value
             p.alpha_mode = AlphaMode::blend;
         })},
        {"Kd 1 1 1\nmap_Kd kd.png\nmap_d g.png\n", obj_pbr([&](Pbr& p) {
             // Colours come from kd.png and coverage from g.png, joined in a new image; neither
             // source image is changed.
             p.base_color_texture = texels(images.at("kd.png")->texels, {0.3f, 0.9f});
             p.alpha_mode = AlphaMode::blend;
         })},
        {"map_Ke e.png\n", obj_pbr([&](Pbr& p) {
             p.base_color = Vec3{};  // tinyobjloader's Kd
             // With no Ke written, the factor becomes 1; a factor of 0 would turn the map black.
             p.emission = v3(1, 1, 1);
             p.emissive_texture = {images.at("e.png")};
         })},
        {"Ke 2 2 2\nmap_Ke e.png\n", obj_pbr([&](Pbr& p) {
             p.base_color = Vec3{};
             // A Ke that is written is kept as the factor of the map.
             p.emission = v3(2, 2, 2);
             p.emissive_texture = {images.at("e.png")};
         })},
        {"Ks 0.9 0.8 0.7\nNs 98\nillum 3\nnorm n.png\n", obj_pbr([&](Pbr& p) {
             p.base_color = v3(0.9f, 0.8f, 0.7f);  // a metal by illum: Ks its colour
             p.metallic = 1.0f;
             // About 0.376: once the normal map makes this a Pbr, Ns goes through the double root
             // and not through the single root of the Metal row.
             p.roughness = phong(98.0f);
             p.normal_texture = {images.at("n.png")};
         })},
    };
    const std::string obj = "mtllib a.mtl\nusemtl m\nv 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nvt 1 0\nvt 0 1\nf 1/1 2/2 3/3\n";
    for (const auto& c : cases) {
        const ModelFileReader mtl = [&](const std::string&) { return std::optional<std::string>("newmtl m\n" + c.mtl); };
        const Model model = parse_model(obj, ModelFormat::obj, {}, "m", mtl, loader);
        ASSERT_EQ(model.objects.size(), 1u) << c.mtl;
        EXPECT_EQ(model.objects[0].material, c.expected) << c.mtl;
        // A row without a warning expects an empty list, so a needless remark fails as well.
        EXPECT_EQ(model.warnings, c.warning.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.warning})
            << c.mtl;
    }

    // Colours decode as colour, the rest as data.
    asked.clear();
    // Uses all six kinds of map in one material to see how each is requested.
    const ModelFileReader every = [](const std::string&) {
        return std::optional<std::string>("newmtl m\nmap_Kd kd.png\nmap_Ke e.png\nmap_Pr r.png\nmap_Pm m.png\nnorm n.png\nmap_d g.png\n");
    };
    parse_model(obj, ModelFormat::obj, {}, "m", every, loader);
    // The order is the loader's own and not the file's: map_d is written last but requested before
    // the normal map. The coding matters because a roughness or normal read as colour would be
    // bent by the sRGB curve.
    EXPECT_EQ(asked, (std::vector<std::pair<std::string, TexelCoding>>{{"kd.png", TexelCoding::colour},
                                                                      {"e.png", TexelCoding::colour},
                                                                      {"r.png", TexelCoding::data},
                                                                      {"m.png", TexelCoding::data},
                                                                      {"g.png", TexelCoding::data},
                                                                      {"n.png", TexelCoding::data}}));
}

// Maps of other sizes than the image they join are read at its texels'
// centres.
TEST(ModelFile, MtlMapsOfOtherSizesAreResampled) {
    // The colour image has four texels and the coverage two, so one has to be resampled to join
    // the other.
    const ModelTextureLoader loader = [](const std::string& name, Wraps, TexelCoding) {
        return name == "kd.png" ? row_image({v3(1, 0, 0), v3(0, 1, 0), v3(0, 0, 1), v3(1, 1, 1)})
                                : row_image({v3(0.25f, 0.25f, 0.25f), v3(0.75f, 0.75f, 0.75f)});
    };
    const ModelFileReader mtl = [](const std::string&) {
        return std::optional<std::string>("newmtl m\nmap_Kd kd.png\nmap_d d.png\n");
    };
    const Model model = parse_model("mtllib a.mtl\nusemtl m\nv 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nvt 1 0\nvt 0 1\nf 1/1 2/2 3/3\n",
                                    ModelFormat::obj, {}, "m", mtl, loader);
    // The reference stays valid because the model, which holds a share of the texture, lives to
    // the end of the test.
    const Texture& base = *std::get<Pbr>(model.objects.at(0).material).base_color_texture.image;
    // The result has the size of the colour image; the coverage is adapted to it.
    ASSERT_EQ(base.width, 4u);
    // At u 1/8 and 3/8, d.png blends its texels 3 : 1 (it repeats), at 5/8 and 7/8 1 : 3.
    const float expected[4] = {0.375f, 0.375f, 0.625f, 0.625f};
    ASSERT_EQ(base.alpha.size(), 4u);
    // Texel 0 has its centre at u = 1/8, which is 0.25 texels into d.png and so 0.25 before the
    // centre of its first texel. It takes 0.75 of 0.25 and, wrapping round, 0.25 of 0.75: together
    // 0.375.
    for (std::size_t i = 0; i < 4; ++i) EXPECT_NEAR(base.alpha[i], expected[i], 1e-6f) << i;
}

// The OBJ parser reads its text a slice at a time and ends at a stop, which
// is raised once it has returned.
TEST(ModelFile, AStoppedObjParseEndsInLoadStopped) {
    std::string obj;
    // Negative indices always mean the last three vertices, so the same four lines can be repeated
    // without numbering them. The 80000 lines make the text long enough to be read in several
    // slices.
    for (int i = 0; i < 20000; ++i) obj += "v 0 0 0\nv 1 0 0\nv 0 1 0\nf -3 -2 -1\n";
    // Already set before the parse begins, so the result does not depend on timing or on a second
    // thread.
    std::atomic<bool> stop{true};
    // Named so that it lives through the parse below; a temporary would be destroyed at the end of
    // its own statement.
    const StopLoadsWhen stopped(stop);
    // A stop has its own exception type, so a caller can tell it from a broken file.
    EXPECT_THROW(parse_model(obj, ModelFormat::obj, {}, "m.obj", {}, {}), LoadStopped);
}

// A circle of `corners` vertices and one face through them all, after
// `before` (lines that come first).
std::string polygon_obj(std::size_t corners, const std::string& before = "") {
    std::ostringstream obj;
    obj << before;
    for (std::size_t k = 0; k < corners; ++k) {
        // Spreads the corners evenly over a full turn. Corner `corners` would coincide with corner
        // 0, and the loop ends before it.
        const double a = 6.283185307179586 * static_cast<double>(k) / static_cast<double>(corners);
        obj << "v " << std::cos(a) << ' ' << std::sin(a) << " 0\n";
    }
    obj << "f";
    // OBJ counts vertices from 1, hence the different bounds from the loop above.
    for (std::size_t k = 1; k <= corners; ++k) obj << ' ' << k;
    obj << '\n';
    return obj.str();
}

// Faces up to the bound are split as before; larger ones are refused with
// the other line checks, before the quadratic split could start (a million
// corners would take hours), naming the line however the lines end.
TEST(ModelFile, LargeFacesAreSplitUpToTheBoundAndRefusedBeyond) {
    const Model largest = parse_model(polygon_obj(kMaxFaceCorners), ModelFormat::obj, {}, "m", {});
    ASSERT_EQ(largest.objects.size(), 1u);
    // A polygon of n corners splits into n - 2 triangles. The face has exactly as many corners as
    // allowed, so this also proves that the bound itself is accepted.
    EXPECT_EQ(mesh_of(largest.objects[0]).triangles.size(), kMaxFaceCorners - 2);

    const std::string bound = std::to_string(kMaxFaceCorners);
    // The line number is made up of the lines in front, one line for each vertex and the face
    // itself. "# two" and an empty line add 2, so the first row expects the bound + 1 + 2 + 1. In
    // the second, "\r\n" and the lone "\r" end one line each, which gives 2 + 1000000 + 1.
    const struct {
        std::string bytes;
        std::string message;
    } refused[] = {
        {polygon_obj(kMaxFaceCorners + 1, "# two\n\n"),
         "m: line " + std::to_string(kMaxFaceCorners + 4) + ": f: a face of " + std::to_string(kMaxFaceCorners + 1) +
             " corners; at most " + bound + " are split into triangles"},
        {polygon_obj(1000000, "o circle\r\n\r"),
         "m: line 1000003: f: a face of 1000000 corners; at most " + bound + " are split into triangles"},
    };
    for (const auto& r : refused) {
        EXPECT_EQ(error_of([&] { parse_model(r.bytes, ModelFormat::obj, {}, "m", {}); }), r.message);
    }
}

// A .glb of `json` and one binary chunk, each padded to 4 bytes.
std::string glb_of(std::string json, std::string bin) {
    // The two chunks are padded differently: spaces keep the JSON valid, and zero bytes fill up
    // the binary part. Both must be padded before the lengths below are taken.
    json.resize((json.size() + 3) / 4 * 4, ' ');
    bin.resize((bin.size() + 3) / 4 * 4, '\0');
    std::string out;
    const auto u32 = [&](std::size_t v) {
        // Writes the lowest byte first; the cast keeps the low 8 bits of the shifted value.
        for (int s = 0; s < 32; s += 8) out.push_back(static_cast<char>(v >> s));
    };
    out += "glTF";
    u32(2);
    // An empty `bin` leaves out the whole chunk, its 8 bytes of length and tag included, so a file
    // of JSON alone still states its true length.
    u32(12 + 8 + json.size() + (bin.empty() ? 0 : 8 + bin.size()));
    u32(json.size());
    out += "JSON" + json;
    if (!bin.empty()) u32(bin.size());
    // The tag's fourth byte is a NUL, kept by giving the length 4.
    if (!bin.empty()) out += std::string("BIN\0", 4) + bin;
    return out;
}

// One triangle, its corners in bytes 0 to 36 and their texture coordinates
// in 36 to 60, whose material's texture is image 0, stored in buffer view 1
// (`image_view`: its byteOffset and byteLength).
std::string textured_triangle_json(std::size_t buffer_length, const std::string& image_view) {
    // The image sits in view 1, between the positions in view 0 and the coordinates in view 2. A
    // test can move or stretch that view without touching the geometry, so an error can come from
    // the image alone. The buffer's length is passed in, as it depends on the size of the PNG.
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
    const float corners[15] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 1};
    // Copies the floats as raw bytes, 60 in all, so the image appended next begins at byte 60, the
    // offset that the views below name.
    std::string bin(reinterpret_cast<const char*>(corners), sizeof corners);
    const unsigned char rgb[3] = {255, 0, 0};
    int png_size = 0;
    unsigned char* png = stbi_write_png_to_mem(rgb, 3, 1, 1, 3, &png_size);
    // Must stop here if the encoder failed, since the bytes are read through this pointer on the
    // next line.
    ASSERT_NE(png, nullptr);
    bin.append(reinterpret_cast<const char*>(png), static_cast<std::size_t>(png_size));
    STBIW_FREE(png);
    const std::string png_view = "\"byteOffset\": 60, \"byteLength\": " + std::to_string(png_size);

    // The valid file comes first: it shows that the layout loads, so the refusals below are due to
    // the changed view. No loader is passed, so the image is decoded from the file's own bytes.
    const Model model = parse_model(glb_of(textured_triangle_json(bin.size(), png_view), bin), ModelFormat::glb, {}, "m", {});
    ASSERT_EQ(model.objects.size(), 1u);
    const auto* pbr = std::get_if<Pbr>(&model.objects[0].material);
    ASSERT_NE(pbr, nullptr);
    ASSERT_TRUE(pbr->base_color_texture);
    // Full red is exactly 1 and the other channels exactly 0, because the sRGB curve leaves both
    // ends in place; no tolerance is needed.
    EXPECT_EQ(pbr->base_color_texture.image->texels, std::vector<Vec3>{v3(1, 0, 0)});

    const std::string past = "m: material 0: image 0: buffer view 1 reaches past the end of its buffer";
    // Three ways past the end: one byte too long, a start beyond the buffer, and a length of
    // 4294967295. With the offset 40 that last sum is 39 when cut to 32 bits, which would look
    // like a view well inside the buffer, so the check must not wrap.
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
    // Puts `depth` arrays inside each other in the extras. The root object is a level too, so the
    // deepest array is at level depth + 1.
    const auto with_extras = [](std::size_t depth, const std::string& inside) {
        return R"({"asset": {"version": "2.0"}, "extras": )" + std::string(depth, '[') + inside + std::string(depth, ']') + "}";
    };
    const std::string too_deep = "m: its JSON nests deeper than 64 levels (at byte ";
    // The text before the brackets is 40 bytes long, so the 64th bracket is byte 104, counting
    // from 1; it opens level 65 and is the one reported. At 63 brackets the total is exactly 64
    // and the file loads. The last row has brackets and an escaped quote inside a string, which a
    // plain count of brackets would get wrong.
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
        // Runs the row once as plain text and once wrapped in a container. The byte in the message
        // is the same for both, as it counts from the start of the JSON and not of the file.
        for (const ModelFormat format : {ModelFormat::gltf, ModelFormat::glb}) {
            const std::string bytes = format == ModelFormat::glb ? glb_of(c.json, "") : c.json;
            const std::string message = error_of([&] { parse_model(bytes, format, {}, "m", {}); });
            if (c.message.empty()) {
                // Shows the first 80 characters of the JSON only, as a row can be tens of
                // thousands long.
                EXPECT_EQ(message, "(accepted)") << c.json.substr(0, 80);
            } else {
                EXPECT_EQ(message.substr(0, c.message.size()), c.message) << message;
            }
        }
    }
}

// The sample helmet: one metallic-roughness material with all four
// textures a path tracer draws, each decoded as what it holds, and no word
// about its occlusion texture; without tangents in the file, its normal map
// bends the normals in frames derived from the texture coordinates.
TEST(ModelFile, TheHelmetLoadsEveryTextureOnItsMaterial) {
    const std::string folder = "/work/shared/models/DamagedHelmet/";
    // The model is not part of the project's own test data, so the test is skipped where the file
    // is missing instead of failing.
    if (!std::filesystem::exists(folder + "DamagedHelmet.gltf")) GTEST_SKIP() << "no helmet at " << folder;
    const Model model = load_model(folder + "DamagedHelmet.gltf", {}, "helmet");
    EXPECT_EQ(model.warnings, std::vector<std::string>{});
    ASSERT_EQ(model.objects.size(), 1u);
    const auto& helmet = std::get<Pbr>(model.objects[0].material);
    // Decodes the image separately, giving an expected texture that did not pass through the model
    // loader.
    const auto file = [&](const char* name, TexelCoding coding) { return load_texture(folder + name, Wrap::repeat, name, FileSource::disk(), coding); };
    // Holds references to the material's textures, which is fine while `model` is alive. The
    // coding column is part of what is tested: an image decoded the wrong way would have other
    // texels.
    const struct {
        const MaterialTexture& texture;
        const char* file;
        TexelCoding coding;
    } textures[] = {
        {helmet.base_color_texture, "Default_albedo.jpg", TexelCoding::colour},
        {helmet.metallic_roughness_texture, "Default_metalRoughness.jpg", TexelCoding::data},
        {helmet.normal_texture, "Default_normal.jpg", TexelCoding::data},
        {helmet.emissive_texture, "Default_emissive.jpg", TexelCoding::colour},
    };
    for (const auto& t : textures) {
        // Checked before the image is dereferenced on the next line.
        ASSERT_TRUE(t.texture) << t.file;
        // The two textures were decoded independently, so this compares sizes and texels and not
        // addresses.
        EXPECT_EQ(*t.texture.image, file(t.file, t.coding)) << t.file;
        EXPECT_EQ(t.texture.uv_set, 0) << t.file;
    }
    EXPECT_EQ(helmet.emission, v3(1, 1, 1));
    EXPECT_EQ(helmet.metallic, 1.0f);

    const Mesh& mesh = mesh_of(model.objects[0]);
    // Makes sure that the case really is the one meant: normals are present and tangents are not,
    // so the frame for the normal map has to be worked out from the coordinates.
    EXPECT_TRUE(mesh.tangents.empty());
    ASSERT_FALSE(mesh.normals.empty());
    // At the centre of the first thousand triangles: always a unit normal
    // in front of the triangle, mostly another than the mesh's own.
    std::size_t bent = 0;
    const TriangleHit centre{1.0f, 0.25f, 0.375f, 0.375f};
    for (std::size_t i = 0; i < 1000; ++i) {
        const auto& [a, b, c] = mesh.triangles[i];
        // The smooth normal without the map, blended from the three corners, which serves as the
        // reference to measure the bending against.
        const Vec3 n = normalize((mesh.normals[a] * centre.wa + mesh.normals[b] * centre.wb) + mesh.normals[c] * centre.wc);
        const Vec3 s = pbr_surface(helmet, mesh, i, centre, n).shading_normal;
        EXPECT_NEAR(dot(s, s), 1.0f, 1e-5f) << i;
        // A normal map can tilt a normal behind the triangle's plane; the surface code must bring
        // it back, so this has to be strictly positive.
        EXPECT_GT(dot(s, mesh.triangle(i).normal()), 0.0f) << i;
        // A cosine of 0.9999 is an angle of about 0.8 degrees, well above rounding noise.
        if (dot(s, n) < 0.9999f) ++bent;
    }
    // More than half of the thousand must differ; a map that was loaded but not applied would
    // leave the count near zero.
    EXPECT_GT(bent, 500u);
}

// One triangle with every attribute a metallic-roughness material reads,
// in a buffer "b.bin" (`bin()`): POSITION 0, NORMAL 1, TEXCOORD_0 2, and
// TEXCOORD_1, TANGENT, COLOR_0 as `uv1`, `tangent`, `colour` give them.
struct AttributeFixture {
    // Starts at byte 96, after 36 bytes of positions, 36 of normals and 24 of coordinates. Its six
    // 16-bit values take 12 bytes and end where the tangents begin.
    std::string uv1 = R"({"bufferView": 0, "byteOffset": 96, "componentType": 5123, "normalized": true, "count": 3, "type": "VEC2"})";
    // Three tangents of four floats fill the 48 bytes from 108 to 156.
    std::string tangent = R"({"bufferView": 0, "byteOffset": 108, "componentType": 5126, "count": 3, "type": "VEC4"})";
    // Twelve single bytes fill 156 to 168, the end of the buffer, so any larger layout placed here
    // would run past it.
    std::string colour = R"({"bufferView": 0, "byteOffset": 156, "componentType": 5121, "normalized": true, "count": 3, "type": "VEC4"})";
    // Chosen so that the values differ from the defaults and from one another, which lets a
    // mixed-up field show. The base colour reads the second set of coordinates, and the emissive
    // texture asks for set 3, which is not supported, to exercise the fall back to set 0.
    std::string material = R"({"pbrMetallicRoughness": {"baseColorFactor": [0.5, 0.5, 0.5, 0.75], "metallicFactor": 0.25,
            "roughnessFactor": 0.5, "baseColorTexture": {"index": 0, "texCoord": 1},
            "metallicRoughnessTexture": {"index": 1}},
        "normalTexture": {"index": 2, "scale": 0.5}, "occlusionTexture": {"index": 1},
        "emissiveTexture": {"index": 0, "texCoord": 3}, "emissiveFactor": [1, 0.5, 0.25],
        "extensions": {"KHR_materials_emissive_strength": {"emissiveStrength": 2}},
        "alphaMode": "MASK", "alphaCutoff": 0.25, "doubleSided": true})";

    // Joins the strings above into one file at the time of the call, so a test has to change the
    // fields first. The three attribute strings become accessors 3, 4 and 5, the numbers that the
    // primitive and the error messages use.
    std::string json() const {
        return R"({"asset": {"version": "2.0"}, "extensionsUsed": ["KHR_materials_emissive_strength"],
            "scenes": [{"nodes": [0]}], "nodes": [{"mesh": 0}],
            "meshes": [{"primitives": [{"attributes": {"POSITION": 0, "NORMAL": 1, "TEXCOORD_0": 2, "TEXCOORD_1": 3,
                "TANGENT": 4, "COLOR_0": 5}, "material": 0}]}],
            "materials": [)" + material + R"(],
            "samplers": [{"wrapS": 33071, "wrapT": 33648}],
            "textures": [{"source": 0, "sampler": 0}, {"source": 1}, {"source": 2}],
            "images": [{"uri": "base.png"}, {"uri": "mr.png"}, {"uri": "n.png"}],
            "accessors": [{"bufferView": 0, "componentType": 5126, "count": 3, "type": "VEC3"},
                {"bufferView": 0, "byteOffset": 36, "componentType": 5126, "count": 3, "type": "VEC3"},
                {"bufferView": 0, "byteOffset": 72, "componentType": 5126, "count": 3, "type": "VEC2"},
                )" + uv1 + ", " + tangent + ", " + colour + R"(],
            "bufferViews": [{"buffer": 0, "byteLength": 168}],
            "buffers": [{"uri": "b.bin", "byteLength": 168}]})";
    }

    // Writes the attributes one after the other; their order and sizes must match the byte offsets
    // in the JSON, 168 bytes in total.
    static std::string bin() {
        std::string out(168, '\0');
        std::size_t at = 0;
        const auto put = [&](const void* p, std::size_t n) {
            std::memcpy(out.data() + at, p, n);
            at += n;
        };
        const float positions[9] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
        const float normals[9] = {0, 0, 1, 0, 0, 1, 0, 0, 1};
        const float uvs[6] = {0, 0, 1, 0, 0, 1};
        // As normalized values 65535 means 1.0, and 32768 and 16384 come out a little above a half
        // and a quarter.
        const std::uint16_t uvs1[6] = {0, 65535, 65535, 0, 32768, 16384};
        // The second tangent has length 2 to show that directions are normalised, and the third
        // has the opposite sign in its fourth number to show that the sign is kept for each
        // vertex.
        const float tangents[12] = {1, 0, 0, 1, 0, 2, 0, 1, 1, 0, 0, -1};
        // Blue 51 is 51 / 255 = 0.2. One alpha is 128, so the colours do carry transparency, which
        // is what the warning about COLOR_0 is for.
        const std::uint8_t colours[12] = {255, 0, 0, 255, 0, 255, 0, 128, 0, 0, 51, 255};
        put(positions, sizeof positions);
        put(normals, sizeof normals);
        put(uvs, sizeof uvs);
        put(uvs1, sizeof uvs1);
        put(tangents, sizeof tangents);
        put(colours, sizeof colours);
        return out;
    }

    Model parse(const ModelTransform& t, const ModelTextureLoader& textures = {}) const {
        const ModelFileReader buffer = [](const std::string& name) {
            std::optional<std::string> bytes;
            // Any name but the buffer's gives an empty optional, which stands for a file that
            // cannot be read.
            if (name == "b.bin") bytes = bin();
            return bytes;
        };
        return parse_model(json(), ModelFormat::gltf, t, "m", buffer, textures);
    }
};

TEST(ModelFile, GltfMaterialsReadEveryAttributeAndTexture) {
    std::vector<std::tuple<std::string, Wraps, TexelCoding>> asked;
    std::map<std::string, std::shared_ptr<const Texture>> given;
    const ModelTextureLoader textures = [&](const std::string& name, Wraps wrap, TexelCoding coding) {
        asked.emplace_back(name, wrap, coding);
        // The name alone is not enough for a key, as an image may be wanted both as colour and as
        // data. The reference points at the map's own slot, which is empty the first time, so the
        // next line fills it once and later requests get the same texture.
        auto& t = given[name + (coding == TexelCoding::data ? "#data" : "")];
        if (!t) t = std::make_shared<const Texture>(Texture{1, 1, {v3(0.5f, 0.5f, 1.0f)}, wrap});
        return t;
    };
    // Mirrors in x without moving, so the signs of the tangents can be checked below.
    const Model model = AttributeFixture{}.parse(translate_mirror_x(0.0f), textures);
    EXPECT_EQ(model.warnings, (std::vector<std::string>{
                                  "m: COLOR_0's alpha is ignored: vertex colours do not make a surface see-through",
                                  "m: material 0: emissiveTexture uses TEXCOORD_3 (only TEXCOORD_0 and TEXCOORD_1 are read); TEXCOORD_0 is used",
                              }));
    // base.png is requested twice, for the base colour and for the emission: the parser leaves
    // sharing to the loader. The sampler gives a different wrap for each axis. mr.png appears once
    // although the occlusion texture names it too, which shows that occlusion is not loaded.
    EXPECT_EQ(asked, (std::vector<std::tuple<std::string, Wraps, TexelCoding>>{
                         {"base.png", Wraps{Wrap::clamp, Wrap::mirror}, TexelCoding::colour},
                         {"mr.png", Wrap::repeat, TexelCoding::data},
                         {"n.png", Wrap::repeat, TexelCoding::data},
                         {"base.png", Wraps{Wrap::clamp, Wrap::mirror}, TexelCoding::colour},
                     }));
    ASSERT_EQ(model.objects.size(), 1u);
    const auto& m = std::get<Pbr>(model.objects[0].material);
    EXPECT_EQ(m.base_color, v3(0.5f, 0.5f, 0.5f));
    EXPECT_EQ(m.alpha, 0.75f);
    EXPECT_EQ(m.metallic, 0.25f);
    EXPECT_EQ(m.roughness, 0.5f);
    // The factor (1, 0.5, 0.25) times the strength 2.
    EXPECT_EQ(m.emission, v3(2.0f, 1.0f, 0.5f));
    EXPECT_EQ(m.normal_scale, 0.5f);
    EXPECT_EQ(m.alpha_mode, AlphaMode::mask);
    EXPECT_EQ(m.alpha_cutoff, 0.25f);
    EXPECT_TRUE(m.double_sided);
    // The 1 is the set of coordinates the material asked for. Comparing with the texture in
    // `given` ties the field to the image and to the way it was read.
    EXPECT_EQ(m.base_color_texture, (MaterialTexture{given["base.png"], 1}));
    EXPECT_EQ(m.metallic_roughness_texture, (MaterialTexture{given["mr.png#data"], 0}));
    EXPECT_EQ(m.normal_texture, (MaterialTexture{given["n.png#data"], 0}));
    // Set 3 was requested, and 0 is what the warning above promises instead.
    EXPECT_EQ(m.emissive_texture, (MaterialTexture{given["base.png"], 0}));

    // Mirrored in x: tangents' x turns over with the positions', and so
    // does the bitangent's side.
    const Mesh& mesh = mesh_of(model.objects[0]);
    // v is turned over as in the first set: 0 becomes 1 and 65535 becomes 0. The third vertex has
    // 32768 / 65535 for u and 1 - 16384 / 65535 for v.
    EXPECT_EQ(mesh.uvs1, (std::vector<std::array<float, 2>>{{0.0f, 0.0f}, {1.0f, 1.0f}, {32768.0f / 65535.0f, 1.0f - 16384.0f / 65535.0f}}));
    // The mirror turns (1, 0, 0) into (-1, 0, 0) and flips the fourth number of all three; (0, 2,
    // 0) is shortened to length 1 and has no x to turn.
    EXPECT_EQ(mesh.tangents, (std::vector<std::array<float, 4>>{{-1, 0, 0, -1}, {0, 1, 0, -1}, {-1, 0, 0, 1}}));
    EXPECT_EQ(mesh.colors, (std::vector<Vec3>{v3(1, 0, 0), v3(0, 1, 0), v3(0, 0, 0.2f)}));

    // A second primitive of the same material without colours is white;
    // without tangents or a second set, the mesh keeps none of them.
    AttributeFixture plain;
    std::string json = plain.json();
    const std::string attributes = R"("COLOR_0": 5}, "material": 0})";
    // Adds a second primitive behind the first by editing the text. The piece searched for must
    // match json() letter for letter: if it is not found, replace throws and the test fails.
    json.replace(json.find(attributes), attributes.size(),
                 attributes + R"(, {"attributes": {"POSITION": 0, "TEXCOORD_0": 2}, "material": 0})");
    const ModelFileReader buffer = [](const std::string&) {
        std::optional<std::string> bytes;
        bytes = AttributeFixture::bin();
        return bytes;
    };
    const Model two = parse_model(json, ModelFormat::gltf, {}, "m", buffer, textures);
    const Mesh& merged = mesh_of(two.objects.at(0));
    // Vertex colours multiply the base colour, so white is the value that changes nothing for the
    // three vertices that have none.
    EXPECT_EQ(merged.colors, (std::vector<Vec3>{v3(1, 0, 0), v3(0, 1, 0), v3(0, 0, 0.2f), v3(1, 1, 1), v3(1, 1, 1), v3(1, 1, 1)}));
    // Unlike colours, a missing tangent or coordinate has no neutral value to fill in, so the
    // merged mesh drops the array for all its vertices.
    EXPECT_TRUE(merged.tangents.empty());
    EXPECT_TRUE(merged.uvs1.empty());
    // The base colour texture reads the second set of coordinates, which the merged mesh no longer
    // has, so the material loses it and keeps its factors.
    EXPECT_FALSE(std::get<Pbr>(two.objects[0].material).base_color_texture) << "its coordinates are gone";
    EXPECT_NE(std::find(two.warnings.begin(), two.warnings.end(),
                        "m: material 0: its textures need TEXCOORD_1, which the triangles lack; its factors are used"),
              two.warnings.end()) << ::testing::PrintToString(two.warnings);
}

// KHR_texture_transform on each texture of its own, its texCoord in place
// of the reference's; a texture without one reads its coordinates as they
// are. A file that requires the extension loads.
TEST(ModelFile, GltfTextureTransformsAreReadPerTexture) {
    const ModelTextureLoader textures = [](const std::string&, Wraps wrap, TexelCoding) {
        return std::make_shared<const Texture>(Texture{1, 1, {v3(0.5f, 0.5f, 1.0f)}, wrap});
    };
    AttributeFixture f;
    // Covers a complete transform with its own texCoord, one that changes nothing but texCoord
    // from 1 back to 0, one with an offset alone, and a texture without any transform.
    f.material = R"({"pbrMetallicRoughness": {"baseColorTexture": {"index": 0, "extensions": {"KHR_texture_transform":
            {"offset": [0.5, 0.25], "rotation": 0.5, "scale": [2, 3], "texCoord": 1}}},
            "metallicRoughnessTexture": {"index": 1, "texCoord": 1, "extensions": {"KHR_texture_transform": {"texCoord": 0}}}},
        "normalTexture": {"index": 2, "extensions": {"KHR_texture_transform": {"offset": [0.5, 0.25]}}},
        "emissiveTexture": {"index": 0}, "emissiveFactor": [1, 1, 1]})";
    std::string json = f.json();
    const std::string used = R"("extensionsUsed": ["KHR_materials_emissive_strength"])";
    // Also lists the extension as required, which for one that is not supported means a refusal,
    // as with required-extension.gltf.
    json.replace(json.find(used), used.size(),
                 R"("extensionsUsed": ["KHR_texture_transform"], "extensionsRequired": ["KHR_texture_transform"])");
    const ModelFileReader buffer = [](const std::string&) { return std::optional<std::string>(AttributeFixture::bin()); };
    const Model model = parse_model(json, ModelFormat::gltf, {}, "m", buffer, textures);
    // Only the fixture's usual remark on vertex alpha remains, so the transforms are read without
    // complaint.
    EXPECT_EQ(model.warnings,
              std::vector<std::string>{"m: COLOR_0's alpha is ignored: vertex colours do not make a surface see-through"});
    const auto& m = std::get<Pbr>(model.objects.at(0).material);
    // The reference has no texCoord of its own, so the 1 can come only from the transform.
    EXPECT_EQ(m.base_color_texture.uv_set, 1);
    EXPECT_EQ(m.base_color_texture.uv_transform, texture_transform({0.5f, 0.25f}, 0.5f, {2.0f, 3.0f}));
    EXPECT_EQ(m.metallic_roughness_texture.uv_set, 0);
    // A transform holding nothing but a texCoord leaves the matrix equal to the default one.
    EXPECT_EQ(m.metallic_roughness_texture.uv_transform, MaterialTexture{}.uv_transform);
    // v is glTF's from the image's top, 1 - v here: its offset turns over.
    EXPECT_EQ(m.normal_texture.uv_transform, (std::array<float, 6>{1.0f, 0.0f, 0.5f, 0.0f, 1.0f, -0.25f}));
    EXPECT_EQ(m.emissive_texture.uv_transform, MaterialTexture{}.uv_transform);
}

// Each new attribute goes through the accessor checks the others do, and
// the material's values are held to glTF's ranges; messages name them.
TEST(ModelFile, BadAttributesAndMaterialValuesAreRefusedByName) {
    // Hands a fresh fixture to a function that changes one part of it, so each row has a single
    // fault and the message must be about that one.
    const auto with = [](auto change) {
        AttributeFixture f;
        change(f);
        return f;
    };
    // The offsets show the arithmetic: tangents moved to 140 need 48 bytes and would end at 188,
    // past the 168 of the view. A component type is refused when the attribute does not permit it,
    // and a count of 2 fails against the three positions.
    const struct {
        AttributeFixture fixture;
        std::string message;
    } cases[] = {
        {with([](AttributeFixture& f) { f.tangent = R"({"bufferView": 0, "byteOffset": 108, "componentType": 5126, "count": 3, "type": "VEC3"})"; }),
         "m: mesh 0 primitive 0 TANGENT (accessor 4) has the wrong type"},
        {with([](AttributeFixture& f) { f.tangent = R"({"bufferView": 0, "byteOffset": 108, "componentType": 5123, "normalized": true, "count": 3, "type": "VEC4"})"; }),
         "m: mesh 0 primitive 0 TANGENT (accessor 4) must be floats or normalized signed bytes or shorts"},
        {with([](AttributeFixture& f) { f.tangent = R"({"bufferView": 0, "byteOffset": 140, "componentType": 5126, "count": 3, "type": "VEC4"})"; }),
         "m: mesh 0 primitive 0 TANGENT (accessor 4) reaches past the end of buffer view 0"},
        {with([](AttributeFixture& f) { f.colour = R"({"bufferView": 0, "byteOffset": 156, "componentType": 5121, "count": 3, "type": "VEC4"})"; }),
         "m: mesh 0 primitive 0 COLOR_0 (accessor 5) must be floats or normalized unsigned integers"},
        {with([](AttributeFixture& f) { f.colour = R"({"bufferView": 0, "byteOffset": 156, "componentType": 5121, "normalized": true, "count": 3, "type": "VEC2"})"; }),
         "m: mesh 0 primitive 0 COLOR_0 (accessor 5) has the wrong type"},
        {with([](AttributeFixture& f) { f.uv1 = R"({"bufferView": 0, "byteOffset": 96, "componentType": 5123, "normalized": true, "count": 2, "type": "VEC2"})"; }),
         "m: mesh 0 primitive 0: TEXCOORD_1 and POSITION differ in count"},
        {with([](AttributeFixture& f) { f.uv1 = R"({"bufferView": 0, "byteOffset": 96, "componentType": 5125, "count": 3, "type": "VEC2"})"; }),
         "m: TEXCOORD_1 (accessor 3) must be floats or bytes or shorts"},
        {with([](AttributeFixture& f) { f.material = R"({"pbrMetallicRoughness": {"metallicFactor": 1.5}})"; }),
         "m: material 0: metallicFactor must be numbers from 0 to 1"},
        {with([](AttributeFixture& f) { f.material = R"({"pbrMetallicRoughness": {"baseColorFactor": [1, 1, 2, 1]}})"; }),
         "m: material 0: baseColorFactor must be numbers from 0 to 1"},
        {with([](AttributeFixture& f) { f.material = R"({"alphaMode": "MASK", "alphaCutoff": -0.5})"; }),
         "m: material 0: alphaCutoff must be numbers from 0 to 1"},
    };
    for (const auto& c : cases) EXPECT_EQ(error_of([&] { c.fixture.parse({}); }), c.message);

    // A texture transform's values, on whichever texture holds it.
    const auto transform = [](const char* texture, const char* values) {
        AttributeFixture f;
        f.material = std::string(R"({)") + texture + R"(: {"index": 0, "extensions": {"KHR_texture_transform": )" + values + "}}}";
        return f;
    };
    // In the overflow row each number fits in a float, but a quarter turn brings the scale of 3e38
    // onto the axis of the 3e38 offset, and their sum does not fit. 1e39 is refused earlier, as it
    // is already beyond a float by itself.
    const struct {
        AttributeFixture fixture;
        std::string message;
    } transforms[] = {
        {transform(R"("normalTexture")", R"({"offset": [1]})"),
         "m: material 0: normalTexture's KHR_texture_transform: offset must be 2 finite numbers"},
        {transform(R"("emissiveTexture")", R"({"scale": [1, "a"]})"),
         "m: material 0: emissiveTexture's KHR_texture_transform: scale must be 2 finite numbers"},
        {transform(R"("normalTexture")", R"({"scale": [1e39, 1]})"),
         "m: material 0: normalTexture's KHR_texture_transform: scale must be 2 finite numbers"},
        {transform(R"("normalTexture")", R"({"rotation": "90deg"})"),
         "m: material 0: normalTexture's KHR_texture_transform: rotation must be a finite number of radians"},
        {transform(R"("normalTexture")", R"({"texCoord": -1})"),
         "m: material 0: normalTexture's KHR_texture_transform: texCoord must be a whole number, not negative"},
        {transform(R"("normalTexture")", R"({"offset": [3e38, 0], "rotation": 1.5707964, "scale": [1, 3e38]})"),
         "m: material 0: normalTexture's KHR_texture_transform: offset and scale overflow together"},
        {transform(R"("normalTexture")", R"({"texCoord": 0.5})"),
         "m: material 0: normalTexture's KHR_texture_transform: texCoord must be a whole number, not negative"},
    };
    for (const auto& c : transforms) EXPECT_EQ(error_of([&] { c.fixture.parse({}); }), c.message);
}

// The fixture's one material with `extensions`, its textures 1x1 images
// kept by name (and "#data" when read as data), so that a test can tell
// which image each texture is and how it was read.
struct ExtensionMaterials {
    // Textures by image name, kept between calls, so that materials parsed one after the other can
    // be compared with the same pointers.
    std::map<std::string, std::shared_ptr<const Texture>> given;
    // The function holds a pointer to this object, so a copy of the struct would go on filling the
    // map of the original; the tests use it in place.
    ModelTextureLoader textures = [this](const std::string& name, Wraps wrap, TexelCoding coding) {
        auto& t = given[name + (coding == TexelCoding::data ? "#data" : "")];
        if (!t) t = std::make_shared<const Texture>(Texture{1, 1, {v3(0.5f, 0.5f, 1.0f)}, wrap});
        return t;
    };
    Pbr material_of(const std::string& extensions) {
        AttributeFixture f;
        f.material = R"({"extensions": )" + extensions + "}";
        const Model model = f.parse({}, textures);
        // One warning belongs to the fixture. A second would mean that the extension under test
        // caused a remark, so this checks silence for every caller.
        EXPECT_EQ(model.warnings.size(), 1u) << "the fixture's own, on COLOR_0: " << ::testing::PrintToString(model.warnings);
        // Returns a copy, since the model ends with this function.
        return std::get<Pbr>(model.objects.at(0).material);
    }
    // The message the fixture is refused with when its material has `extensions`.
    std::string error_with(const char* extensions) {
        // Uses the same loader as material_of, so a refusal comes from the values of the material
        // and not from an image that cannot be read.
        AttributeFixture f;
        f.material = std::string(R"({"extensions": )") + extensions + "}";
        return error_of([&] { f.parse({}, textures); });
    }
    // A row of the refusal tables that the extension tests share; the pointers refer to string
    // literals, which last for the whole program.
    struct Refusal {
        const char* extensions;
        const char* message;
    };
};

// KHR_materials_ior and KHR_materials_specular on the core material: the
// values as given, their textures (the weight's read as data, for its
// alpha; the colour's as colour), and glTF's ranges held by name.
TEST(ModelFile, GltfIorAndSpecularShapeTheDielectricLayer) {
    ExtensionMaterials materials;
    auto& given = materials.given;
    const auto material_of = [&](const std::string& extensions) { return materials.material_of(extensions); };
    // A material without extensions gives the defaults, so the changes checked later are known to
    // come from the extensions.
    const Pbr plain = material_of("{}");
    EXPECT_EQ(plain.ior, 1.5f);
    EXPECT_EQ(plain.specular, 1.0f);
    EXPECT_EQ(plain.specular_color, v3(1, 1, 1));

    // A colour factor of 2 is allowed here: this factor has no upper limit, only a ban on negative
    // values, as the refusals below show.
    const Pbr layered = material_of(R"({"KHR_materials_ior": {"ior": 1.25},
        "KHR_materials_specular": {"specularFactor": 0.5, "specularColorFactor": [2, 0.5, 0],
            "specularTexture": {"index": 1}, "specularColorTexture": {"index": 0, "texCoord": 1}}})");
    EXPECT_EQ(layered.ior, 1.25f);
    EXPECT_EQ(layered.specular, 0.5f);
    EXPECT_EQ(layered.specular_color, v3(2.0f, 0.5f, 0.0f));
    // The "#data" key proves that the weight was read without the sRGB curve, while the colour
    // texture on the next line is found under the plain name.
    EXPECT_EQ(layered.specular_texture, (MaterialTexture{given["mr.png#data"], 0}));
    EXPECT_EQ(layered.specular_color_texture, (MaterialTexture{given["base.png"], 1}));
    // Zero is a special value and must be let through, though negative numbers are refused.
    EXPECT_EQ(material_of(R"({"KHR_materials_ior": {"ior": 0}})").ior, 0.0f) << "glTF's F0 of the colour alone";
    // The reference gives no texCoord and the transform gives 1, so the set checked below has to
    // come from the transform.
    const Pbr moved = material_of(R"({"KHR_materials_specular": {"specularTexture": {"index": 1,
        "extensions": {"KHR_texture_transform": {"offset": [0.5, 0], "texCoord": 1}}}}})");
    EXPECT_EQ(moved.specular_texture.uv_transform, texture_transform({0.5f, 0.0f}, 0.0f, {1.0f, 1.0f}));
    EXPECT_EQ(moved.specular_texture.uv_set, 1) << "the transform's texCoord";

    // Covers values out of range, a list of the wrong length, a texture without an index, and
    // index 9 where the fixture has three textures.
    const ExtensionMaterials::Refusal refused[] = {
        {R"({"KHR_materials_specular": {"specularFactor": 1.5}})",
         "m: material 0: KHR_materials_specular's specularFactor must be a number from 0 to 1"},
        {R"({"KHR_materials_specular": {"specularColorFactor": [1, -1, 1]}})",
         "m: material 0: KHR_materials_specular's specularColorFactor must be 3 finite numbers, none negative"},
        {R"({"KHR_materials_specular": {"specularColorFactor": [1, 1]}})",
         "m: material 0: KHR_materials_specular's specularColorFactor must be 3 finite numbers, none negative"},
        {R"({"KHR_materials_specular": {"specularTexture": {"texCoord": 0}}})",
         "m: material 0: KHR_materials_specular's specularTexture must have an index"},
        {R"({"KHR_materials_specular": {"specularColorTexture": {"index": 9}}})", "m: material 0: texture 9 does not exist"},
        {R"({"KHR_materials_ior": {"ior": -1}})", "m: material 0: ior must be a finite number, not negative"},
    };
    for (const auto& c : refused) EXPECT_EQ(materials.error_with(c.extensions), c.message) << c.extensions;
}

// KHR_materials_transmission and KHR_materials_volume on the core material:
// the values as given, the transmission texture read as data, a missing
// attenuation distance infinite, and glTF's ranges held by name.
TEST(ModelFile, GltfTransmissionAndVolumeMakeADielectricBase) {
    ExtensionMaterials materials;
    auto& given = materials.given;
    // Returns the whole model instead of the material, because one case here expects a second
    // warning, which material_of would count as a failure.
    const auto parsed = [&](const std::string& extensions) {
        AttributeFixture f;
        f.material = R"({"extensions": )" + extensions + "}";
        return f.parse({}, materials.textures);
    };
    const Pbr plain = std::get<Pbr>(parsed("{}").objects.at(0).material);
    EXPECT_EQ(plain.transmission, 0.0f);
    EXPECT_EQ(plain.thickness, 0.0f);
    EXPECT_EQ(plain.attenuation_color, v3(1, 1, 1));
    // Infinity means that light is not absorbed however far it travels, so a material without the
    // extension stays clear.
    EXPECT_EQ(plain.attenuation_distance, std::numeric_limits<float>::infinity());

    const Model solid = parsed(R"({"KHR_materials_transmission": {"transmissionFactor": 0.75,
            "transmissionTexture": {"index": 1, "texCoord": 1}},
        "KHR_materials_volume": {"thicknessFactor": 0.5, "attenuationColor": [0.5, 0.25, 1],
            "attenuationDistance": 2}})");
    // Both extensions are drawn, so nothing is added to the fixture's own warning.
    EXPECT_EQ(solid.warnings.size(), 1u) << "the fixture's own, on COLOR_0: " << ::testing::PrintToString(solid.warnings);
    const Pbr m = std::get<Pbr>(solid.objects.at(0).material);
    EXPECT_EQ(m.transmission, 0.75f);
    EXPECT_EQ(m.transmission_texture, (MaterialTexture{given["mr.png#data"], 1}));
    EXPECT_EQ(m.thickness, 0.5f);
    EXPECT_EQ(m.attenuation_color, v3(0.5f, 0.25f, 1.0f));
    EXPECT_EQ(m.attenuation_distance, 2.0f);

    const Model thick = parsed(R"({"KHR_materials_volume": {"thicknessFactor": 1, "thicknessTexture": {"index": 0}}})");
    // The warning from the material comes after the fixture's own, hence back(). The factor is
    // still used; just the texture is left out.
    EXPECT_EQ(thick.warnings.back(), "m: material 0: KHR_materials_volume's thicknessTexture is not read: a path "
                                     "tracer follows the mesh's own depth");

    // A distance of 0 is refused, although leaving the distance out is fine and means infinity.
    // Thickness has no upper limit, while the attenuation colour must stay within 0 to 1.
    const ExtensionMaterials::Refusal refused[] = {
        {R"({"KHR_materials_transmission": {"transmissionFactor": 1.5}})",
         "m: material 0: KHR_materials_transmission's transmissionFactor must be a number from 0 to 1"},
        {R"({"KHR_materials_transmission": {"transmissionTexture": {"texCoord": 0}}})",
         "m: material 0: KHR_materials_transmission's transmissionTexture must have an index"},
        {R"({"KHR_materials_volume": {"thicknessFactor": -1}})",
         "m: material 0: KHR_materials_volume's thicknessFactor must be a finite number, not negative"},
        {R"({"KHR_materials_volume": {"attenuationDistance": 0}})",
         "m: material 0: KHR_materials_volume's attenuationDistance must be a number above 0"},
        {R"({"KHR_materials_volume": {"attenuationColor": [1, 2, 1]}})",
         "m: material 0: KHR_materials_volume's attenuationColor must be 3 numbers from 0 to 1"},
        {R"({"KHR_materials_volume": {"attenuationColor": [1, 1]}})",
         "m: material 0: KHR_materials_volume's attenuationColor must be 3 numbers from 0 to 1"},
    };
    for (const auto& c : refused) EXPECT_EQ(materials.error_with(c.extensions), c.message) << c.extensions;
}

// KHR_materials_clearcoat and KHR_materials_sheen: factors and textures
// as given (the coat's and the sheen roughness's read as data, the sheen
// colour's as colour), the coat normal map's scale, glTF's defaults and
// ranges held by name.
TEST(ModelFile, GltfClearcoatAndSheenLayerTheMaterial) {
    ExtensionMaterials materials;
    auto& given = materials.given;
    const auto material_of = [&](const std::string& extensions) { return materials.material_of(extensions); };
    // Both extensions are present but empty, which must give the same material as no extension at
    // all.
    const Pbr plain = material_of(R"({"KHR_materials_clearcoat": {}, "KHR_materials_sheen": {}})");
    EXPECT_EQ(plain, material_of("{}")) << "glTF's defaults: no coat, a black sheen";
    // The two tests decide whether the layers are evaluated, so they have to be false for the
    // default values and not just for absent extensions.
    EXPECT_FALSE(plain.coated() || plain.sheened());

    // One image serves as coat, coat roughness, coat normal and sheen roughness. The fields can
    // then be told apart by their factors and by the coordinate set, which is 1 for the coat
    // roughness.
    const Pbr layered = material_of(R"({"KHR_materials_clearcoat": {"clearcoatFactor": 0.75,
            "clearcoatRoughnessFactor": 0.25, "clearcoatTexture": {"index": 1},
            "clearcoatRoughnessTexture": {"index": 1, "texCoord": 1},
            "clearcoatNormalTexture": {"index": 1, "scale": 0.5}},
        "KHR_materials_sheen": {"sheenColorFactor": [1, 0.5, 0], "sheenRoughnessFactor": 0.5,
            "sheenColorTexture": {"index": 0}, "sheenRoughnessTexture": {"index": 1}}})");
    EXPECT_EQ(layered.clearcoat, 0.75f);
    EXPECT_EQ(layered.clearcoat_roughness, 0.25f);
    EXPECT_EQ(layered.clearcoat_texture, (MaterialTexture{given["mr.png#data"], 0}));
    EXPECT_EQ(layered.clearcoat_roughness_texture, (MaterialTexture{given["mr.png#data"], 1}));
    EXPECT_EQ(layered.clearcoat_normal_texture, (MaterialTexture{given["mr.png#data"], 0}));
    // The scale is written inside the reference to the normal texture but is kept as a field of
    // the material.
    EXPECT_EQ(layered.clearcoat_normal_scale, 0.5f);
    EXPECT_EQ(layered.sheen_color, v3(1.0f, 0.5f, 0.0f));
    EXPECT_EQ(layered.sheen_roughness, 0.5f);
    // Found without "#data": the sheen colour is a colour and goes through the sRGB curve, unlike
    // the sheen roughness on the next line.
    EXPECT_EQ(layered.sheen_color_texture, (MaterialTexture{given["base.png"], 0}));
    EXPECT_EQ(layered.sheen_roughness_texture, (MaterialTexture{given["mr.png#data"], 0}));

    // The sheen colour goes through two checks with their own messages: a 2 breaks the upper
    // limit, and a -1 is refused as negative before that limit is considered.
    const ExtensionMaterials::Refusal refused[] = {
        {R"({"KHR_materials_clearcoat": {"clearcoatFactor": 2}})",
         "m: material 0: KHR_materials_clearcoat's clearcoatFactor must be a number from 0 to 1"},
        {R"({"KHR_materials_clearcoat": {"clearcoatRoughnessFactor": "smooth"}})",
         "m: material 0: KHR_materials_clearcoat's clearcoatRoughnessFactor must be a number from 0 to 1"},
        {R"({"KHR_materials_clearcoat": {"clearcoatNormalTexture": {"index": 1, "scale": "x"}}})",
         "m: material 0: KHR_materials_clearcoat's clearcoatNormalTexture's scale must be a finite number"},
        {R"({"KHR_materials_clearcoat": {"clearcoatTexture": {"texCoord": 0}}})",
         "m: material 0: KHR_materials_clearcoat's clearcoatTexture must have an index"},
        {R"({"KHR_materials_sheen": {"sheenColorFactor": [1, 2, 0]}})",
         "m: material 0: KHR_materials_sheen's sheenColorFactor must be 3 numbers from 0 to 1"},
        {R"({"KHR_materials_sheen": {"sheenColorFactor": [1, -1, 0]}})",
         "m: material 0: KHR_materials_sheen's sheenColorFactor must be 3 finite numbers, none negative"},
        {R"({"KHR_materials_sheen": {"sheenRoughnessFactor": -0.5}})",
         "m: material 0: KHR_materials_sheen's sheenRoughnessFactor must be a number from 0 to 1"},
        {R"({"KHR_materials_sheen": {"sheenColorTexture": {"index": 9}}})", "m: material 0: texture 9 does not exist"},
    };
    for (const auto& c : refused) EXPECT_EQ(materials.error_with(c.extensions), c.message) << c.extensions;
}

// A glTF whose node 1 (a child of node 0) holds light `light` of `lights`.
std::string lamp_gltf(const std::string& lights, const std::string& child, int light = 0) {
    // `child` is pasted in front of another member, so it must be empty or end with a comma. The
    // lamp sits on a child of a moved node, so its position depends on the whole chain.
    return R"({"asset": {"version": "2.0"}, "extensionsUsed": ["KHR_lights_punctual"],
        "extensions": {"KHR_lights_punctual": {"lights": [)" + lights + R"(]}},
        "scenes": [{"nodes": [0]}], "nodes": [{"translation": [1, 2, 3], "children": [1]},
        {)" + child + R"("extensions": {"KHR_lights_punctual": {"light": )" + std::to_string(light) + "}}}]}";
}

TEST(ModelFile, GltfLampsArePlacedByTheirNodesInEmissionUnits) {
    // Intensities in the file are divided by 683: 683 becomes 1, and 6830 becomes 10.
    const float k = 1.0f / 683.0f;
    const std::string quarter_turn_x = R"("rotation": [0.70710678, 0, 0, 0.70710678], )";  // -Z turns to +Y
    // In the first row the point lamp is at (1, 2, 3) plus (0, 0, -1), and its colour multiplies
    // the intensity. The rotated rows check the direction, and the empty "spot" the default
    // angles, which also remain on lamps that have no cone.
    const struct {
        std::string light;
        std::string node;
        PunctualLight expected;
    } cases[] = {
        {R"({"type": "point", "color": [1, 0.5, 0.25], "intensity": 683})", R"("translation": [0, 0, -1], )",
         {PunctualLight::Type::point, v3(1, 2, 2), v3(0, 0, -1), v3(1, 0.5f, 0.25f), 0.0f, 0.7853982f, 0.0f}},
        {R"({"type": "spot", "intensity": 2, "spot": {"innerConeAngle": 0.1, "outerConeAngle": 0.5}})", quarter_turn_x,
         {PunctualLight::Type::spot, v3(1, 2, 3), v3(0, 1, 0), v3(2 * k, 2 * k, 2 * k), 0.1f, 0.5f, 0.0f}},
        {R"({"type": "spot", "spot": {}})", "",  // glTF's defaults: intensity 1, cone 0 to pi/4
         {PunctualLight::Type::spot, v3(1, 2, 3), v3(0, 0, -1), v3(k, k, k), 0.0f, 0.7853982f, 0.0f}},
        {R"({"type": "directional", "intensity": 6830, "color": [0, 1, 0]})", quarter_turn_x,
         {PunctualLight::Type::sun, v3(1, 2, 3), v3(0, 1, 0), v3(0, 10, 0), 0.0f, 0.7853982f, 0.0f}},
    };
    for (const auto& c : cases) {
        // Names the row in every failure below, including those inside expect_near, which does not
        // know which lamp it is looking at.
        SCOPED_TRACE(c.light);
        const Model model = parse_model(lamp_gltf(c.light, c.node), ModelFormat::gltf, {}, "l.gltf", {});
        ASSERT_EQ(model.lights.size(), 1u);
        const PunctualLight& l = model.lights[0];
        EXPECT_EQ(l.type, c.expected.type);
        expect_near(l.position, c.expected.position, "position");
        expect_near(l.direction, c.expected.direction, "direction");
        expect_near(l.intensity, c.expected.intensity, "intensity");
        // Angles are copied and not computed, so they are compared exactly, unlike the vectors
        // above.
        EXPECT_EQ(l.inner_angle, c.expected.inner_angle);
        EXPECT_EQ(l.outer_angle, c.expected.outer_angle);
        // A file with lamps alone still says that it holds no triangles; the lamp is kept
        // regardless.
        EXPECT_EQ(model.warnings, std::vector<std::string>{"l.gltf: holds no triangles; nothing of it is drawn"});
    }
    // The caller's transform places lamps as it places meshes.
    const Model moved = parse_model(lamp_gltf(R"({"type": "point"})", ""), ModelFormat::gltf, translate_mirror_x(5.0f),
                                    "l.gltf", {});
    ASSERT_EQ(moved.lights.size(), 1u);
    // The mirror sends x = 1 to 5 - 1 = 4 and leaves y and z as they were.
    expect_near(moved.lights[0].position, v3(4, 2, 3), "moved");
}

TEST(ModelFile, GltfLampsThatCannotShineAreRefusedOrSaidSo) {
    // The limits are tested closely: the inner angle may not equal the outer one, and an outer
    // angle of 2 radians is above pi/2, about 1.571. A scale of 0 along z shrinks the lamp's axis
    // to nothing, so no direction is left to normalise.
    const struct {
        std::string light;
        std::string node;
        int index;
        std::string message;  // the error, or the warning after which the lamp is left out or kept
    } cases[] = {
        {R"({"type": "point"})", "", 3, "l.gltf: node 1: light 3 does not exist"},
        {R"({"type": "point", "intensity": -1})", "", 0,
         "l.gltf: light 0: color times intensity must have every component from 0 to 1e+20"},
        {R"({"type": "point", "color": [1, 1]})", "", 0, "l.gltf: light 0: color must have 3 components"},
        {R"({"type": "spot", "spot": {"innerConeAngle": 0.5, "outerConeAngle": 0.5}})", "", 0,
         "l.gltf: light 0: spot.innerConeAngle must be from 0 up to, not including, the outer angle"},
        {R"({"type": "spot", "spot": {"outerConeAngle": 2}})", "", 0,
         "l.gltf: light 0: spot.outerConeAngle must be above 0 and at most pi/2 radians (90 degrees)"},
        {R"({"type": "spot", "spot": {}})", R"("scale": [1, 1, 0], )", 0,
         "l.gltf: light 0: node's -Z axis (its direction) must be a unit vector"},
        {R"({"type": "area"})", "", 0,
         "l.gltf: light 0: type \"area\" is not point, spot or directional; it gives no light"},
        {R"({"type": "point", "range": 5})", "", 0,
         "l.gltf: light 0: range is ignored: light falls off with the square of the distance, never cut off"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.light);
        // One loop serves both outcomes. A row that is refused ends in the catch below; a row that
        // loads has to give its message as a warning.
        try {
            const Model model = parse_model(lamp_gltf(c.light, c.node, c.index), ModelFormat::gltf, {}, "l.gltf", {});
            ASSERT_FALSE(model.warnings.empty());
            // The lamp's warning is expected first, ahead of the one about a file without
            // triangles.
            EXPECT_EQ(model.warnings[0], c.message);
            // An unknown type is left out, while a lamp whose range is ignored still shines;
            // "area" in the row's text tells the two apart.
            EXPECT_EQ(model.lights.size(), c.light.find("area") == std::string::npos ? 1u : 0u);
        } catch (const SceneFileError& e) {
            // Compares the complete text, so a row meant to load with a warning but refused with
            // some other error also fails here.
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
}

// What is read but not drawn says, once, what the picture loses; the coat
// and the sheen, drawn, say nothing.
TEST(ModelFile, GltfExtensionsNotDrawnSayWhatThePictureLoses) {
    // The file has nothing but the list of extensions, so the remarks come from the names alone
    // and need no material that uses them. The sheen is listed twice to show that a repeated name
    // stays silent too.
    const std::string json = R"({"asset": {"version": "2.0"}, "extensionsUsed": ["KHR_materials_specular",
        "KHR_materials_iridescence", "KHR_materials_anisotropy", "KHR_materials_dispersion", "KHR_materials_variants",
        "KHR_materials_volume", "KHR_materials_clearcoat", "KHR_materials_sheen", "KHR_materials_sheen"]})";
    const Model model = parse_model(json, ModelFormat::gltf, {}, "x.gltf", {});
    // Specular, volume, clear coat and sheen are missing from this list because they are drawn.
    // The remarks follow the order in which the file names the extensions.
    EXPECT_EQ(model.warnings, (std::vector<std::string>{
        "x.gltf: KHR_materials_iridescence is not drawn: surfaces show no thin-film colours",
        "x.gltf: KHR_materials_anisotropy: highlights are drawn round, not stretched along the surface",
        "x.gltf: KHR_materials_dispersion is not drawn: glass bends every colour alike, with no coloured fringes",
        "x.gltf: KHR_materials_variants: only each mesh's default material is drawn",
        "x.gltf: holds no triangles; nothing of it is drawn",
    }));
}

}  // namespace
}  // namespace corvane
