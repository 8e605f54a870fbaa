// The integrator's loop, compiled once per SIMD target and chosen at run
// time: each lane takes a row, starts a path at each of its pixels in turn,
// runs the path steps that its hits ask for, and adds the finished sample to
// its pixel, whatever the other lanes do. Only rows and pixel sums are
// handled lane by lane.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "integrator/integrator.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <vector>

#include "accel/flat_scene.hpp"
#include "integrator/integrator.hpp"
#include "integrator/lanes-inl.hpp"
#include "integrator/materials/sampled-inl.hpp"
#include "integrator/path_steps-inl.hpp"
#include "parallel/pool.hpp"
#include "integrator/row_blocks.hpp"
#include "integrator/sampling.hpp"
#include "integrator/scene_queries-inl.hpp"

// Defined once, though foreach_target.h includes this file once per target.
#ifndef CORVANE_INTEGRATOR_TRACE_JOB_
#define CORVANE_INTEGRATOR_TRACE_JOB_
namespace corvane {

// What the workers of one trace share.
struct TraceJob {
    const PassRows& rows;
    const FlatScene& scene;
    std::span<RowBlock> blocks;  // one per worker, together all local rows
    QueryLog* log;               // tests only
    bool pinhole;                // the camera has no lens to sample
};

}  // namespace corvane
#endif

HWY_BEFORE_NAMESPACE();
namespace corvane {
namespace HWY_NAMESPACE {

// A new path in the lanes of `m`: two draws, the camera ray through the
// jittered pixel (two more for a point on a lens), white throughput, no
// radiance yet.
CORVANE_PHASE void StartPixels(const TraceJob& job, LaneState& s, M m) {
    const PassRows& rows = job.rows;
    const Df df;
    const Di di;
    VU rng = hn::Load(Du(), s.rng);
    const V r1 = NextF32(rng, m);
    const V r2 = NextF32(rng, m);
    hn::Store(rng, Du(), s.rng);
    const V u = hn::Div(hn::Add(hn::Load(df, s.column), r1), hn::Set(df, static_cast<float>(rows.width)));
    const V v = hn::Div(hn::Add(hn::Load(df, s.row_from_bottom), r2), hn::Set(df, static_cast<float>(rows.height)));
    const Camera& c = rows.camera;  // Camera::ray_at(u, v)
    const V3 origin = Set3(c.origin);
    const V3 on_plane = Add3(Add3(Set3(c.lower_left), Mul3(Set3(c.horizontal), u)), Mul3(Set3(c.vertical), v));
    if (job.pinhole) {
        Store3(origin, m, s.ox, s.oy, s.oz);
        Store3(Normalize3(Sub3(on_plane, origin)), m, s.dx, s.dy, s.dz);
    } else {
        const V r3 = NextF32(rng, m);
        const V r4 = NextF32(rng, m);
        hn::Store(rng, Du(), s.rng);
        const V rho = hn::Sqrt(r3);
        hn::Store(hn::Mul(r4, hn::Set(df, 6.2831855f)), df, s.phi);
        SinCosfLanes(s.phi, s.sin_phi, s.cos_phi, hn::Lanes(df));
        const V3 on_lens = Add3(Add3(origin, Mul3(Set3(c.lens_right), hn::Mul(rho, hn::Load(df, s.cos_phi)))),
                                Mul3(Set3(c.lens_up), hn::Mul(rho, hn::Load(df, s.sin_phi))));
        const V3 in_focus = Add3(origin, Mul3(Sub3(on_plane, origin), hn::Set(df, c.focus)));
        Store3(on_lens, m, s.ox, s.oy, s.oz);
        Store3(Normalize3(Sub3(in_focus, on_lens)), m, s.dx, s.dy, s.dz);
    }
    Store3(Set3(v3(1.0f, 1.0f, 1.0f)), m, s.tr, s.tg, s.tb);
    Store3(Set3(Vec3{}), m, s.rr, s.rg, s.rb);
    Store3(Set3(Vec3{}), m, s.fr, s.fg, s.fb);
    Store3(Set3(Vec3{}), m, s.fnx, s.fny, s.fnz);
    hn::Store(hn::IfThenZeroElse(m, hn::Load(df, s.inverse_distance)), df, s.inverse_distance);
    hn::Store(hn::IfThenZeroElse(m, hn::Load(df, s.travelled)), df, s.travelled);
    // A camera ray was drawn by no BSDF: what it meets is weighed against nothing.
    hn::Store(hn::IfThenZeroElse(m, hn::Load(df, s.bounce_pdf)), df, s.bounce_pdf);
    const auto mi = hn::RebindMask(di, m);
    hn::Store(hn::IfThenElseZero(hn::Not(mi), hn::Load(di, s.seen)), di, s.seen);
    hn::Store(hn::IfThenElse(mi, hn::Set(di, -1), hn::Load(di, s.count_emission)), di, s.count_emission);
    hn::Store(hn::IfThenElseZero(hn::Not(mi), hn::Load(di, s.depth)), di, s.depth);
}

// Lane by lane: rows and pixel sums.
class Lanes {
public:
    Lanes(const TraceJob& job, std::size_t worker, LaneState& s) : job_(job), worker_(worker), s_(s) {}

