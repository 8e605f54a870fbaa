// The ranks' agreement after every pass, without a barrier: each rank's
// wish goes into a non-blocking all-reduce, whose outcome every rank takes
// `lag` passes later. A rank therefore waits only for a rank that is `lag`
// passes behind it, not for the slowest rank after every pass.
#pragma once

#include <mpi.h>

#include <array>
#include <cstdint>
#include <vector>

#include "mpi/mpi_job.hpp"
#include "hostkit/pass_loop.hpp"

namespace corvane::mpi {

class LaggedAgreement final : public cli::Agreement {
public:
    // MPI moves a non-blocking reduction on only inside an MPI call, here
    // once between passes. Its rounds (up the ranks' binomial tree and back
    // down, 2 * ceil(log2 size)) can thus take as many passes, so that is
    // the lag; at least 2, which gives a rank a whole pass of slack.
    static std::uint32_t lag_for(int ranks);

    // Allocates its slots once, here.
    explicit LaggedAgreement(const Job& job);
    // Reductions still on their way are left to MPI_Abort: waiting here, on
    // a path that did not settle, could wait for ranks that never come.
    ~LaggedAgreement() override = default;
    LaggedAgreement(const LaggedAgreement&) = delete;
    LaggedAgreement& operator=(const LaggedAgreement&) = delete;

    // Collective: started here, completed `lag` calls later.
    cli::PassDecision agree(const cli::PassDecision& wish) override;
    // Collective: completes every reduction still on its way.
    cli::PassDecision settle() override;

private:
    struct InFlight {
        std::array<int, 4> values{};
        MPI_Request request = MPI_REQUEST_NULL;
    };

    cli::PassDecision take_oldest();
    InFlight& slot(std::uint64_t index) { return slots_[index % slots_.size()]; }

    const Job& job_;
    std::uint32_t lag_;
    std::vector<InFlight> slots_;  // lag + 1: the ones on their way and this pass's
    std::uint64_t started_ = 0;    // reductions started
    std::uint64_t taken_ = 0;      // and taken; the rest are on their way
};

}  // namespace corvane::mpi
