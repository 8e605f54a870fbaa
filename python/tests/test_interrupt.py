"""Ctrl-C during long work in C++ (a scene's load, a renderer's build): other
threads run meanwhile and the interrupt ends it (the module's test build,
whose hook waits until interrupted however fast the machine is)."""
import _thread
import threading
import time

import pytest

import corvane


def test_ctrl_c_ends_the_work_and_other_threads_run_meanwhile():
    def interrupt_once_waiting():
        # Runs only while the main thread has let go of the GIL.
        while not corvane._waiting():
            time.sleep(0.001)
        _thread.interrupt_main()

    helper = threading.Thread(target=interrupt_once_waiting)
    helper.start()
    with pytest.raises(KeyboardInterrupt):
        corvane._wait_until_interrupted()
    helper.join()
    assert not corvane._waiting(), "the work was waited for"
    r = corvane.Renderer(4, 3)  # loads go on as before
    r.render(1)
    assert r.samples == 1
