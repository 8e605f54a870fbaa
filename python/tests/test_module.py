"""The Python module as a script or notebook uses it."""
import hashlib
import os
import signal
import subprocess
import sys
import threading
import time

import numpy as np
import pytest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "support"))
from golden_frames import golden_frames  # noqa: E402

import corvane


GOLDEN = list(golden_frames())


@pytest.mark.parametrize("scene, width, height, passes, view, sha256", GOLDEN)
def test_renderer_matches_golden_frame(scene, width, height, passes, view, sha256):
    r = corvane.Renderer(width, height, scene=scene)
    if view:
        r.set_camera(*view)
    r.render(passes=passes)
    assert r.samples == passes
    assert hashlib.sha256(r.frame()).hexdigest() == sha256


@pytest.mark.parametrize("scene, width, height, passes, view, sha256", GOLDEN)
def test_flat_calls_match_golden_frame(scene, width, height, passes, view, sha256):
    corvane.pt_init(width, height, scene == "sky")
    if view:
        corvane.pt_set_camera(*view)
    corvane.pt_render(passes)
    assert corvane.pt_samples() == passes
    frame = corvane.pt_frame()
    assert frame.dtype == np.uint8 and frame.shape == (4 * width * height,)
    assert hashlib.sha256(frame).hexdigest() == sha256


def test_arrays_have_image_shapes_and_wrap_the_library_buffer():
    r = corvane.Renderer(5, 3, scene="sky")
    r.render(2)
    frame, linear = r.frame(), r.linear()
    assert (frame.dtype, frame.shape) == (np.uint8, (3, 5, 4))
    assert (linear.dtype, linear.shape) == (np.float32, (3, 5, 3))
    for array in (frame, linear, corvane.pt_frame()):
        assert array.flags.c_contiguous
        assert not array.flags.owndata, "the array views the library's vector instead of a copy"
    assert (frame[..., 3] == 255).all()
    # Arrays are snapshots: later passes do not change them.
    before = frame.copy()
    r.render(1)
    assert (frame == before).all()


def read_pfm(path):
    with open(path, "rb") as f:
        assert f.readline() == b"PF\n"
        width, height = map(int, f.readline().split())
        assert f.readline() == b"-1.0\n"
        rows = np.frombuffer(f.read(), dtype="<f4").reshape(height, width, 3)
    return rows[::-1]  # PFM stores the bottom row first


@pytest.mark.skipif("CORVANE_CLI" not in os.environ, reason="the command-line tool is not built")
@pytest.mark.parametrize("seed", [0, 4000000000])
def test_linear_holds_the_pfm_values(tmp_path, seed):
    path = tmp_path / "sky.pfm"
    subprocess.run([os.environ["CORVANE_CLI"], "render", "--scene", "sky", "--width", "17", "--height", "9",
                    "--passes", "5", "--yaw", "0.3", "--pitch", "0.1", "--seed", str(seed), "--quiet", "-o", str(path)],
                   check=True)
    r = corvane.Renderer(17, 9, scene="sky")
    r.set_camera(0.3, 0.1)
    r.render(2)
    r.set_seed(seed)
    assert (r.seed, r.samples) == (seed, 0)
    r.render(5)
    assert r.linear().tobytes() == read_pfm(path).astype(np.float32).tobytes()
    subprocess.run([os.environ["CORVANE_CLI"], "render", "--scene", "sky", "--width", "17", "--height", "9",
                    "--passes", "5", "--yaw", "0.3", "--pitch", "0.1", "--seed", str(seed), "--denoise", "--quiet",
                    "-o", str(path)], check=True)
    assert r.denoised().tobytes() == read_pfm(path).astype(np.float32).tobytes()
    with pytest.raises(TypeError):
        r.set_seed(-1)


