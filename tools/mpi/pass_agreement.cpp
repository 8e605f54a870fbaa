#include "mpi/pass_agreement.hpp"

#include <algorithm>
#include <bit>

namespace corvane::mpi {

std::uint32_t LaggedAgreement::lag_for(int ranks) {
    const auto rounds = static_cast<std::uint32_t>(std::bit_width(static_cast<unsigned>(std::max(ranks, 1) - 1)));
    return std::max<std::uint32_t>(2, 2 * rounds);
}

LaggedAgreement::LaggedAgreement(const Job& job) : job_(job), lag_(lag_for(job.size)), slots_(lag_ + 1) {}

cli::PassDecision LaggedAgreement::agree(const cli::PassDecision& wish) {
    InFlight& mine = slot(started_);  // taken already: at most `lag` are on their way
    mine.values = {wish.stop ? 1 : 0, wish.save ? 1 : 0, wish.signal, wish.estimate ? 1 : 0};
    MPI_Iallreduce(MPI_IN_PLACE, mine.values.data(), static_cast<int>(mine.values.size()), MPI_INT, MPI_MAX,
                   job_.comm, &mine.request);
    ++started_;
    if (started_ - taken_ > lag_) return take_oldest();
    // Nothing to take yet: still let MPI move what is on its way before this
    // rank renders its next pass.
    int done = 0;
    MPI_Test(&slot(taken_).request, &done, MPI_STATUS_IGNORE);
    return {};
}

cli::PassDecision LaggedAgreement::settle() {
    cli::PassDecision rest;
    while (taken_ < started_) rest = cli::merged(rest, take_oldest());
    return rest;
}

cli::PassDecision LaggedAgreement::take_oldest() {
    InFlight& oldest = slot(taken_);
    MPI_Wait(&oldest.request, MPI_STATUS_IGNORE);  // at once when a test completed it
    ++taken_;
    return {oldest.values[0] != 0, oldest.values[1] != 0, oldest.values[2], oldest.values[3] != 0};
}

}  // namespace corvane::mpi
