#include "row_exchange.hpp"

#include <algorithm>
#include <cstdint>
#include <utility>

namespace corvane::mpi {

namespace {

static_assert(sizeof(Vec3) == 3 * sizeof(float), "sums travel as packed floats");

// One image row of sums as one MPI element: counts and offsets in rows stay
// far inside an int for any image the tool accepts.
class RowType {
public:
    explicit RowType(std::uint64_t width) {
        MPI_Type_contiguous(static_cast<int>(width * 3), MPI_FLOAT, &type_);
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
template <typename SourceOf>
void permute_rows(std::span<Vec3> rows, std::uint64_t width, SourceOf source_of) {
    const std::uint64_t count = width == 0 ? 0 : rows.size() / width;
    const auto row = [&](std::uint64_t y) { return rows.subspan(y * width, width); };
    std::vector<bool> done(count);
    std::vector<Vec3> aside(width);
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

}  // namespace

std::optional<Film> gather_image(const Job& job, const Film& share) {
    const std::uint64_t width = share.width();
    const std::uint64_t height = share.height();
    const RowType row(width);
    const Layout layout(height, job.size);
    const std::span<const Vec3> mine = share.sums();

    std::vector<Vec3> grouped(job.leader() ? width * height : 0);
    MPI_Gatherv(mine.data(), static_cast<int>(mine.size() / width), row.get(), grouped.data(), layout.rows.data(),
                layout.first.data(), row.get(), 0, job.comm);
    if (!job.leader()) return std::nullopt;

    const RowOrder order{layout, static_cast<std::uint64_t>(job.size)};
    permute_rows(grouped, width, [&order](std::uint64_t image_row) { return order.grouped_of(image_row); });
    Film whole(width, height);
    whole.restore(share.passes(), std::move(grouped));
    return whole;
}

std::vector<Vec3> scatter_image(const Job& job, const Film& share, std::vector<Vec3> sums) {
    const std::uint64_t width = share.width();
    const std::uint64_t height = share.height();
    const RowType row(width);
    const Layout layout(height, job.size);

    if (job.leader()) {
        const RowOrder order{layout, static_cast<std::uint64_t>(job.size)};
        permute_rows(sums, width, [&order](std::uint64_t grouped_row) { return order.image_of(grouped_row); });
    }
    std::vector<Vec3> mine(share.sums().size());
    MPI_Scatterv(sums.data(), layout.rows.data(), layout.first.data(), row.get(), mine.data(),
                 static_cast<int>(mine.size() / width), row.get(), 0, job.comm);
    return mine;
}

}  // namespace corvane::mpi