def test_feature_buffers_and_the_noise_estimate():
    r = corvane.Renderer(12, 8)
    assert r.noise() is None
    r.render(1)
    assert r.noise() is None, "one pass tells nothing of its noise"
    assert np.isinf(r.variance()).all()
    r.render(7)
    assert (r.albedo().shape, r.normal().shape, r.depth().shape, r.variance().shape) == (
        (8, 12, 3), (8, 12, 3), (8, 12), (8, 12, 3))
    assert ((r.albedo() >= 0) & (r.albedo() <= 1)).all()
    assert (np.linalg.norm(r.normal(), axis=2) <= 1.0001).all()
    assert ((r.depth() > 0.5) & (r.depth() < 10)).all(), "inside the box"
    assert (r.variance() >= 0).all()
    assert 10 < r.noise() < 40
    assert r.denoised().shape == (8, 12, 3) and r.denoised().tobytes() == r.denoised().tobytes()
    r.set_camera(0.1, 0.1)
    assert (r.albedo() == 0).all() and r.noise() is None, "a new view starts every buffer afresh"


def test_camera_and_properties():
    r = corvane.Renderer(8, 6)
    assert (r.width, r.height, r.scene, r.samples) == (8, 6, "cornell", 0)
    assert corvane.Renderer(1, 1, "sky").pitch == np.float32(0.3)
    r.render(3)
    r.set_camera(0.5, -0.25)
    assert (r.samples, r.yaw, r.pitch) == (0, 0.5, -0.25)
    assert (r.frame()[..., :3] == 0).all(), "a new view starts from zero sums"
    assert "corvane.Renderer(8, 6, scene='cornell')" in repr(r)
    assert corvane.threads() == corvane.pt_threads() >= 1


CHOICES = " (scenes: cornell, sky)"


def bad(call, message, id):
    return pytest.param(call, message, id=id)


# Sizes and pass counts are Python ints of any size; a scene name is shown as
# repr() writes it, whatever it holds.
@pytest.mark.parametrize("make, message", [
    bad(lambda: corvane.Renderer(0, 4), "image width and height must be at least 1", "width 0"),
    bad(lambda: corvane.Renderer(4, -3), "image width and height must be at least 1", "height -3"),
    bad(lambda: corvane.Renderer(-2**70, 2**70), "image width and height must be at least 1", "width -2**70"),
    bad(lambda: corvane.Renderer(2**40, 2**40), "image size 1099511627776x1099511627776 is too large", "2**40 square"),
    bad(lambda: corvane.Renderer(2**63, 1), "image size 9223372036854775808x1 is too large", "width 2**63"),
    bad(lambda: corvane.Renderer(3, 2**64 + 5), "image size 3x18446744073709551621 is too large", "height 2**64+5"),
    bad(lambda: corvane.Renderer(4, 4).render(-1), "passes must not be negative", "render -1"),
    bad(lambda: corvane.Renderer(4, 4).render(-2**64), "passes must not be negative", "render -2**64"),
    bad(lambda: corvane.Renderer(4, 4).render(2**32), "passes must be at most 4294967295", "render 2**32"),
    bad(lambda: corvane.Renderer(4, 4).render(2**100), "passes must be at most 4294967295", "render 2**100"),
    bad(lambda: corvane.pt_init(0, 6), "image width and height must be at least 1", "pt_init 0"),
    bad(lambda: corvane.pt_init(-1, 6), "image width and height must be at least 1", "pt_init -1"),
    bad(lambda: corvane.pt_init(6, -2**64), "image width and height must be at least 1", "pt_init -2**64"),
    bad(lambda: corvane.pt_init(2**32, 6), "image width and height must be at most 4294967295", "pt_init 2**32"),
    bad(lambda: corvane.pt_init(6, 2**63), "image width and height must be at most 4294967295", "pt_init 2**63"),
    bad(lambda: corvane.pt_render(-1), "passes must not be negative", "pt_render -1"),
    bad(lambda: corvane.pt_render(-2**80), "passes must not be negative", "pt_render -2**80"),
    bad(lambda: corvane.pt_render(2**32), "passes must be at most 4294967295", "pt_render 2**32"),
    bad(lambda: corvane.pt_render(2**80), "passes must be at most 4294967295", "pt_render 2**80"),
    bad(lambda: corvane.Renderer(4, 4, scene="box"), "unknown scene 'box'" + CHOICES, "box"),
    bad(lambda: corvane.Renderer(4, 4, "sky\0x"), "unknown scene 'sky\\x00x'" + CHOICES, "NUL"),
    bad(lambda: corvane.Renderer(4, 4, "\x1b[31mred\n"), "unknown scene '\\x1b[31mred\\n'" + CHOICES,
        "escape sequence"),
    bad(lambda: corvane.Renderer(4, 4, "it's"), "unknown scene 'it\\'s'" + CHOICES, "quote"),
    bad(lambda: corvane.Renderer(4, 4, "\ud800"), "unknown scene '\\xed\\xa0\\x80'" + CHOICES, "no UTF-8 form"),
    bad(lambda: corvane.Renderer(4, 4, ""), "unknown scene ''" + CHOICES, "empty"),
    bad(lambda: corvane.Renderer(4, 4, "Sky"), "unknown scene 'Sky'" + CHOICES, "case"),
])
def test_bad_input_raises_value_error(make, message):
    with pytest.raises(ValueError) as error:
        make()
    assert str(error.value) == message