    // Gives the lane the next untaken row, seeded by the pass and its image
    // row; false when none is left.
    bool take_row(std::size_t lane) {
        const auto taken = corvane::take_row(job_.blocks, worker_);
        if (!taken) return false;
        const std::size_t row = *taken;
        const std::uint64_t y = job_.rows.share.image_row(row);
        s_.local_row[lane] = row;
        s_.x[lane] = 0;
        s_.column[lane] = 0.0f;
        s_.rng[lane] = row_seed(job_.rows.pass, y, job_.rows.seed);
        s_.row_from_bottom[lane] = static_cast<float>(job_.rows.height - 1 - y);
        return true;
    }

    // Adds the lane's (clamped) sample and its features to its pixel and
    // moves to its next pixel, taking a new row when the row is done. False
    // when the lane has no work left.
    CORVANE_PHASE bool finish_pixel(std::size_t lane) {
        const std::size_t width = job_.rows.width;
        const std::size_t pixel = s_.local_row[lane] * width + s_.x[lane];
        const Vec3 sample = v3(s_.rr[lane], s_.rg[lane], s_.rb[lane]);
        job_.rows.sums[pixel] += sample;
        if (!job_.rows.features.empty()) add_features(job_.rows.features[pixel], sample, lane);
        if (++s_.x[lane] == width) return take_row(lane);
        s_.column[lane] = static_cast<float>(s_.x[lane]);
        return true;
    }

private:
    void add_features(FeatureSums& f, Vec3 sample, std::size_t lane) const {
        if (job_.rows.pass % 2 == 1) f.odd += sample;
        f.albedo += v3(s_.fr[lane], s_.fg[lane], s_.fb[lane]);
        f.normal += v3(s_.fnx[lane], s_.fny[lane], s_.fnz[lane]);
        f.inverse_distance += s_.inverse_distance[lane];
    }

