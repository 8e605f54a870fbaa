"""render()'s stopping rules and progress, the display of 8-bit images, and finite feature arrays."""
import hashlib
import sys
import types

import numpy as np
import pytest

import corvane
from corvane import _progress


def sha256(array):
    return hashlib.sha256(array).hexdigest()


def test_passes_add_to_the_renderer_and_stop_at_their_count():
    r = corvane.Renderer(8, 6)
    r.render(4)
    r.render(passes=3)
    r.render()  # one pass
    r.render(0)
    assert r.samples == 8
    once = corvane.Renderer(8, 6)
    once.render(8)
    assert sha256(once.frame()) == sha256(r.frame()), "passes in several calls are the passes of one"


def test_a_time_budget_stops_after_at_least_one_pass():
    r = corvane.Renderer(8, 6)
    r.render(time=1e-9)
    assert r.samples >= 1
    r.render(passes=2, time=3600.0)  # the pass count comes first
    assert r.samples >= 3


def test_a_noise_target_stops_at_the_first_pass_that_reaches_it():
    r = corvane.Renderer(16, 12, scene="sky")
    calls = []
    r.render(noise_target=20.0, progress=lambda done, total: calls.append((done, total, r.noise())))
    assert r.noise() >= 20.0
    before_last = [noise for _, _, noise in calls[:-1]]
    assert all(noise is None or noise < 20.0 for noise in before_last), "no pass after the target"
    assert calls[-1][1] == 1 << 20, "alone, a target runs until the most passes an image takes"
    samples = r.samples
    r.render(noise_target=20.0)
    assert r.samples == samples, "a renderer at its target renders nothing"
    r.render(passes=2, noise_target=1e6)  # the pass count bounds an unreachable target
    assert r.samples == samples + 2


@pytest.mark.parametrize("arguments, error, message", [
    ({"passes": -1}, ValueError, "passes must not be negative"),
    ({"passes": 2.5}, TypeError, ""),
    ({"time": 0}, ValueError, r"^time must be a positive number of seconds \(None: no bound\), not 0.0$"),
    ({"time": float("inf")}, ValueError, "not inf"),
    ({"noise_target": -3}, ValueError, "^noise_target must be a positive number of decibels"),
    ({"noise_target": float("nan")}, ValueError, "not nan"),
    ({"time": "1"}, TypeError, ""),
    ({"progress": "bar"}, TypeError, "^progress must be None .*, not str$"),
])
def test_render_refuses_bad_bounds_and_renders_nothing(arguments, error, message):
    r = corvane.Renderer(4, 3)
    with pytest.raises(error, match=message):
        r.render(**arguments)
    assert r.samples == 0
    with pytest.raises(TypeError):
        r.render(1, 2.0)  # the bounds are keywords: a second number is not silently a time


def test_a_progress_function_gets_every_pass_and_its_exception_stops_the_render():
    r = corvane.Renderer(6, 4)
    calls = []
    r.render(3, progress=lambda done, total: calls.append((done, total)))
    r.render(2, progress=lambda *args: calls.append(args))
    assert calls == [(1, 3), (2, 3), (3, 3), (4, 5), (5, 5)]

    def stop_at_ten(done, total):
        if done == 10:
            raise KeyboardInterrupt
    with pytest.raises(KeyboardInterrupt):
        r.render(100, progress=stop_at_ten)
    assert r.samples == 10, "the pass that raised is kept"
    with pytest.raises(ZeroDivisionError):
        r.render(time=3600.0, progress=lambda done, total: 1 / 0)
    assert r.samples == 11
    r.render(1)  # and it renders on
    assert r.samples == 12


class FakeTqdm:
    made = []

    def __init__(self, total=None, unit=None, desc=None):
        self.total, self.unit, self.n, self.postfix, self.closed = total, unit, 0, None, False
        FakeTqdm.made.append(self)

    def update(self, n):
        self.n += n

    def set_postfix_str(self, text, refresh=True):
        self.postfix = text

    def close(self):
        self.closed = True


@pytest.fixture
def fake_tqdm(monkeypatch):
    auto = types.ModuleType("tqdm.auto")
    auto.tqdm = FakeTqdm
    package = types.ModuleType("tqdm")
    package.auto = auto
    monkeypatch.setitem(sys.modules, "tqdm", package)
    monkeypatch.setitem(sys.modules, "tqdm.auto", auto)
    FakeTqdm.made = []
    return FakeTqdm.made


def test_progress_goes_to_tqdm_when_installed(fake_tqdm, capsys):
    r = corvane.Renderer(6, 4, scene="sky")
    r.render(5, progress=True)
    r.render(time=1e-9, progress=True)
    r.render(passes=3, noise_target=1e6, progress=True)
    counted, timed, targeted = fake_tqdm
    assert (counted.total, counted.unit, counted.n, counted.closed) == (5, "pass", 5, True)
    assert (timed.total, timed.unit, timed.closed) == (1e-9, "s", True) and timed.n > 0
    assert targeted.n == 3 and targeted.postfix.endswith(" of 1e+06 dB")
    r.render(2)  # not interactive here: the default shows nothing
    r.render(2, progress=False)
    assert len(fake_tqdm) == 3
    assert capsys.readouterr().err == ""


