#include "row_exchange.hpp"

#include <algorithm>
#include <cstdint>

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

// Calls fn(grouped offset, image offset) for the first pixel of every row:
// rank r's k-th row is image row r + k * size.
template <typename Fn>
void for_each_row(std::uint64_t width, int size, const Layout& layout, Fn fn) {
    for (int r = 0; r < size; ++r) {
        for (int k = 0; k < layout.rows[r]; ++k) {
            const std::uint64_t grouped_row = static_cast<std::uint64_t>(layout.first[r]) + static_cast<std::uint64_t>(k);
            const std::uint64_t image_row = static_cast<std::uint64_t>(r) + static_cast<std::uint64_t>(k) * static_cast<std::uint64_t>(size);
            fn(static_cast<std::ptrdiff_t>(grouped_row * width), static_cast<std::ptrdiff_t>(image_row * width));
        }
    }
}

}  // namespace

std::vector<Vec3> gather_image(const Job& job, const Renderer& share) {
    const std::uint64_t width = share.width();
    const std::uint64_t height = share.height();
    const RowType row(width);
    const Layout layout(height, job.size);
    const std::span<const Vec3> mine = share.sums();

    std::vector<Vec3> grouped(job.leader() ? width * height : 0);
    MPI_Gatherv(mine.data(), static_cast<int>(mine.size() / width), row.get(), grouped.data(), layout.rows.data(),
                layout.first.data(), row.get(), 0, job.comm);
    if (!job.leader()) return {};

    std::vector<Vec3> image(width * height);
    const auto row_length = static_cast<std::ptrdiff_t>(width);
    for_each_row(width, job.size, layout, [&](std::ptrdiff_t in_grouped, std::ptrdiff_t in_image) {
        std::copy_n(grouped.begin() + in_grouped, row_length, image.begin() + in_image);
    });
    return image;
}

std::vector<Vec3> scatter_image(const Job& job, const Renderer& share, std::span<const Vec3> sums) {
    const std::uint64_t width = share.width();
    const std::uint64_t height = share.height();
    const RowType row(width);
    const Layout layout(height, job.size);

    std::vector<Vec3> grouped(job.leader() ? width * height : 0);
    if (job.leader()) {
        const auto row_length = static_cast<std::ptrdiff_t>(width);
        for_each_row(width, job.size, layout, [&](std::ptrdiff_t in_grouped, std::ptrdiff_t in_image) {
            std::copy_n(sums.begin() + in_image, row_length, grouped.begin() + in_grouped);
        });
    }
    std::vector<Vec3> mine(share.sums().size());
    MPI_Scatterv(grouped.data(), layout.rows.data(), layout.first.data(), row.get(), mine.data(),
                 static_cast<int>(mine.size() / width), row.get(), 0, job.comm);
    return mine;
}

}  // namespace corvane::mpi
