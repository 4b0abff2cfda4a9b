/*
 * Turns one rectified pair into a plane of 8-bit levels. estimateDisparity checks the job and
 * hands it to a DisparityRun, which matches on a coarse grid, or takes the previous grid from the
 * history, and then upsamples and solves at full size. The grid's disparity, guide and confidence
 * share one block, so that the history can keep them with a single copy. Meanwhile a second thread
 * prepares the solver from the colours, and it must be joined before its result is read.
 */
#include "calib/disparity/disparity.h"

#include <algorithm>
#include <numeric>

#include "calib/disparity/bilateral_solver.h"
#include "calib/disparity/census.h"
#include "calib/disparity/cross_aggregation.h"
#include "calib/disparity/median_filter.h"
#include "calib/disparity/regions.h"
#include "calib/disparity/semi_global.h"
#include "calib/disparity/stereo_input.h"
#include "calib/disparity/temporal.h"
#include "calib/rectify/remap.h"
#include "runtime/thread.h"

namespace zelvorin::calib {
namespace {

// In pixels of the full size. A divisor of 4 gives arms of up to 125 grid pixels; a divisor of 3
// would give 167, which crossAggregate cuts to 127.
constexpr int kArmReachPixels = 501;
constexpr int kMedianSide = 3;
constexpr uint8_t kRejectedLevel = 200;

// The temporal mode rejects a frame that matches this badly while either image is darker than this.
constexpr int32_t kPoorMatchCost = 361;
constexpr int64_t kDarkMeanGray = 85;

// The solver's weight of a confidence code. No pixel is entirely free, and none entirely fixed.
constexpr float solverWeight(uint8_t code) { return std::min(static_cast<float>(code + 16) * (1.0f / 256), 0.95f); }

int64_t meanOf(Plane<const uint8_t> packed) {
  const int64_t count = int64_t{packed.width} * packed.height;
  return std::accumulate(packed.data, packed.data + count, int64_t{0}) / count;
}

// Gives each pixel of `out` the converted value of its grid cell, or of the nearest cell where it has none.
template <typename T, typename Convert>
void upsample(Plane<const uint8_t> grid, const DisparitySearch& search, Plane<T> out, const Convert& convert) {
  const int cellWidth = search.columnDivisor;
  for (int row = 0; row < grid.height; ++row) {
    const int top = row * search.rowDivisor;
    // The last grid row also covers the rows left over: with 11 rows and a divisor of 4, the
    // second of two grid rows fills rows 4 to 10.
    const int bottom = row == grid.height - 1 ? out.height : top + search.rowDivisor;
    const uint8_t* cells = grid.row(row);
    T* first = out.row(top);
    // Not cell by cell: the compiler would make a library call of every three bytes.
    for (int offset = 0; offset < cellWidth; ++offset) {
      for (int column = 0; column < grid.width; ++column) first[column * cellWidth + offset] = convert(cells[column]);
    }
    std::fill(first + grid.width * cellWidth, first + out.width, convert(cells[grid.width - 1]));
    for (int y = top + 1; y < bottom; ++y) std::copy_n(out.row(top), out.width, out.row(y));
  }
}

// One call of the driver. The polishing stages leave their data as it is when they find no room, and the run goes on.
class DisparityRun {
 public:
  // The grid size rounds down, so a width of 1283 and a divisor of 4 give 320 cells and leave 3
  // columns unmatched. The job is held by reference and must outlive the run.
  explicit DisparityRun(const DisparityJob& job)
      : job_(job),
        width_(job.levels.width / job.search.columnDivisor),
        height_(job.levels.height / job.search.rowDivisor),
        block_(job.mem),
        gray_(job.mem),
        index_(job.mem),
        subpixel_(job.mem),
        solver_(job.mem) {}

  DisparityStatus run() {
    if (width_ < 1 || height_ < 1) return DisparityStatus::kRejected;
    if (failed(allocate())) return DisparityStatus::kOutOfMemory;
    startPreparingSolver();
    if (!reusesHistory()) {
      RETURN_IF_FAILED(matchGrid());
      cleanUpGrid();
    }
    if (job_.history != nullptr) exchangeWithHistory(*job_.history);
    return solveAtFullSize();
  }

 private:
  Status allocate() {
    const int64_t frameBytes = int64_t{GridFrame::kBytesPerPixel} * width_ * height_;
    RETURN_IF_FAILED(block_.allocate(frameBytes));
    frame_ = GridFrame(block_.data(), width_, height_);
    for (PlaneBuffer<uint8_t>* plane : {&gray_, &index_, &subpixel_}) {
      RETURN_IF_FAILED(plane->allocate(width_, height_));
    }
    // A history of the right size keeps its planes; otherwise they start as zeros.
    if (job_.history == nullptr || job_.history->planes.count() == frameBytes) return Status::kOk;
    return job_.history->planes.assign(frameBytes, 0);
  }

