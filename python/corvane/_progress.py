"""What Renderer.render shows of its progress: a tqdm bar, one updating line
or the caller's function. The render calls reporter() once, then update()
after every pass and close() at the end, also when it stops early."""
import sys
import time

# The plain line is redrawn at most this often (seconds), so that a log of
# it stays short; the last state is always drawn.
_REDRAW = 0.1


def reporter(progress, start, end, passes, time_budget, noise_target):
    """The reporter of render(progress=...), or None when nothing is shown.

    The render goes from `start` samples to at most `end`; `passes` is the
    count asked for (None when only a time or noise target bounds it)."""
    if progress is False:
        return None
    if progress is not None and progress is not True:
        if not callable(progress):
            raise TypeError("progress must be None (shown when interactive), True, False or a function "
                            "taking (samples done, total), not " + type(progress).__name__)
        return _Callback(progress, end)
    if progress is None and not _interactive():
        return None
    goal = _Goal(start, passes, time_budget, noise_target)
    bar = _tqdm_bar(goal)
    return bar if bar is not None else _Line(goal)


def _notebook():
    ipython = sys.modules.get("IPython")  # never imported for this
    shell = ipython.get_ipython() if ipython is not None and hasattr(ipython, "get_ipython") else None
    return shell is not None and type(shell).__name__ == "ZMQInteractiveShell"


def _interactive():
    stream = sys.stderr
    return _notebook() or (stream is not None and hasattr(stream, "isatty") and stream.isatty())


class _Callback:
    def __init__(self, function, end):
        self._function = function
        self._end = end

    def update(self, done, seconds, psnr):
        self._function(done, self._end)

    def close(self):
        pass


class _Goal:
    """What stops the render, and how far it has come towards it."""

    def __init__(self, start, passes, time_budget, noise_target):
        self.start = start
        self.passes = passes
        self.time_budget = time_budget
        self.noise_target = noise_target

    def bar_total(self):
        """The bar's total and unit: the passes when counted, else the seconds."""
        if self.passes is not None:
            return self.passes, "pass"
        if self.time_budget is not None:
            return self.time_budget, "s"
        return None, "pass"

    def bar_position(self, done, seconds):
        if self.passes is not None or self.time_budget is None:
            return done - self.start
        return min(seconds, self.time_budget)

    def noise_text(self, psnr):
        if self.noise_target is None or psnr is None:
            return ""
        return f"{psnr:.1f} of {self.noise_target:g} dB"

    def line(self, done, seconds, psnr):
        text = f"{done - self.start}"
        if self.passes is not None:
            text += f"/{self.passes}"
        text += f" passes, {seconds:.1f}"
        if self.time_budget is not None:
            text += f"/{self.time_budget:g}"
        text += " s"
        noise = self.noise_text(psnr)
        return "corvane: " + text + (", " + noise if noise else "")


def _tqdm_bar(goal):
    try:
        from tqdm.auto import tqdm  # type: ignore[import]
    except ImportError:
        return None
    return _Tqdm(tqdm, goal)


class _Tqdm:
    def __init__(self, tqdm, goal):
        total, unit = goal.bar_total()
        self._goal = goal
        self._bar = tqdm(total=total, unit=unit, desc="corvane")
        self._position = 0

    def update(self, done, seconds, psnr):
        position = self._goal.bar_position(done, seconds)
        self._bar.update(position - self._position)
        self._position = position
        noise = self._goal.noise_text(psnr)
        if noise:
            self._bar.set_postfix_str(noise, refresh=False)

    def close(self):
        self._bar.close()


class _Line:
    """One line, redrawn in place: a notebook's output, else sys.stderr."""

    def __init__(self, goal):
        self._goal = goal
        self._handle = None
        self._drawn = None
        self._last = None
        self._when = 0.0
        self._width = 0
        if _notebook():
            from IPython.display import display  # type: ignore[import]
            self._handle = display({"text/plain": goal.line(goal.start, 0.0, None)}, raw=True, display_id=True)

    def update(self, done, seconds, psnr):
        self._last = self._goal.line(done, seconds, psnr)
        now = time.monotonic()
        if now - self._when >= _REDRAW:
            self._when = now
            self._draw()

    def _draw(self):
        if self._last is None or self._last == self._drawn:
            return
        self._drawn = self._last
        if self._handle is not None:
            self._handle.update({"text/plain": self._last}, raw=True)
            return
        stream = sys.stderr
        if stream is not None:
            # Spaces over what a longer line left.
            stream.write("\r" + self._last + " " * max(0, self._width - len(self._last)))
            stream.flush()
            self._width = len(self._last)

    def close(self):
        self._draw()
        if self._handle is None and self._drawn is not None and sys.stderr is not None:
            sys.stderr.write("\n")
            sys.stderr.flush()