    const TraceJob& job_;
    std::size_t worker_;
    LaneState& s_;
};

// One segment of every live path: the closest hit, then the step its
// material asks for, roulette and the depth limit; returns the lanes whose
// path ended.
CORVANE_PHASE M Segment(const TraceJob& job, LaneState& s) {
    const Df df;
    const Di di;
    const FlatScene& scene = job.scene;
    const HitLanes h = ClosestHit(scene, s);
    const M alive = MaskOf(s.alive);
    const M unseen = job.rows.features.empty() ? hn::FirstN(df, 0) : hn::AndNot(MaskOf(s.seen), alive);
    if (job.log != nullptr) LogHits(*job.log, s, alive, scene.smooth);
    const auto is = [&](MaterialKind k) { return hn::RebindMask(df, hn::Eq(h.kind, hn::Set(di, lane_kind(k)))); };
    const M hit = hn::And(alive, hn::RebindMask(df, hn::Gt(h.object, hn::Set(di, -1))));
    const M miss = hn::And(alive, hn::Not(hit));
    const M checker = hn::And(hit, is(MaterialKind::checker));
    const M diffuse = hn::Or(hn::And(hit, is(MaterialKind::diffuse)), checker);
    const M emissive = hn::And(hit, is(MaterialKind::emissive));
    M ending = hn::Or(miss, emissive);
    const bool features = !hn::AllFalse(df, unseen);
    const V length = features ? SegmentLength(s, hn::And(unseen, hit)) : hn::Zero(df);

    if (scene.sky && !hn::AllFalse(df, miss)) SkyStep(s, miss);
    if (scene.background && !hn::AllFalse(df, miss)) BackgroundStep(s, miss, scene.background_colour);
    if (scene.environment != nullptr && !hn::AllFalse(df, miss)) EnvironmentStep(scene, s, miss);
    // Scenes without a sampled BSDF run none of its steps.
    M sampled = hn::FirstN(df, 0);
    V3 sampled_albedo;
    if (!scene.mis) {
        if (!hn::AllFalse(df, emissive)) EmissiveStep(s, emissive, h, false, hn::Set(df, 1.0f));
    } else {
        sampled = SampledLanes(hit, h);
        const V3 e = h.emission;
        const V zero = hn::Zero(df);
        const M glows = hn::Or(hn::Or(hn::Gt(e.x, zero), hn::Gt(e.y, zero)), hn::Gt(e.z, zero));
        const M emitting = hn::Or(emissive, hn::And(sampled, glows));
        if (!hn::AllFalse(df, emitting)) EmissiveStep(s, emitting, h, true, EmissionWeight(scene, s, emitting, h));
        if (features) sampled_albedo = Mul3(Load3(s.tr, s.tg, s.tb), h.albedo);  // before the step changes it
        if (!hn::AllFalse(df, sampled)) {
            ending = hn::Or(ending, SampledSteps(SampledMaterials{}, scene, s, sampled, h, job.log));
        }
    }
    if (!hn::AllFalse(df, diffuse)) ending = hn::Or(ending, DiffuseStep(scene, s, diffuse, h, checker, job.log));
    const M metal = hn::And(hit, is(MaterialKind::metal));
    if (!hn::AllFalse(df, metal)) ending = hn::Or(ending, MetalStep(s, metal, h, scene.smooth));
    const M glass = hn::And(hit, is(MaterialKind::glass));
    if (!hn::AllFalse(df, glass)) GlassStep(s, glass, h, scene.smooth);
    if (features) {
        FeatureStep(s, unseen, diffuse, emissive, miss, hn::Or(metal, glass), length, scene.smooth);
        if (scene.mis) SampledFeatureStep(s, unseen, sampled, sampled_albedo, length, scene.smooth);
    }
    // Only a sampled bounce's density reaches the next hit.
    if (scene.mis) hn::Store(hn::IfThenElseZero(sampled, hn::Load(df, s.bounce_pdf)), df, s.bounce_pdf);

    VI depth = hn::Load(di, s.depth);
    const M asks = hn::And(hn::And(alive, hn::Not(ending)),
                           hn::RebindMask(df, hn::Gt(depth, hn::Set(di, kRouletteFromDepth - 1))));
    if (!hn::AllFalse(df, asks)) ending = hn::Or(ending, hn::And(asks, hn::Not(RouletteStep(s, asks))));
    const M going = hn::And(alive, hn::Not(ending));
    depth = hn::IfThenElse(hn::RebindMask(di, going), hn::Add(depth, hn::Set(di, 1)), depth);
    hn::Store(depth, di, s.depth);
    return hn::Or(ending, hn::And(going, hn::RebindMask(df, hn::Eq(depth, hn::Set(di, kMaxSegments)))));
}

// A worker's share of the job: its lanes take rows until none is left.
void TraceRows(const TraceJob& job, std::size_t worker) {
    const Df df;
    const std::size_t n = hn::Lanes(df);
    LaneState s{};
    Lanes lanes(job, worker, s);
    std::size_t live = 0;
    for (std::size_t lane = 0; lane < n; ++lane) {
        const bool taken = lanes.take_row(lane);
        s.alive[lane] = taken ? -1 : 0;
        live += taken ? 1 : 0;
    }
    StartPixels(job, s, MaskOf(s.alive));

    while (live != 0) {
        const M ending = Segment(job, s);
        if (hn::AllFalse(df, ending)) continue;
        ClampSamples(s, ending);
        for (std::uint32_t bits = Bits(ending); bits != 0; bits &= bits - 1) {
            const auto lane = static_cast<std::size_t>(std::countr_zero(bits));
            if (lanes.finish_pixel(lane)) continue;
            s.alive[lane] = 0;
            --live;
        }
        StartPixels(job, s, hn::And(ending, MaskOf(s.alive)));
    }
}

}  // namespace HWY_NAMESPACE
}  // namespace corvane
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace corvane {

HWY_EXPORT(TraceRows);

namespace {

// Runs `workers` workers (1 on the calling thread) over the rows.
void trace(const PassRows& rows, std::size_t workers, QueryLog* log) {
    if (rows.width == 0 || rows.sums.empty()) return;
    const FlatScene& scene = rows.scene;
    const std::size_t row_count = rows.sums.size() / rows.width;
    workers = std::clamp<std::size_t>(workers, 1, row_count);
    std::vector<RowBlock> blocks(workers);
    split_rows(blocks, row_count);
    const TraceJob job{rows, scene, blocks, log, rows.camera.lens_right == Vec3{} && rows.camera.lens_up == Vec3{}};
    if (workers == 1) {
        HWY_DYNAMIC_DISPATCH(TraceRows)(job, 0);
        return;
    }
    pool::run_tasks(
        workers,
        [](void* context, std::size_t worker) {
            HWY_DYNAMIC_DISPATCH(TraceRows)(*static_cast<const TraceJob*>(context), worker);
        },
        const_cast<TraceJob*>(&job));
}

}  // namespace

void trace_pass(const PassRows& rows) { trace(rows, pool::worker_count(), nullptr); }

void trace_rows(const PassRows& rows) { trace(rows, 1, nullptr); }

void trace_rows(const PassRows& rows, QueryLog& log) { trace(rows, 1, &log); }

}  // namespace corvane
#endif