def test_integers_of_other_types_are_sizes_and_counts_and_others_are_not():
    r = corvane.Renderer(np.int64(6), np.uint16(4), "sky")
    r.render(np.int32(2))
    corvane.pt_init(np.uint8(3), 2)
    corvane.pt_render(np.int64(1))
    assert (r.width, r.height, r.samples, corvane.pt_samples()) == (6, 4, 2, 1)
    for call in (lambda: corvane.Renderer("4", 4), lambda: corvane.Renderer(4.0, 4), lambda: r.render(1.5),
                 lambda: corvane.pt_init(4, None), lambda: corvane.pt_render("1")):
        with pytest.raises(TypeError):
            call()


def test_refused_size_keeps_the_process_renderer():
    corvane.pt_init(8, 6, True)
    corvane.pt_render(1)
    with pytest.raises(ValueError):
        corvane.pt_init(0, 6)
    assert corvane.pt_samples() == 1 and corvane.pt_frame().size == 8 * 6 * 4


# The library's kMaxPasses: a render of that many passes outlasts any test
# that waits for it to be under way.
MAX_PASSES = 1048576

# In a child process: a render at the pass bound starts in a daemon thread;
# once it is under way the main thread runs ticks that each need the GIL,
# then ends the process while the render goes on. With the GIL held for the
# render the ticks never run and the child never ends.
GIL_CHILD = """
import os, sys, threading, time
import corvane

if sys.argv[1] == "renderer":
    r = corvane.Renderer(64, 48, "sky")
    threading.Thread(target=r.render, args=(MAX_PASSES,), daemon=True).start()
    while r.samples < 1:  # takes the renderer's lock without the GIL
        time.sleep(0.001)
else:
    corvane.pt_init(64, 48, True)
    calling = threading.Event()

    def watch(frame, event, function):
        if event == "c_call" and function is corvane.pt_render:
            calling.set()

    threading.setprofile(watch)
    threading.Thread(target=corvane.pt_render, args=(MAX_PASSES,), daemon=True).start()
    calling.wait()
for tick in range(20):
    time.sleep(0.001)
print("ticked", flush=True)
os._exit(0)
""".replace("MAX_PASSES", str(MAX_PASSES))


@pytest.mark.parametrize("call", ["renderer", "flat"])
def test_other_threads_run_during_a_render(call):
    try:
        child = subprocess.run([sys.executable, "-c", GIL_CHILD, call], capture_output=True, text=True, timeout=120)
    except subprocess.TimeoutExpired:
        pytest.fail("no other thread ran while the render did: the GIL is held for the render")
    assert (child.returncode, child.stdout) == (0, "ticked\n"), child.stderr


def test_ctrl_c_stops_between_passes_and_keeps_the_renderer():
    r = corvane.Renderer(64, 48)

    # A real SIGINT, as a terminal sends it, once the render is under way.
    def interrupt():
        while r.samples < 1:
            time.sleep(0.001)
        os.kill(os.getpid(), signal.SIGINT)

    sender = threading.Thread(target=interrupt, daemon=True)
    sender.start()
    with pytest.raises(KeyboardInterrupt):
        r.render(MAX_PASSES)
    sender.join()
    done = r.samples
    assert 0 < done < MAX_PASSES
    r.render(2)
    assert r.samples == done + 2
