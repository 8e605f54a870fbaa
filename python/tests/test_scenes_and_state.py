"""Scenes from files and dicts, files written, and renders carried across processes."""
import errno
import hashlib
import json
import os
import pathlib
import pickle
import re
import struct
import warnings
import subprocess
import sys
import zlib

import numpy as np
import pytest

import corvane

SCENES = pathlib.Path(os.environ["CORVANE_EXAMPLE_SCENES"])
MODELS = pathlib.Path(os.environ["CORVANE_GOLDEN_FRAMES"]).parent / "models"
CLI = os.environ.get("CORVANE_CLI")


def golden(scene, width, height, passes):
    """The frame hash of a built-in scene without a camera call, from the golden list."""
    with open(os.environ["CORVANE_GOLDEN_FRAMES"]) as lines:
        for line in lines:
            fields = line.split()
            if fields[:6] == [scene, str(width), str(height), str(passes), "-", "-"]:
                return fields[6]
    raise LookupError(f"no golden frame {scene} {width}x{height} {passes}")


def sha256(array):
    return hashlib.sha256(array.tobytes()).hexdigest()


def numpy_numbers(value):
    """The same scene with its numbers as NumPy values, as code building a scene may hold them."""
    if isinstance(value, dict):
        return {key: numpy_numbers(item) for key, item in value.items()}
    if isinstance(value, list) and value and all(isinstance(v, (int, float)) for v in value):
        return np.array(value, dtype=np.float64)
    if isinstance(value, list):
        return [numpy_numbers(item) for item in value]
    if isinstance(value, float):
        return np.float64(value)
    return value


CORNELL_DICT = json.loads((SCENES / "cornell.json").read_text())


@pytest.mark.parametrize("scene", [
    str(SCENES / "cornell.json"),
    SCENES / "cornell.json",
    os.fsencode(SCENES / "cornell.json"),
    CORNELL_DICT,
    numpy_numbers(CORNELL_DICT),
], ids=["str path", "pathlib", "bytes path", "dict", "dict of NumPy values"])
def test_the_cornell_scene_file_renders_the_built_in_frame(scene):
    r = corvane.Renderer(33, 17, scene=scene)
    r.render(7)
    assert sha256(r.frame()) == golden("cornell", 33, 17, 7)
    assert r.scene == ("<dict>" if isinstance(scene, dict) else os.fsdecode(scene))


def test_a_relative_path_and_a_dict_resolve_from_the_working_folder(monkeypatch):
    monkeypatch.chdir(SCENES)
    assert corvane.Renderer(4, 3, "./cornell.json").scene == "./cornell.json"
    assert corvane.Renderer(4, 3, "cornell.json").scene == "cornell.json", "a .json name is a file"
    monkeypatch.chdir(MODELS)
    scene = {"corvane_scene": 1, "camera": {"look_at": [0, 1, 0], "distance": 4, "fov": 40}, "background": "sky",
             "materials": {"white": {"type": "diffuse", "albedo": [0.7, 0.7, 0.7]}},
             "objects": [{"type": "mesh", "file": "room.obj", "material": "white"}]}
    with pytest.warns(corvane.SceneWarning, match="^<dict>: /objects/0/file: 'room.obj': material 'painted': map_Kd"):
        by_dict = corvane.Renderer(12, 8, scene)  # what the model holds that is not drawn
    by_dict.render(2)
    assert by_dict.frame()[..., :3].any()
    for model in ("room.obj", "scene.gltf", pathlib.Path("scene.glb")):
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            r = corvane.Renderer(12, 8, model)
        r.render(1)
        assert r.frame()[..., :3].any(), model


def bad_scene(scene, error, message, id):
    return pytest.param(scene, error, message, id=id)


@pytest.mark.parametrize("scene, error, message", [
    bad_scene("missing/cornell.json", FileNotFoundError, "[Errno 2] no such scene file: 'missing/cornell.json'",
              "missing file"),
    bad_scene(pathlib.Path("nowhere.glb"), FileNotFoundError, "[Errno 2] no such scene file: 'nowhere.glb'",
              "missing PathLike"),
    bad_scene(str(MODELS / "bad-index.gltf"), corvane.SceneError, str(MODELS / "bad-index.gltf") + ": ",
              "bad model"),
    bad_scene({"corvane_scene": 1}, corvane.SceneError, "<dict>: ", "dict missing keys"),
    bad_scene({**CORNELL_DICT, "objects": [{"type": "cube"}]}, corvane.SceneError, "<dict>: /objects/0",
              "dict bad object"),
    bad_scene({**CORNELL_DICT, "camera": {"fov": float("nan")}}, ValueError, "Out of range float values",
              "dict NaN"),
    bad_scene({**CORNELL_DICT, "x": object()}, TypeError, "scene dict: a object is not JSON", "dict object"),
    bad_scene("box", ValueError, "unknown scene 'box' (scenes: cornell, sky)", "name"),
    bad_scene(3, TypeError, "scene must be a built-in scene's name, a scene file's path or a dict", "int"),
])
def test_scene_errors_name_the_file_and_the_place(scene, error, message):
    with pytest.raises(error) as raised:
        corvane.Renderer(4, 3, scene)
    assert str(raised.value).startswith(message), str(raised.value)
    assert "\n" not in str(raised.value)
    if error is FileNotFoundError:
        assert (raised.value.errno, raised.value.filename) == (errno.ENOENT, os.fsdecode(scene))
    assert issubclass(corvane.SceneError, ValueError)


