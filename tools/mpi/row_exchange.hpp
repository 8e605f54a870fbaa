// Moving pixel sums between the ranks' row shares and rank 0's whole image.
// Rank r holds image rows r, r + size, r + 2 * size, ... top to bottom.
#pragma once

#include <optional>
#include <span>
#include <vector>

#include "corvane/math.hpp"
#include "corvane/film.hpp"
#include "mpi/mpi_job.hpp"

namespace corvane::mpi {

// Every rank's rows as one film of the whole image on rank 0; nothing on
// the others. Collective.
std::optional<Film> gather_image(const Job& job, const Film& share);

// This rank's rows of rank 0's whole-image `values` (taken, and ignored on
// the other ranks): pixel sums or feature sums. Collective.
std::vector<Vec3> scatter_image(const Job& job, const Film& share, std::vector<Vec3> values);
std::vector<FeatureSums> scatter_image(const Job& job, const Film& share, std::vector<FeatureSums> values);

// The noise estimate of every rank's share.noise_parts() in image row
// order, on every rank: the whole image's, the same for any rank count.
// Collective.
std::optional<NoiseEstimate> whole_image_noise(const Job& job, const Film& share);

}  // namespace corvane::mpi
