#include "mpi/row_exchange.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <cstdint>
#include <string>
#include <utility>

#include "hostkit/exit_status.hpp"
#include "terminal/terminal_text.hpp"

namespace corvane::mpi {

namespace {

using cli::kRunError;

static_assert(sizeof(Vec3) == 3 * sizeof(float), "sums travel as packed floats");
static_assert(sizeof(FeatureSums) == 10 * sizeof(float), "feature sums travel as packed floats");

// One image row of pixel values of type T as one MPI element: counts and
// offsets in rows stay far inside an int for any image the tool accepts.
template <typename T>
class RowType {
public:
    explicit RowType(std::uint64_t width) {
        MPI_Type_contiguous(static_cast<int>(width * (sizeof(T) / sizeof(float))), MPI_FLOAT, &type_);
        MPI_Type_commit(&type_);
    }
    ~RowType() { MPI_Type_free(&type_); }
    RowType(const RowType&) = delete;
    RowType& operator=(const RowType&) = delete;
    MPI_Datatype get() const { return type_; }

private:
    MPI_Datatype type_ = MPI_DATATYPE_NULL;
};

// Each rank's rows, back to back in rank order: the layout a gather fills.
struct Layout {
    std::vector<int> rows;
    std::vector<int> first;  // offset of each rank's rows, in rows

    Layout(std::uint64_t height, int size) : rows(size), first(size) {
        int offset = 0;
        for (int r = 0; r < size; ++r) {
            const RowShare share{static_cast<std::uint64_t>(r), static_cast<std::uint64_t>(size)};
            rows[r] = static_cast<int>(share.rows_of(height));
            first[r] = offset;
            offset += rows[r];
        }
    }
};

// Row k of rank r is image row r + k * size: the two orders of the rows.
struct RowOrder {
    const Layout& layout;
    std::uint64_t size;

