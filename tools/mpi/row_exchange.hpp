// Moving pixel sums between the ranks' row shares and rank 0's whole image.
// Rank r holds image rows r, r + size, r + 2 * size, ... top to bottom.
#pragma once

#include <span>
#include <vector>

#include "corvane/math.hpp"
#include "corvane/renderer.hpp"
#include "mpi_job.hpp"

namespace corvane::mpi {

// Every rank's sums in image order on rank 0 (width * height); empty on the
// others. Collective.
std::vector<Vec3> gather_image(const Job& job, const Renderer& share);

// This rank's rows of rank 0's whole-image `sums` (taken, and ignored on
// the other ranks). Collective.
std::vector<Vec3> scatter_image(const Job& job, const Renderer& share, std::vector<Vec3> sums);

}  // namespace corvane::mpi
