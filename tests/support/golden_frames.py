"""The golden frames (data/golden_frames.txt, named by $CORVANE_GOLDEN_FRAMES)
as pytest cases: scene, width, height, passes, view (yaw, pitch) or None,
and the SHA-256 of the RGBA8 frame."""
import os

import pytest


def golden_frames():
    with open(os.environ["CORVANE_GOLDEN_FRAMES"]) as lines:
        for line in lines:
            if line.strip() and not line.startswith("#"):
                scene, width, height, passes, yaw, pitch, sha256 = line.split()
                view = None if yaw == "-" else (float(yaw), float(pitch))
                yield pytest.param(scene, int(width), int(height), int(passes), view, sha256, id=line.strip()[:40])