def test_a_bad_scene_file_gives_the_line_and_column(tmp_path):
    path = tmp_path / "broken.json"
    path.write_text('{"corvane_scene": 1,\n  "camera": [}\n')
    with pytest.raises(corvane.SceneError, match=re.escape(str(path)) + r":2:\d+: "):
        corvane.Renderer(4, 3, path)


def test_threads_limit_the_workers_not_the_image():
    one = corvane.Renderer(33, 17, threads=1)
    one.render(7)
    assert one.threads == 1
    assert sha256(one.frame()) == golden("cornell", 33, 17, 7)
    assert corvane.Renderer(4, 3).threads == corvane.threads()
    assert corvane.Renderer(4, 3, threads=10**6).threads == corvane.threads()
    with pytest.raises(ValueError, match="threads must be at least 1"):
        corvane.Renderer(4, 3, threads=0)
    with pytest.raises(TypeError):
        corvane.Renderer(4, 3, threads="2")


def png_chunks(data):
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    chunks, at = [], 8
    while at < len(data):
        (length,) = struct.unpack(">I", data[at:at + 4])
        kind, body = data[at + 4:at + 8], data[at + 8:at + 8 + length]
        assert struct.unpack(">I", data[at + 8 + length:at + 12 + length])[0] == zlib.crc32(kind + body)
        chunks.append((kind, body))
        at += 12 + length
    return chunks


