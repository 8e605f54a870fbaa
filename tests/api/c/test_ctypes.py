"""libcorvane.so through ctypes, as a host in a language with a C FFI uses it."""
import ctypes
import hashlib
import os
import re
import subprocess
import sys

import pytest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
from golden_frames import golden_frames  # noqa: E402

LIBRARY = os.environ["CORVANE_LIBRARY"]
HEADER = os.environ["CORVANE_HEADER"]
OK, ARGUMENT, SCENE, BUFFER, MEMORY = 0, 1, 2, 3, 4


def load():
    lib = ctypes.CDLL(LIBRARY)
    handle = ctypes.c_void_p
    signatures = {
        "corvane_version": (ctypes.c_char_p, []),
        "corvane_create": (handle, [ctypes.c_char_p, ctypes.c_uint32, ctypes.c_uint32]),
        "corvane_create_from_json": (handle, [ctypes.c_char_p, ctypes.c_char_p, ctypes.c_uint32, ctypes.c_uint32]),
        "corvane_destroy": (None, [handle]),
        "corvane_render": (ctypes.c_int, [handle, ctypes.c_uint32]),
        "corvane_samples": (ctypes.c_uint32, [handle]),
        "corvane_set_camera": (ctypes.c_int, [handle, ctypes.c_float, ctypes.c_float]),
        "corvane_frame_rgba8": (ctypes.c_int, [handle, ctypes.c_void_p, ctypes.c_size_t]),
        "corvane_last_error": (ctypes.c_char_p, []),
        "corvane_last_error_code": (ctypes.c_int, []),
    }
    for name, (result, arguments) in signatures.items():
        function = getattr(lib, name)
        function.restype, function.argtypes = result, arguments
    return lib


lib = load()


def last_error():
    return lib.corvane_last_error_code(), lib.corvane_last_error().decode()


class Renderer:
    def __init__(self, scene, width, height):
        self.handle = lib.corvane_create(scene.encode(), width, height)
        assert self.handle, last_error()
        self.size = 4 * width * height

    def frame(self):
        buffer = (ctypes.c_uint8 * self.size)()
        assert lib.corvane_frame_rgba8(self.handle, buffer, self.size) == OK, last_error()
        return bytes(buffer)

    def __del__(self):
        lib.corvane_destroy(self.handle)


@pytest.mark.parametrize("scene, width, height, passes, view, sha256", list(golden_frames()))
def test_frames_match_the_golden_frames(scene, width, height, passes, view, sha256):
    r = Renderer(scene, width, height)
    if view:
        assert lib.corvane_set_camera(r.handle, *view) == OK
    assert lib.corvane_render(r.handle, passes) == OK
    assert lib.corvane_samples(r.handle) == passes
    assert hashlib.sha256(r.frame()).hexdigest() == sha256


def test_scene_file_gives_the_builtin_golden_frame():
    source = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..", ".."))
    path = os.path.join(source, "examples", "scenes", "cornell.json")
    builtin, from_file = Renderer("cornell", 33, 17), Renderer(path, 33, 17)
    for r in (builtin, from_file):
        assert lib.corvane_render(r.handle, 7) == OK
    assert from_file.frame() == builtin.frame()
    assert hashlib.sha256(builtin.frame()).hexdigest() == \
        "f234074961083409533baefa86af2c83c403e0661f692cb0fa1523df1b71a973"


def test_errors_are_codes_and_one_line(tmp_path):
    missing = str(tmp_path / "missing.json")
    assert not lib.corvane_create(b"nope", 8, 8)
    assert last_error() == (ARGUMENT, "corvane_create: unknown scene 'nope' (scenes: cornell, sky)")

    assert not lib.corvane_create(missing.encode(), 8, 8)
    code, message = last_error()
    assert code == SCENE and message.startswith("corvane_create: " + missing + ": ") and "\n" not in message

    # Far beyond any address space, yet small enough to be tried.
    assert not lib.corvane_create(b"sky", 4294967295, 1 << 20)
    code, message = last_error()
    assert code == MEMORY
    assert re.fullmatch(r"corvane_create: a 4294967295x1048576 image of scene 'sky' needs [0-9]+ MiB, "
                        r"but only [0-9]+ MiB is available \(.+\)", message)

    assert lib.corvane_render(None, 1) == ARGUMENT
    assert last_error() == (ARGUMENT, "corvane_render: the renderer is NULL")
    assert lib.corvane_samples(None) == 0
    lib.corvane_destroy(None)

    r = Renderer("sky", 4, 3)
    short = (ctypes.c_uint8 * 47)(*([9] * 47))
    assert lib.corvane_frame_rgba8(r.handle, short, 47) == BUFFER
    assert last_error() == (BUFFER, "corvane_frame_rgba8: the buffer holds 47 bytes, the frame needs 48 (4 x 4 x 3)")
    assert bytes(short) == bytes([9] * 47)
    assert lib.corvane_frame_rgba8(r.handle, None, 48) == ARGUMENT


def test_library_exports_the_public_api_under_its_soname():
    version = lib.corvane_version().decode()
    major, minor, _ = version.split(".")
    dynamic = subprocess.run(["objdump", "-p", LIBRARY], check=True, capture_output=True, text=True).stdout
    assert re.search(r"SONAME\s+libcorvane\.so\.%s\.%s\n" % (major, minor), dynamic)

    symbols = subprocess.run(["nm", "-D", "--defined-only", "-C", LIBRARY], check=True, capture_output=True,
                             text=True).stdout.splitlines()
    names = [line.split(" ", 2)[2] for line in symbols]
    declared = set(re.findall(r"\b(corvane_\w+)\(", open(HEADER).read()))
    assert declared <= set(names), "declared in corvane.h but not exported"
    inside = [n for n in names
              if not (n.startswith(("corvane_", "corvane::")) or re.fullmatch(r"(typeinfo|typeinfo name|vtable) "
                                                                               r"for corvane::(SceneFileError|LoadStopped)", n))]
    assert inside == []
    internal = re.compile(r"corvane::(N_\w+|pool|FlatScene|Bvh|trace_|denoise|EnvironmentMap::|Texture::)")
    assert [n for n in names if internal.match(n)] == []
