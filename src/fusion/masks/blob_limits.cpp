/*
 * Lowers the mask in regions where too many pixels disagree according to a half-size difference
 * map. The mask is first shrunk to half size, so that labelling and counting visit about a quarter
 * of the pixels. Disagreeing pixels are then counted per region, caps are chosen from the counts,
 * and the caps reach the full-size mask through the same runs. A region's entry is found at its
 * label minus one, which holds because the blobs are relabelled and none is removed.
 */
#include "fusion/masks/blob_limits.h"

#include <algorithm>

#include "align/resize/nearest.h"
#include "fusion/masks/blobs.h"
#include "fusion/masks/difference_maps.h"
#include "runtime/planar_image.h"

namespace zelvorin::fusion {
namespace {

constexpr int kBlobCapacity = 1000;
// The cap rises with the share of disagreeing pixels, up to this for a region that disagrees throughout.
constexpr int kHighestCap = 180;
// Applies to shares below five ninths: 80 disagreeing of 200 pixels would give 72, and get 100.
constexpr int kLowestCap = 100;

struct Region {
  int64_t disagreeing = 0;  // pixels
  // kMaskSet marks a region that has no cap yet.
  uint8_t cap = kMaskSet;
};

void countDisagreement(const BlobSet& set, ConstMask detailDiff, std::span<Region> regions) {
  for (int y = 0; y < set.rows; ++y) {
    const uint8_t* row = detailDiff.row(y);
    for (const BlobRun& run : set.runsOfRow(y)) {
      regions[run.label - 1].disagreeing += std::count_if(row + run.begin, row + run.end, detailDisagrees);
    }
  }
}

// Returns the number of regions that disagree.
int chooseCaps(const BlobSet& set, float shareThreshold, std::span<Region> regions) {
  int cappedCount = 0;
  int capSum = 0;
  int64_t cappedArea = 0;
  int64_t totalArea = 0;
  for (const BlobRecord& blob : set.blobs) {
    Region& region = regions[blob.index];
    totalArea += blob.area;
    if (static_cast<float>(blob.area) * shareThreshold < static_cast<float>(region.disagreeing)) {
      // 150 disagreeing of 200 pixels give 150 * 180 / 200 = 135. The count cannot exceed the
      // area, so the cap stays within 180 and fits a byte.
      region.cap = static_cast<uint8_t>(std::max<int64_t>(region.disagreeing * kHighestCap / blob.area, kLowestCap));
      ++cappedCount;
      capSum += region.cap;
      cappedArea += blob.area;
    }
  }
  // True when capped regions cover more than two thirds of the area, which also guarantees that
  // cappedCount is not 0 in the division. Caps of 120 and 160 give the others 140.
  if (3 * cappedArea > 2 * totalArea) {
    for (Region& region : regions) {
      if (region.cap == kMaskSet) region.cap = static_cast<uint8_t>(capSum / cappedCount);
    }
  }
  return cappedCount;
}

void applyCaps(const BlobSet& set, std::span<const Region> regions, Mask mask) {
  // Full-size rows 1 and 2 both read half-size row 1, and rows 3 and 4 read row 2. The last y, 2 *
  // rows - 3, reads the last half-size row.
  for (int y = 0; y < 2 * set.rows - 2; ++y) {
    uint8_t* row = mask.row(y);
    for (const BlobRun& run : set.runsOfRow((y + 1) / 2)) {
      const uint8_t cap = regions[run.label - 1].cap;
      // The last column of an odd width goes with its neighbour.
      const int end = run.end == set.scanWidth ? mask.width : 2 * run.end;
      for (int x = 2 * run.begin; x < end; ++x) row[x] = std::min(row[x], cap);
    }
  }
}

}  // namespace

Status checkBlobLimits(MemHandle mem, Mask mask, ConstMask detailDiffHalf, float shareThreshold,
                       int* disagreeingRegions) {
  // Set first, so that every early return reports 0.
  if (disagreeingRegions != nullptr) *disagreeingRegions = 0;
  if (mask.width < 2 || mask.height < 2) return Status::kOk;
  if (detailDiffHalf.width < mask.width / 2 || detailDiffHalf.height < mask.height / 2) return Status::kBadArgument;
  PlaneBuffer<uint8_t> half(mem);
  RETURN_IF_FAILED(half.allocate(mask.width / 2, mask.height / 2));
  align::resizeNearestParallel(grayImageOver(mask), nullptr, grayImageOver(half.view()));

  BlobSet set = createBlobSet(mem, kBlobCapacity);
  // Only half-size pixels equal to kMaskSet form regions; weaker ones count as background.
  RETURN_IF_FAILED(labelBlobs(set, half.view(), Connectivity::kEight, kMaskSet));
  if (set.count == 0) return Status::kOk;
  Buffer<Region> regions(mem);
  RETURN_IF_FAILED(regions.assign(set.count, {}));
  countDisagreement(set, detailDiffHalf, regions);
  const int cappedCount = chooseCaps(set, shareThreshold, regions);
  if (cappedCount > 0) applyCaps(set, regions, mask);
  if (disagreeingRegions != nullptr) *disagreeingRegions = cappedCount;
  return Status::kOk;
}

}  // namespace zelvorin::fusion