def test_without_tqdm_progress_is_one_line_and_only_when_interactive(monkeypatch, capsys):
    monkeypatch.setitem(sys.modules, "tqdm", None)  # import tqdm fails
    r = corvane.Renderer(6, 4)
    r.render(2, progress=True)
    err = capsys.readouterr().err
    assert err.startswith("\rcorvane: ") and err.endswith("corvane: 2/2 passes, " + err.split(", ")[-1]), repr(err)
    assert err.count("\n") == 1 and err.endswith(" s\n")
    r.render(2)
    assert capsys.readouterr().err == "", "not a terminal: nothing by default"
    monkeypatch.setattr(_progress, "_interactive", lambda: True)
    r.render(1)
    assert capsys.readouterr().err.startswith("\rcorvane: 1/1 passes")
    r.render(1, progress=False)
    assert capsys.readouterr().err == ""


def test_in_a_notebook_without_tqdm_progress_is_one_updated_output_line(monkeypatch, capsys):
    class ZMQInteractiveShell:  # what Jupyter's kernel runs
        pass

    shown = []

    class Handle:
        def update(self, data, raw):
            shown[-1] = data["text/plain"]

    def display(data, raw, display_id):
        assert raw and display_id
        shown.append(data["text/plain"])
        return Handle()

    ipython = types.ModuleType("IPython")
    ipython.get_ipython = ZMQInteractiveShell
    ipython.display = types.ModuleType("IPython.display")
    ipython.display.display = display
    monkeypatch.setitem(sys.modules, "IPython", ipython)
    monkeypatch.setitem(sys.modules, "IPython.display", ipython.display)
    monkeypatch.setitem(sys.modules, "tqdm", None)
    corvane.Renderer(6, 4).render(3)  # a notebook is interactive
    assert len(shown) == 1 and shown[0].startswith("corvane: 3/3 passes, ")
    assert capsys.readouterr().err == "", "not the stderr box"


def test_scene_warnings_are_scene_warnings_one_per_line(tmp_path):
    (tmp_path / "quad.obj").write_text("mtllib missing.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n")
    with pytest.warns(corvane.SceneWarning) as caught:
        corvane.Renderer(4, 3, str(tmp_path / "quad.obj"))
    assert issubclass(corvane.SceneWarning, UserWarning)
    assert caught and all("\n" not in str(w.message) for w in caught)
    assert all(w.filename == __file__ for w in caught), "the warning points at the caller's line"


def test_depth_and_the_features_are_finite_where_the_sky_shows():
    r = corvane.Renderer(24, 16, scene="sky")
    for feature in (r.depth, r.albedo, r.normal):
        assert np.isfinite(feature()).all(), "before the first pass too"
    r.render(2)  # the start view's upper rows see only sky
    depth = r.depth()
    assert np.isfinite(depth).all() and np.isfinite(r.albedo()).all() and np.isfinite(r.normal()).all()
    assert (depth[0] == 0).all(), "the sky is 0, no surface"
    assert (depth[-1] > 0).all(), "the ground"


DISPLAY_CALLS = {
    "frame": lambda r, path, **display: r.frame(**display),
    "save": lambda r, path, **display: r.save(path, **display),
    "set_display": lambda r, path, **display: r.set_display(**display),
}


@pytest.mark.parametrize("call", DISPLAY_CALLS)
@pytest.mark.parametrize("display, message", [
    ({"exposure": float("nan")}, r"^exposure must be a finite number of stops \(EV\), not nan$"),
    ({"exposure": 1e300}, "not 1e\\+300"),
    ({"view": "log"}, r"^view must be 'standard' or 'filmic', not 'log'$"),
    ({"view": "Filmic"}, "not 'Filmic'"),
])
def test_display_arguments_are_checked(call, display, message, tmp_path):
    r = corvane.Renderer(4, 3)
    with pytest.raises(ValueError, match=message):
        DISPLAY_CALLS[call](r, tmp_path / "x.png", **display)
    assert not (tmp_path / "x.png").exists()
    assert r.display == {"exposure": 0.0, "view": "standard", "denoise": False}


def test_the_default_display_keeps_the_bytes_and_the_display_is_passed(tmp_path):
    r = corvane.Renderer(12, 8, scene="sky")
    r.render(3)
    usual = r.frame()
    assert (r.frame(exposure=0.0, view="standard") == usual).all()
    r.save(tmp_path / "usual.png")
    assert (tmp_path / "usual.png").read_bytes() == r._repr_png_()
    r.frame(exposure=-2.5, view="filmic")
    r.save(tmp_path / "filmic.png", exposure=1.0, view="filmic")
    r.set_display(exposure=1.5, view="filmic", denoise=True)
    assert r.display == {"exposure": 1.5, "view": "filmic", "denoise": True}
    assert r._repr_png_() == r._repr_png_(denoise=True)
    r.save(tmp_path / "shown.png", denoise=True, exposure=1.5, view="filmic")
    assert (tmp_path / "shown.png").read_bytes() == r._repr_png_(), "the notebook shows what save writes"
    r.save(tmp_path / "denoised.png", denoise=True)
    r.set_display()
    assert r._repr_png_(denoise=True) == (tmp_path / "denoised.png").read_bytes()
    for name in ("linear.pfm", "linear.exr"):
        r.save(tmp_path / name, exposure=0.0)  # the default display is no display
        with pytest.raises(ValueError, match=f"cannot save '.*{name}': exposure and view apply to PNG files"):
            r.save(tmp_path / ("bright-" + name), exposure=1.0)


def test_a_non_zero_exposure_changes_the_frame():
    r = corvane.Renderer(12, 8, scene="sky")
    r.render(3)
    usual = r.frame().astype(int)
    brighter = r.frame(exposure=1.0).astype(int)
    assert (brighter >= usual).all() and (brighter > usual).any()
    assert (r.frame(exposure=-1.0).astype(int) <= usual).all()