def png_pixels(chunks, width, height):
    """The RGBA rows of an 8-bit PNG of filter type None or Sub/Up/Average/Paeth."""
    raw = zlib.decompress(b"".join(body for kind, body in chunks if kind == b"IDAT"))
    stride, rows, previous = width * 4, [], bytearray(width * 4)
    for y in range(height):
        line = raw[y * (stride + 1):(y + 1) * (stride + 1)]
        kind, row = line[0], bytearray(line[1:])
        for i in range(stride):
            a = row[i - 4] if i >= 4 else 0
            b = previous[i]
            c = previous[i - 4] if i >= 4 else 0
            if kind == 1:
                row[i] = (row[i] + a) & 255
            elif kind == 2:
                row[i] = (row[i] + b) & 255
            elif kind == 3:
                row[i] = (row[i] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                row[i] = (row[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append(bytes(row))
        previous = row
    return np.frombuffer(b"".join(rows), dtype=np.uint8).reshape(height, width, 4)


def read_pfm(path):
    with open(path, "rb") as f:
        assert f.readline() == b"PF\n"
        width, height = map(int, f.readline().split())
        assert f.readline() == b"-1.0\n"
        return np.frombuffer(f.read(), dtype="<f4").reshape(height, width, 3)[::-1]


def test_save_writes_png_with_its_settings_and_pfm_with_the_linear_values(tmp_path):
    r = corvane.Renderer(17, 9, "sky")
    r.set_camera(0.3, 0.1)
    r.render(5)
    r.save(tmp_path / "sky.PNG")
    data = (tmp_path / "sky.PNG").read_bytes()
    assert data == r._repr_png_()
    chunks = png_chunks(data)
    assert (b"gAMA", struct.pack(">I", 45455)) in chunks
    text = dict(body.split(b"\0", 1) for kind, body in chunks if kind == b"tEXt")
    assert text == {b"Software": b"corvane " + corvane.__version__.encode(), b"Scene": b"sky", b"Size": b"17x9",
                    b"Passes": b"5", b"Yaw": b"0.3", b"Pitch": b"0.1"}
    assert (png_pixels(chunks, 17, 9) == r.frame()).all()

    r.save(str(tmp_path / "sky.pfm"))
    assert read_pfm(tmp_path / "sky.pfm").tobytes() == r.linear().tobytes()
    r.save(tmp_path / "denoised.pfm", denoise=True)
    assert read_pfm(tmp_path / "denoised.pfm").tobytes() == r.denoised().tobytes()


@pytest.mark.skipif(CLI is None, reason="the command-line tool is not built")
@pytest.mark.parametrize("name, options", [
    ("cornell.png", []), ("cornell.exr", []), ("cornell.exr", ["--aovs"]), ("cornell.png", ["--denoise"]),
])
def test_save_writes_the_bytes_of_the_command_line(tmp_path, name, options):
    scene = str(SCENES / "cornell.json")
    subprocess.run([CLI, "render", "--scene", scene, "--width", "20", "--height", "12", "--passes", "4",
                    "--quiet", "-o", str(tmp_path / ("cli-" + name))] + options, check=True)
    r = corvane.Renderer(20, 12, scene)
    r.render(4)
    r.save(tmp_path / name, denoise="--denoise" in options, aovs="--aovs" in options)
    assert (tmp_path / name).read_bytes() == (tmp_path / ("cli-" + name)).read_bytes()


def test_save_refuses_what_it_cannot_write(tmp_path):
    r = corvane.Renderer(4, 3)
    for path in ("frame.jpg", "frame", "png"):
        with pytest.raises(ValueError, match=f"cannot save '{path}': the extension must be .png, .pfm or .exr"):
            r.save(path)
    with pytest.raises(ValueError, match="only OpenEXR files"):
        r.save(tmp_path / "x.png", aovs=True)
    with pytest.raises(OSError, match="cannot write"):
        r.save(tmp_path / "no" / "such" / "folder.png")
    assert sorted(os.listdir(tmp_path)) == []


def renderer_at(passes, scene="sky", view=(0.4, 0.2), seed=7):
    r = corvane.Renderer(19, 11, scene)
    r.set_camera(*view)
    r.set_seed(seed)
    r.render(passes)
    return r


def assert_same_render(a, b):
    assert a.samples == b.samples
    for image in ("frame", "linear", "variance", "denoised", "albedo", "depth"):
        assert getattr(a, image)().tobytes() == getattr(b, image)().tobytes(), image


def test_a_restored_render_goes_on_as_if_never_stopped(tmp_path):
    first = renderer_at(3)
    np.savez(tmp_path / "state.npz", **first.sums())
    saved = dict(np.load(tmp_path / "state.npz"))
    state = {key: value.item() if value.ndim == 0 else value for key, value in saved.items()}

    second = corvane.Renderer(19, 11, "sky")
    second.set_camera(0.4, 0.2)
    second.set_seed(7)
    second.restore(state)
    assert second.samples == 3
    second.render(4)
    assert_same_render(second, renderer_at(7))


def changed(state, **changes):
    return {**state, **changes}


def test_restore_refuses_a_state_of_another_render():
    r = renderer_at(2)
    state = r.sums()
    without_sums = {key: value for key, value in state.items() if key != "sums"}
    refusals = [
        (changed(state, sums=state["sums"][:, :-1]), "'sums' has shape (11, 18, 3), this renderer's is (11, 19, 3)"),
        (changed(state, features=state["features"][..., :3]), "'features' has shape (11, 19, 3)"),
        (changed(state, sums=state["sums"].astype(np.float64)), "'sums' must be a float32 NumPy array"),
        (changed(state, sums=state["sums"].tolist()), "'sums' must be a float32 NumPy array"),
        (without_sums, "the state has no 'sums'"),
        (changed(state, feature_passes=3), "'feature_passes' is more than 'samples'"),
        (changed(state, samples=-1), "'samples' must be 0 to 4294967295, not -1"),
        (changed(state, samples=2**64), "'samples' must be 0 to 4294967295"),
        (changed(state, seed=8), "another seed"),
        (changed(state, yaw=0.5), "another view (set_camera first)"),
        (changed(state, width=20), "another width"),
        (renderer_at(2, scene="cornell").sums(), "another scene"),
        ([1, 2], "the state must be a dict"),
        (changed(state, width=-1), "another width"),
        # What a state file may not hold either.
        (changed(state, sums=np.where(state["sums"] == state["sums"].max(), np.float32("nan"), state["sums"])),
         ", not a finite non-negative sum"),
        (changed(state, sums=-state["sums"] - 1), "pixel (0, 0) holds -"),
        (changed(state, features=state["features"] + np.float32("inf")), "the features of pixel (0, 0) hold inf"),
        (changed(state, samples=0, feature_passes=0), "pixel (0, 0) holds light after 0 passes"),
    ]
    for bad, message in refusals:
        with pytest.raises(ValueError) as raised:
            r.restore(bad)
        assert str(raised.value).startswith("restore: ") and message in str(raised.value), str(raised.value)
    for key, value, message in [("width", "8", "'width' must be an int, not str"),
                                ("seed", 7.0, "'seed' must be an int, not float"),
                                ("yaw", "0.4", "'yaw' must be a number, not str")]:
        with pytest.raises(TypeError, match=f"^restore: {message}$"):
            r.restore(changed(state, **{key: value}))
    assert_same_render(r, renderer_at(2))


def test_set_camera_refuses_angles_that_are_not_finite():
    r = renderer_at(2)
    for view, message in [((float("nan"), 0), "yaw must be a finite number of radians, not nan"),
                          ((0, float("inf")), "pitch must be a finite number of radians, not inf"),
                          ((float("-inf"), 0), "yaw must be a finite number of radians, not -inf")]:
        with pytest.raises(ValueError, match=f"^{message}$"):
            r.set_camera(*view)
    assert_same_render(r, renderer_at(2))
    r.restore(r.sums())  # and the state still matches its own view


@pytest.mark.parametrize("scene", ["sky", str(SCENES / "sky.json"), json.loads((SCENES / "sky.json").read_text())],
                         ids=["built-in", "file", "dict"])
def test_a_pickled_renderer_goes_on_as_if_never_stopped(scene, tmp_path, monkeypatch):
    r = renderer_at(3, scene=scene)
    data = pickle.dumps(r)
    monkeypatch.chdir(tmp_path)  # the scene is found where it was, wherever the process is now
    copy = pickle.loads(data)
    assert (copy.scene, copy.yaw, copy.pitch, copy.seed, copy.samples) == (r.scene, r.yaw, r.pitch, r.seed, 3)
    copy.render(2)
    assert_same_render(copy, renderer_at(5, scene=scene))


def test_unpickling_refuses_a_scene_file_changed_since(tmp_path):
    path = tmp_path / "scene.json"
    path.write_text((SCENES / "cornell.json").read_text())
    data = pickle.dumps(corvane.Renderer(6, 4, str(path), threads=1))
    assert pickle.loads(data).threads == 1
    path.write_text((SCENES / "cornell.json").read_text().replace("0.65, 0.05, 0.05", "0.6, 0.05, 0.05"))
    with pytest.raises(ValueError, match="restore: the state is of another scene"):
        pickle.loads(data)
    path.unlink()
    with pytest.raises(FileNotFoundError):
        pickle.loads(data)


def test_a_size_that_does_not_fit_in_memory_raises_memory_error():
    with pytest.raises(MemoryError) as raised:
        corvane.Renderer(100000, 100000)
    assert re.fullmatch(r"a 100000x100000 image of scene 'cornell' needs \d+ MiB, but only \d+ MiB is available "
                        r"\((MemAvailable|free memory|ulimit -v|cgroup memory\.max|cgroup memory\.limit_in_bytes)\)",
                        str(raised.value)), str(raised.value)
    needed = int(re.search(r"needs (\d+) MiB", str(raised.value)).group(1))
    assert needed >= 100000 * 100000 * 52 // 2**20, "at least the film's sums"


def test_an_image_that_does_not_fit_is_refused_from_its_declared_size(tmp_path):
    """A texture is counted against what the render leaves before it is decoded, as on the command line."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    header = struct.pack(">IIBBBBB", 8192, 8192, 8, 2, 0, 0, 0)  # 768 MiB decoded, in a few bytes
    (tmp_path / "big.png").write_bytes(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
                                       chunk(b"IDAT", zlib.compress(b"\0")) + chunk(b"IEND", b""))
    (tmp_path / "s.json").write_text(json.dumps({
        "corvane_scene": 1, "camera": {"look_at": [0, 0, 0], "distance": 3, "fov": 40},
        "materials": {"m": {"type": "diffuse", "texture": "big.png"}},
        "objects": [{"type": "triangle", "vertices": [[0, 0, 0], [1, 0, 0], [0, 1, 0]], "material": "m"}]}))
    # In a process of its own, whose address space is limited once it has started.
    code = ("import resource, sys, corvane\n"
            "resource.setrlimit(resource.RLIMIT_AS, (800 << 20, 800 << 20))\n"
            "try:\n"
            "    corvane.Renderer(8, 8, scene=sys.argv[1])\n"
            "except corvane.SceneError as e:\n"
            "    print(e)\n")
    run = subprocess.run([sys.executable, "-c", code, str(tmp_path / "s.json")], capture_output=True, text=True,
                         check=True)
    assert re.fullmatch(r".*s\.json: /materials/m/texture: 'big\.png': a 8192x8192 image needs 768 MiB decoded, "
                        r"but only \d+ MiB is left for images \(ulimit -v\)\n", run.stdout), run.stdout + run.stderr