    std::uint64_t grouped_of(std::uint64_t image_row) const {
        return static_cast<std::uint64_t>(layout.first[image_row % size]) + image_row / size;
    }
    std::uint64_t image_of(std::uint64_t grouped_row) const {
        std::uint64_t r = 0;
        while (r + 1 < size && static_cast<std::uint64_t>(layout.first[r + 1]) <= grouped_row) ++r;
        return r + (grouped_row - static_cast<std::uint64_t>(layout.first[r])) * size;
    }
};

// Puts into every row `to` the row source_of(to), in place, following each
// cycle of the permutation with one row aside: no second image in memory.
template <typename T, typename SourceOf>
void permute_rows(std::span<T> rows, std::uint64_t width, SourceOf source_of) {
    const std::uint64_t count = width == 0 ? 0 : rows.size() / width;
    const auto row = [&](std::uint64_t y) { return rows.subspan(y * width, width); };
    std::vector<bool> done(count);
    std::vector<T> aside(width);
    for (std::uint64_t start = 0; start < count; ++start) {
        if (done[start]) continue;
        std::copy_n(row(start).begin(), width, aside.begin());
        std::uint64_t to = start;
        for (std::uint64_t from = source_of(to); from != start; to = from, from = source_of(to)) {
            std::copy_n(row(from).begin(), width, row(to).begin());
            done[to] = true;
        }
        std::copy_n(aside.begin(), width, row(to).begin());
        done[to] = true;
    }
}

// Every rank's width and row count against rank 0's layout, before rows
// move: a rank with another image size would overflow rank 0's buffer or
// garble its rows. Ends the job on a mismatch. Collective.
void check_shares(const Job& job, const char* moving, std::uint64_t width, std::uint64_t rows, const Layout& layout) {
    const std::uint64_t mine[2] = {width, rows};
    std::vector<std::uint64_t> all(job.leader() ? 2 * static_cast<std::size_t>(job.size) : 0);
    MPI_Gather(mine, 2, MPI_UINT64_T, all.data(), 2, MPI_UINT64_T, 0, job.comm);
    if (!job.leader()) return;  // rank 0 ends the job if need be
    for (int r = 0; r < job.size; ++r) {
        const std::uint64_t their_width = all[2 * r];
        const std::uint64_t their_rows = all[2 * r + 1];
        const auto expected_rows = static_cast<std::uint64_t>(layout.rows[r]);
        if (their_width == width && their_rows == expected_rows) continue;
        abort_job(job,
                  std::string("cannot ") + moving + " the image: rank " + std::to_string(r) + " holds " +
                      cli::count_of(their_rows, "row", "rows") + " of " + std::to_string(their_width) +
                      " pixels where rank 0 expects " + cli::count_of(expected_rows, "row", "rows") + " of " +
                      std::to_string(width),
                  kRunError);
    }
}

}  // namespace

namespace {

// Every rank's `mine` rows in image order on rank 0; nothing on the others.
template <typename T>
std::vector<T> gather_rows(const Job& job, std::span<const T> mine, std::uint64_t width, std::uint64_t height) {
    const RowType<T> row(width);
    const Layout layout(height, job.size);
    std::vector<T> grouped(job.leader() ? width * height : 0);
    MPI_Gatherv(mine.data(), static_cast<int>(mine.size() / width), row.get(), grouped.data(), layout.rows.data(),
                layout.first.data(), row.get(), 0, job.comm);
    if (!job.leader()) return grouped;
    const RowOrder order{layout, static_cast<std::uint64_t>(job.size)};
    permute_rows(std::span<T>(grouped), width, [&order](std::uint64_t image_row) { return order.grouped_of(image_row); });
    return grouped;
}

template <typename T>
std::vector<T> scatter_rows(const Job& job, const Film& share, std::vector<T> values) {
    const std::uint64_t width = share.width();
    const std::uint64_t height = share.height();
    const RowType<T> row(width);
    const Layout layout(height, job.size);

    const std::uint64_t my_rows = width == 0 ? 0 : share.sums().size() / width;
    check_shares(job, "scatter", width, my_rows, layout);
    if (job.leader() && values.size() != width * height) {
        abort_job(job, "cannot scatter the image: " + std::to_string(values.size()) + " pixel sums for " +
                           std::to_string(width * height) + " pixels", kRunError);
    }

    if (job.leader()) {
        const RowOrder order{layout, static_cast<std::uint64_t>(job.size)};
        permute_rows(std::span<T>(values), width,
                     [&order](std::uint64_t grouped_row) { return order.image_of(grouped_row); });
    }
    std::vector<T> mine(share.sums().size());
    MPI_Scatterv(values.data(), layout.rows.data(), layout.first.data(), row.get(), mine.data(),
                 static_cast<int>(my_rows), row.get(), 0, job.comm);
    return mine;
}

}  // namespace

std::optional<Film> gather_image(const Job& job, const Film& share) {
    const std::uint64_t width = share.width();
    const std::uint64_t height = share.height();
    check_shares(job, "gather", width, width == 0 ? 0 : share.sums().size() / width, Layout(height, job.size));
    std::vector<Vec3> sums = gather_rows(job, share.sums(), width, height);
    // Every rank keeps features or none: the same options.
    if (!share.keeps_features()) {
        if (!job.leader()) return std::nullopt;
        Film whole(width, height);
        whole.restore(share.passes(), std::move(sums));
        return whole;
    }
    std::vector<FeatureSums> features = gather_rows(job, share.features(), width, height);
    if (!job.leader()) return std::nullopt;
    Film whole(width, height);
    whole.keep_features(true);
    whole.restore(share.passes(), std::move(sums), share.feature_passes(), std::move(features));
    return whole;
}

std::vector<Vec3> scatter_image(const Job& job, const Film& share, std::vector<Vec3> values) {
    return scatter_rows(job, share, std::move(values));
}

std::vector<FeatureSums> scatter_image(const Job& job, const Film& share, std::vector<FeatureSums> values) {
    return scatter_rows(job, share, std::move(values));
}

std::optional<NoiseEstimate> whole_image_noise(const Job& job, const Film& share) {
    const std::uint64_t width = share.width();
    const std::uint64_t per_row = noise_parts_per_row(width);
    std::vector<double> mine = share.noise_parts();
    // Rank 0 holds row 0, so its film alone tells whether there is an
    // estimate yet; the others send zeros when there is none.
    const bool known = !mine.empty();
    const std::uint64_t my_rows = width == 0 ? 0 : share.sums().size() / width;
    mine.resize(my_rows * per_row, 0.0);
    MPI_Datatype row = MPI_DATATYPE_NULL;
    MPI_Type_contiguous(static_cast<int>(per_row), MPI_DOUBLE, &row);
    MPI_Type_commit(&row);
    const Layout layout(share.height(), job.size);
    std::vector<double> grouped(job.leader() ? share.height() * per_row : 0);
    MPI_Gatherv(mine.data(), static_cast<int>(my_rows), row, grouped.data(), layout.rows.data(), layout.first.data(),
                row, 0, job.comm);
    MPI_Type_free(&row);
    double figures[2] = {std::numeric_limits<double>::quiet_NaN(), 0.0};
    if (job.leader() && known) {
        const RowOrder order{layout, static_cast<std::uint64_t>(job.size)};
        std::vector<double> parts(grouped.size());
        for (std::uint64_t y = 0; y < share.height(); ++y) {
            const auto from = grouped.begin() + static_cast<std::ptrdiff_t>(order.grouped_of(y) * per_row);
            std::copy(from, from + static_cast<std::ptrdiff_t>(per_row),
                      parts.begin() + static_cast<std::ptrdiff_t>(y * per_row));
        }
        if (const std::optional<NoiseEstimate> estimate = estimated_noise(parts, width)) {
            figures[0] = estimate->frame;
            figures[1] = estimate->watched;
        }
    }
    MPI_Bcast(figures, 2, MPI_DOUBLE, 0, job.comm);
    if (std::isnan(figures[0])) return std::nullopt;
    return NoiseEstimate{figures[0], figures[1]};
}

}  // namespace corvane::mpi