  // Half of the solver's work needs only the colours, and would otherwise keep three processors idle at the end.
  void startPreparingSolver() {
    // The thread writes solverReady_, which is read only after the join in solveAtFullSize and so
    // needs no lock. If the preparation fails, the flag stays false and the solve is skipped.
    preparer_.start([this] {
      solverReady_ = !failed(solver_.prepare({job_.color, 3 * job_.levels.width, job_.levels.height}));
    });
  }

  // With an interval of 6, the counters 0, 6 and 12 call for matching, and those between let the
  // run skip it.
  bool reusesHistory() const {
    return job_.history != nullptr && !job_.estimatePending && job_.history->frameCounter % kRematchInterval != 0;
  }

  DisparityStatus matchGrid() {
    CostVolume volume(job_.mem);
    if (failed(computeCosts(volume))) return DisparityStatus::kOutOfMemory;
    // The aggregation grows its arms on this guide, so it has to be filled first.
    shrinkColorGuide();
    (void)crossAggregate(job_.mem, job_.search, volume, frame_.guide.data, kArmReachPixels, job_.pool);
    const int32_t matchCost =
        sgmAggregate(job_.mem, volume, gray_.view(), {index_.view(), subpixel_.view(), frame_.confidence}, job_.pool);
    // The result is either a cost or this marker, so the marker is tested before the cost is
    // compared.
    if (matchCost == kSgmOutOfMemory) return DisparityStatus::kOutOfMemory;
    // Darkness alone does not reject a frame: a dark one that matches below the limit goes on.
    // Without a history tooDark_ stays false, so the per-frame mode never rejects here.
    if (tooDark_ && matchCost >= kPoorMatchCost) {
      markRejected(job_.output);
      return DisparityStatus::kRejected;
    }
    scaleToLevels();
    return DisparityStatus::kOk;
  }

  // The planes of full size live only this long, so that the volumes to come can have their memory.
  Status computeCosts(CostVolume& volume) {
    const int fullWidth = job_.levels.width;
    const int fullHeight = job_.levels.height;
    PlaneBuffer<uint8_t> gray(job_.mem);
    CensusCodes first(job_.mem);
    CensusCodes second(job_.mem);
    RETURN_IF_FAILED(volume.allocate(width_, height_, job_.search.count()));
    RETURN_IF_FAILED(gray.allocate(fullWidth, fullHeight));
    RETURN_IF_FAILED(first.allocate(fullWidth, fullHeight));
    RETURN_IF_FAILED(second.allocate(fullWidth, fullHeight));

    const auto encode = [&](const DisparityView& view, CensusCodes& codes) {
      remapBoxBands(*view.image, gray.view(), {{view.mapX, fullWidth, fullHeight}, {view.mapY, fullWidth, fullHeight}},
                    job_.pool);
      censusTransformBands(gray.view(), codes, job_.pool);
      if (job_.history != nullptr && meanOf(gray.view()) < kDarkMeanGray) tooDark_ = true;
    };
    encode(job_.first, first);
    // Both images pass through the same full-size plane. The first one's grid copy must be taken
    // here, before encoding the second overwrites it.
    downscaleByFactor(gray.data(), gray_.data(), fullWidth, fullHeight, job_.search.columnDivisor, 1);
    encode(job_.second, second);
    censusCostBands(job_.search, first, second, volume, false, job_.pool);
    return Status::kOk;
  }

  void shrinkColorGuide() {
    const PlanarImage color = {
        ZQ_COLOR_FMT_YUV24, job_.levels.width, job_.levels.height, {const_cast<uint8_t*>(job_.color)}};
    PlanarImage guide = {0, width_, height_, {frame_.guide.data}};
    (void)prepareStereoImage(kHeap, color, guide, job_.search.columnDivisor);  // three-byte pixels cannot fail
  }

  void scaleToLevels() {
    const int step = 256 / job_.search.count();
    for (int i = 0; i < width_ * height_; ++i) {
      // A subpixel value of 128 means no offset. With 64 disparities the step is 4, so index 10
      // gives 40 at 128, and 39 at 192, where (64 * 4 + 128) >> 8 is 1. Index 0 at 192 would give
      // -1, hence the clamp.
      const int fraction = ((subpixel_.data()[i] - 128) * step + 128) >> 8;
      frame_.disparity.data[i] = static_cast<uint8_t>(std::max(0, step * index_.data()[i] - fraction));
    }
  }

  // Both planes are filtered because the regions are cut from the index, while the filling
  // rewrites the fine disparity.
  void cleanUpGrid() {
    (void)medianFilter8u(job_.mem, frame_.disparity, kMedianSide, job_.pool);
    (void)medianFilter8u(job_.mem, index_.view(), kMedianSide, job_.pool);
    Plane<uint8_t> regionPlane;
    if (job_.regionImage != nullptr) {
      regionPlane = {job_.regionImage->plane[0], width_, height_};
      *job_.regionImage = grayImageOver(regionPlane);
    }
    (void)fillFlaggedRegions(job_.mem, gray_.view(), frame_.disparity, index_.view(), job_.search.count(), regionPlane);
  }

