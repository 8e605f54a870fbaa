/*
 * Reports a render's progress to a Python callable or as a text bar on sys.stderr. The constructor
 * sets at most one of the two; with neither, update() and finish() do nothing. finish() comes
 * last, after a failure too, because the bar keeps rewriting one line that has no newline yet.
 */
#include "progress.hpp"

#include <string>

namespace py = pybind11;

namespace corvane::python {

namespace {

constexpr std::uint64_t kBarWidth = 30;

}  // namespace

Progress::Progress(const py::object& progress, std::uint64_t start, std::uint64_t total)
    : start_(start), total_(total) {
    // Tested by identity, not truth: 0 and 1 are not taken for False and True but get the
    // TypeError below.
    if (progress.is_none() || progress.is(py::bool_(false))) return;
    if (progress.is(py::bool_(true))) {
        stream_ = py::module_::import("sys").attr("stderr");
        // Without passes to come, total_ equals start_ and draw() would divide by zero.
        if (!stream_.is_none() && total_ > start_) draw(start_);
        return;
    }
    if (!PyCallable_Check(progress.ptr())) {
        throw py::type_error("progress must be None, True (a bar on stderr) or a function taking (samples done, total)");
    }
    callback_ = progress;
}

void Progress::update(std::uint64_t done) {
    if (callback_) callback_(done, total_);
    if (stream_ && !stream_.is_none()) draw(done);
}

// Redrawn only when the bar's text changes, at most a thousand times a
// render, so that a log of it stays short.
void Progress::draw(std::uint64_t done) {
    // Counts this render alone: from 10 to 14 samples, 11 done gives 250 here and 1 * 30 / 4 = 7
    // filled cells.
    const auto permille = static_cast<std::int64_t>((done - start_) * 1000 / (total_ - start_));
    if (permille == drawn_) return;
    drawn_ = permille;
    const std::uint64_t filled = (done - start_) * kBarWidth / (total_ - start_);
    const std::string bar = "\r[" + std::string(filled, '#') + std::string(kBarWidth - filled, '-') + "] " +
                            std::to_string(done) + "/" + std::to_string(total_) + " samples";
    stream_.attr("write")(bar);
    stream_.attr("flush")();
}

void Progress::finish() {
    // drawn_ is still -1 when no bar was drawn, and then no empty line is written.
    if (stream_ && !stream_.is_none() && drawn_ >= 0) {
        stream_.attr("write")("\n");
        stream_.attr("flush")();
    }
}

}  // namespace corvane::python
