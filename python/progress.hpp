// What render(progress=...) reports after every pass: nothing, a call of
// the caller's function, or a bar on sys.stderr.
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>

namespace corvane::python {

class Progress {
public:
    // `progress` is None or False (nothing), True (a bar) or a callable
    // taking (samples done, total); anything else raises TypeError. The
    // render goes from `start` samples to `total`.
    Progress(const pybind11::object& progress, std::uint64_t start, std::uint64_t total);

    // After a pass, with the GIL held; an exception of the callback goes on
    // to the caller of render.
    void update(std::uint64_t done);

    // Ends the bar's line, also when the render stops early.
    void finish();

private:
    void draw(std::uint64_t done);

    pybind11::object callback_;
    pybind11::object stream_;  // the bar's, when drawn
    std::uint64_t start_ = 0;
    std::uint64_t total_ = 0;
    std::int64_t drawn_ = -1;  // the tenths of a percent last drawn
};

}  // namespace corvane::python
