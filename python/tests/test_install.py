"""Installing the package as its users do: pip from a clone, a wheel, cmake --install into ~/.local."""
import hashlib
import os
import pathlib
import shutil
import subprocess
import sys
import zipfile

import pytest

SOURCE = pathlib.Path(os.environ["CORVANE_SOURCE_DIR"])
PYTHON = os.environ["CORVANE_PYTHON"]
TESTS = pathlib.Path(__file__).parent

# The built-in Cornell box at 33x17 after 7 passes (tests/data/golden_frames.txt).
RENDER = """
import hashlib, sys
import corvane
r = corvane.Renderer(33, 17, scene="cornell")
r.render(7)
print(corvane.__file__)
print(hashlib.sha256(r.frame()).hexdigest())
"""
CORNELL_33x17x7 = "f234074961083409533baefa86af2c83c403e0661f692cb0fa1523df1b71a973"


def run(command, **kwargs):
    done = subprocess.run([str(part) for part in command], capture_output=True, text=True, **kwargs)
    assert done.returncode == 0, f"{command} failed:\n{done.stdout[-4000:]}\n{done.stderr[-4000:]}"
    return done.stdout


def rendered_by(python, cwd):
    """Where `python` imports corvane from, and whether it renders the golden frame."""
    module, digest = run([python, "-c", RENDER], cwd=cwd, env=clean_env()).split()
    assert digest == CORNELL_33x17x7
    return pathlib.Path(module)


def clean_env(**more):
    env = {key: value for key, value in os.environ.items() if not key.startswith("PYTHON")}
    env.update(more)
    return env


def new_venv(folder):
    run([PYTHON, "-m", "venv", "--system-site-packages", folder])
    return folder / "bin" / "python"


@pytest.fixture(scope="module")
def clone(tmp_path_factory):
    """A copy of the source as a clone holds it, built and installed by pip into a new virtual environment."""
    root = tmp_path_factory.mktemp("install")
    clone = root / "corvane"
    shutil.copytree(SOURCE, clone, ignore=shutil.ignore_patterns(".git", "build", "node_modules", "dist", "*.egg-info"))
    python = new_venv(root / "venv")
    # Relative paths under the clone let ccache reuse an earlier build's objects.
    env = clean_env(CCACHE_BASEDIR=str(clone))
    env.setdefault("CMAKE_BUILD_PARALLEL_LEVEL", "2")
    run([python, "-m", "pip", "install", "--no-build-isolation", "--no-index", "--quiet", clone], cwd=root, env=env)
    return clone, python, env


def test_pip_installs_the_package_into_the_virtual_environment(clone):
    source, python, _ = clone
    venv = python.parent.parent
    module = rendered_by(python, cwd=venv.parent)
    assert module.is_relative_to(venv), module
    assert {"__init__.pyi", "py.typed"} <= set(os.listdir(module.parent))


def test_an_interpreter_that_cannot_build_says_so_on_one_line(tmp_path):
    # A venv of its own lacks the system's NumPy and wheel, as a pyenv
    # interpreter does; offline pip cannot fetch them.
    run([PYTHON, "-m", "venv", tmp_path / "bare"])
    python = tmp_path / "bare" / "bin" / "python"
    done = subprocess.run([python, "-m", "pip", "install", "--no-build-isolation", "--no-index", SOURCE],
                          capture_output=True, text=True, cwd=tmp_path, env=clean_env())
    assert done.returncode != 0
    lines = [line.strip() for line in done.stdout.splitlines() + done.stderr.splitlines() if "corvane: " in line]
    assert len(lines) == 1, done.stdout + done.stderr
    assert lines[0].startswith(f"corvane: cannot build for {python} (Python 3.") and "it lacks wheel, numpy" in lines[0]
    assert "CMake" not in done.stdout + done.stderr, "it stops before the build"


def have_mypy():
    return subprocess.run([PYTHON, "-c", "import mypy"], capture_output=True).returncode == 0


@pytest.mark.skipif(not have_mypy(), reason="mypy is not installed")
def test_the_installed_stubs_give_mypy_every_signature(clone, tmp_path):
    _, python, _ = clone
    good = tmp_path / "good.py"
    good.write_text(
        "import pathlib\nimport corvane\n"
        "r = corvane.Renderer(8, 6, scene=pathlib.Path('a.json'), threads=2)\n"
        "r.render(4, progress=lambda done, total: None)\n"
        "r.restore(r.sums())\nr.save('x.exr', aovs=True)\n"
        "noise: float | None = r.noise()\nscene: str = r.scene\n")
    bad = tmp_path / "bad.py"
    bad.write_text("import corvane\nr = corvane.Renderer(8, 6)\nr.render('4')\nr.save(3)\n")
    mypy = [PYTHON, "-m", "mypy", "--no-incremental", "--python-executable", python]
    run(mypy + [good], cwd=tmp_path)
    checked = subprocess.run([str(p) for p in mypy + [bad]], capture_output=True, text=True, cwd=tmp_path)
    assert "bad.py:3: error" in checked.stdout and "bad.py:4: error" in checked.stdout, checked.stdout
    # The stubs against the module itself: every name and signature there.
    run([python, "-m", "mypy.stubtest", "corvane", "--allowlist", TESTS / "stubtest_allowlist.txt"], cwd=tmp_path,
        env=clean_env())


def have_build():
    return subprocess.run([PYTHON, "-c", "import build"], capture_output=True).returncode == 0


@pytest.mark.skipif(not have_build(), reason="python3-build is not installed")
def test_a_wheel_installs_elsewhere(clone, tmp_path):
    source, _, env = clone
    run([PYTHON, "-m", "build", "--wheel", "--no-isolation", "--outdir", tmp_path / "dist", source], cwd=tmp_path,
        env=env)
    (wheel,) = (tmp_path / "dist").glob("corvane-*.whl")
    names = zipfile.ZipFile(wheel).namelist()
    assert {"corvane/__init__.py", "corvane/__init__.pyi", "corvane/py.typed"} <= set(names)
    assert any(name.startswith("corvane/_core.") and name.endswith(".so") for name in names), names
    python = new_venv(tmp_path / "venv")
    run([python, "-m", "pip", "install", "--no-index", "--quiet", wheel], cwd=tmp_path)
    assert rendered_by(python, cwd=tmp_path).is_relative_to(tmp_path / "venv")


def test_cmake_install_puts_the_package_in_the_user_site(tmp_path):
    home = tmp_path / "home"
    run(["cmake", "--install", os.environ["CORVANE_BUILD_DIR"], "--component", "python", "--prefix",
         home / ".local"], env=clean_env(HOME=str(home)))
    module = run([PYTHON, "-c", "import corvane; print(corvane.__file__)"], cwd=tmp_path, env=clean_env(HOME=str(home)))
    assert pathlib.Path(module.strip()).is_relative_to(home / ".local" / "lib"), module
    assert "site-packages" in module, "the user site, which Debian's Python searches under ~/.local"
    run([PYTHON, "-c", RENDER], cwd=tmp_path, env=clean_env(HOME=str(home)))
