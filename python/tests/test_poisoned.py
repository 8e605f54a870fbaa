"""A failed pass poisons the process-wide renderer (the module's test build)."""
import pytest

import corvane

POISON = "called `Result::unwrap()` on an `Err` value: PoisonError { .. }"


def test_a_failed_pass_poisons_every_flat_call_but_threads():
    corvane.pt_init(4, 3, False)
    corvane._fail_next_pass()
    with pytest.raises(RuntimeError) as failed:
        corvane.pt_render(2)
    assert str(failed.value) == corvane._INJECTED_FAILURE
    for call in (lambda: corvane.pt_init(4, 4), lambda: corvane.pt_render(1), corvane.pt_frame,
                 corvane.pt_samples, lambda: corvane.pt_set_camera(0, 0)):
        with pytest.raises(RuntimeError) as error:
            call()
        assert str(error.value) == POISON
    assert corvane.pt_threads() >= 1
    # Renderers of their own are independent of the process-wide one.
    r = corvane.Renderer(4, 3)
    r.render(1)
    assert r.samples == 1