  void exchangeWithHistory(DisparityHistory& history) {
    const GridFrame previous(history.planes.data(), width_, height_);
    const auto remember = [&] { std::copy(block_.begin(), block_.end(), history.planes.begin()); };
    // The first frame is stored before anything is read back, so that it meets itself in the
    // history and not the initial zeros.
    if (std::exchange(history.firstFrame, false)) remember();
    if (history.frameCounter % kRematchInterval != 0) {
      // The guide is not copied, since the solve at full size reads only disparity and confidence
      // from the frame.
      copyPlane(previous.disparity, frame_.disparity);
      copyPlane(previous.confidence, frame_.confidence);
    } else {
      colorWeightedSmooth(frame_, previous);
      // Stored after the smoothing, so the next rematch is blended with the smoothed frame and not
      // with the raw one.
      remember();
    }
    // The counter stands still while the estimate is pending; if it is still 0, each of those
    // frames is matched afresh.
    if (!job_.estimatePending) ++history.frameCounter;
  }

  // Solving truncates, so it matters that it works on the inverted levels.
  DisparityStatus solveAtFullSize() {
    const Plane<uint8_t> levels = job_.levels;
    const auto invert = [](uint8_t level) { return static_cast<uint8_t>(255 - level); };
    upsample(frame_.disparity, job_.search, levels, invert);

    PlaneBuffer<float> weights(job_.mem);
    if (failed(weights.allocate(levels.width, levels.height))) return DisparityStatus::kNoConfidencePlane;
    upsampleConfidence(weights.view());
    preparer_.join();
    if (solverReady_) (void)solver_.solve(levels, weights.view(), job_.pool);

    if (job_.history == nullptr) (void)medianFilter8u(job_.mem, levels, kMedianSide, job_.pool);
    // A grid level of 40 was upsampled as 215. Orientations 0 and 1 turn it back into 40 here, and
    // the others keep 215. The range runs over all rows at once, which needs the packed plane that
    // estimateDisparity asserts.
    if (job_.search.orientation < 2) std::transform(levels.data, levels.row(levels.height), levels.data, invert);
    return DisparityStatus::kOk;
  }

  // Pixels beyond the last whole cell were never matched, and count as having no confidence.
  void upsampleConfidence(Plane<float> weights) const {
    const ImageRect matched = {0, 0, width_ * job_.search.columnDivisor, height_ * job_.search.rowDivisor};
    upsample(frame_.confidence, job_.search, weights.crop(matched), solverWeight);
    // This strip lies right of the matched area and the next one below it at full width, so the
    // three fills cover the plane without overlap. Code 0 gives a weight of 16 / 256 = 0.0625.
    fillPlane(weights.crop({matched.right, 0, weights.width, matched.bottom}), solverWeight(0));
    fillPlane(weights.crop({0, matched.bottom, weights.width, weights.height}), solverWeight(0));
  }

  const DisparityJob& job_;
  const int width_;  // of the grid, like all planes below
  const int height_;
  Buffer<uint8_t> block_;
  GridFrame frame_;  // over block_
  PlaneBuffer<uint8_t> gray_;
  PlaneBuffer<uint8_t> index_;
  PlaneBuffer<uint8_t> subpixel_;
  bool tooDark_ = false;
  BilateralSolver solver_;
  bool solverReady_ = false;
  // Declared last and therefore destroyed first, before the solver and the flag that its thread
  // uses.
  Worker preparer_;  // of the two above
};

}  // namespace

DisparityStatus estimateDisparity(const DisparityJob& job) {
  assert(job.search.rowDivisor >= 1 && job.search.rowDivisor == job.search.columnDivisor);
  assert(job.levels.stride == job.levels.width);
  // Both ends belong to the range, so 0 to 63 makes 64. The 64-bit sum cannot overflow for extreme
  // ends, and a reversed range comes out below 1.
  const int64_t count = int64_t{job.search.maxDisparity} - job.search.minDisparity + 1;
  if (count < 1 || count > kMaxDisparityCount) return DisparityStatus::kRejected;
  return DisparityRun(job).run();
}

void markRejected(Plane<uint8_t> levels) {
  if (levels.empty()) return;
  const ptrdiff_t bytes = levels.stride * levels.height;
  std::fill_n(levels.data, bytes, kRejectedLevel);
  // The minimum keeps a plane of a single byte within its bounds.
  std::fill_n(levels.data, std::min<ptrdiff_t>(bytes, 2), 0);
}

}  // namespace zelvorin::calib
