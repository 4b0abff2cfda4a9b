/*
 * Turns two images of one size into a list of matched positions. Each worker thread runs
 * detectAndDescribe on the same horizontal band of both images, with a heap, a result and a status
 * of its own. After the join, the bands are put together per image in index order, and one
 * matching pass runs over the merged sets, so a feature may match one found in another band. The
 * corner threshold is handed from the first image to the second, so swapping the images can change
 * the features.
 */
#include "align/features/extraction.h"

#include <algorithm>

#include "align/features/matching.h"
#include "runtime/bands.h"
#include "runtime/thread.h"

namespace zelvorin::align {
namespace {

// Each band allocates from a block of its own, so the threads never wait for each other.
constexpr int64_t kBandHeapBytes = 7864320;

// Narrower images get half as many features and matches.
constexpr int kWideImagePixels = 650;
constexpr int kTargetCornersPerBand = 150;
constexpr int kMatchLimit = 100;
constexpr int kMinFeatures = 8;

constexpr int kInitialThreshold = 20;
constexpr int kLowestThreshold = 8;
constexpr int kRaiseStep = 5;
constexpr int kLowerStep = 3;
constexpr int kCountSlack = 50;
constexpr int kOvershotCount = 30;  // fewer corners, and the search starts over from the initial threshold

// The division is whole: an image 649 pixels wide gets 75 corners per band and 50 matches, one of
// 650 gets 150 and 100.
int scaledToWidth(int count, const PlanarImage& image) { return image.width < kWideImagePixels ? count / 2 : count; }

// `corners` are those at `threshold`, before and after, unless the search starts over and finds no need to go on.
Status adaptThreshold(MemHandle mem, Plane<const uint8_t> image, int target, int& threshold,
                      Buffer<Keypoint>& corners) {
  // The count tested first comes from the caller, who must have run the detector at `threshold`
  // already. With a target of 150, it takes 201 corners to raise the threshold.
  while (corners.count() > target + kCountSlack) {
    threshold += kRaiseStep;
    RETURN_IF_FAILED(detectFastCorners(mem, image, threshold, corners));
  }
  // This resets the number alone; the corners stay those of the old threshold until the loop below
  // detects again, first at 17. With a target of 75 that loop needs fewer than 25 corners, so 25
  // to 29 of them reset the threshold and are kept as they are.
  if (corners.count() < kOvershotCount) threshold = kInitialThreshold;
  // From 20 the steps are 17, 14, 11 and 8. The next would be 5, so the search ends there even if
  // corners are still too few.
  while (corners.count() < target - kCountSlack && threshold - kLowerStep >= kLowestThreshold) {
    threshold -= kLowerStep;
    RETURN_IF_FAILED(detectFastCorners(mem, image, threshold, corners));
  }
  return Status::kOk;
}

Status describeCorners(MemHandle mem, const PlanarImage& image, Keypoint offset, Features& features) {
  Owned<OrbConfig> config;
  RETURN_IF_FAILED(createOrbConfig(config, mem));
  RETURN_IF_FAILED(
      allocDescriptorArray(config.get(), features.descriptors, features.keypoints.count(), kDescriptorBytes));
  RETURN_IF_FAILED(computeOrbDescriptors(config.get(), image, &features.keypoints, &features.descriptors));
  // The descriptors are computed first, while the keypoints still use the coordinates of `image`.
  // Shifted earlier, they would point at the wrong pixels of a cropped band.
  for (Keypoint& point : features.keypoints) point = {point.x + offset.x, point.y + offset.y};
  return Status::kOk;
}

// The calling thread sets `heap` and `rect` before the worker starts; the worker fills `features`
// and `status`, which are read after the join. `heap` must stay declared before `features`:
// members are destroyed in reverse order, so the buffers go before the heap they came from.
struct Band {
  PrivateHeap heap;
  ImageRect rect;
  FeaturesOfPair features;
  Status status = Status::kOk;
};
using Bands = std::array<Band, kBandCount>;

// Bands overlap by the border in which no corner can be described.
ImageRect bandRect(const PlanarImage& image, int index) {
  // The height is shared out first and widened afterwards. Without the widening, corners on both
  // sides of a seam would fall into the border of either band and be lost.
  const RowRange rows = proportionalBand({0, image.height}, index);
  return clipTo({0, rows.begin - OrbConfig::kBorder, image.width, rows.end + OrbConfig::kBorder}, image.bounds());
}

void extractFeaturesThread(const PlanarImage& first, const PlanarImage& second, Band& band) {
  // Both crops use the same rectangle, so one offset brings the keypoints of either image back to
  // full image coordinates.
  band.status = detectAndDescribe(band.heap.handle(), grayImageOver(first.luma().crop(band.rect)),
                                  grayImageOver(second.luma().crop(band.rect)), {band.rect.left, band.rect.top},
                                  scaledToWidth(kTargetCornersPerBand, first), band.features);
}

Status searchBands(MemHandle mem, const PlanarImage& first, const PlanarImage& second, Bands& bands) {
  for (int index = 0; index < kBandCount; ++index) {
    bands[index].rect = bandRect(first, index);
    // All heaps exist before the first thread starts, so a failure here returns with no worker
    // running.
    RETURN_IF_FAILED(bands[index].heap.create(kBandHeapBytes, mem));
  }
  std::array<Worker, kBandCount> workers;
  for (int index = 0; index < kBandCount; ++index) {
    // `index` is copied because the loop goes on to change it; by reference, a thread could pick
    // up another band's number.
    if (!workers[index].tryStart([&, index] { extractFeaturesThread(first, second, bands[index]); })) {
      return Status::kThreadFailed;
    }
  }
  // Every worker has to finish before a status is looked at, as the return for a failed band would
  // otherwise leave others writing to `bands`.
  for (Worker& worker : workers) worker.join();
  for (const Band& band : bands) RETURN_IF_FAILED(band.status);
  return Status::kOk;
}

Status mergeBands(MemHandle mem, const Bands& bands, int image, Features& merged) {
  int total = 0;
  for (const Band& band : bands) total += band.features.images[image].keypoints.count();
  // The minimum holds for the image as a whole: a band without features does no harm if the others
  // make up for it.
  if (total < kMinFeatures) return Status::kUnsupported;

  merged = {Buffer<Keypoint>(mem), DescriptorArray(mem)};
  RETURN_IF_FAILED(merged.keypoints.reserve(total));
  RETURN_IF_FAILED(merged.descriptors.allocate(kDescriptorBytes, total));
  for (const Band& band : bands) {
    const Features& found = band.features.images[image];
    // merged.keypoints.count() is the first free row, so the descriptors go in before the
    // keypoints are appended. If the first band has 120 features, the second band's rows start at
    // 120. The single copy takes the rows to lie kDescriptorBytes apart in both arrays.
    std::copy_n(found.descriptors.data(), found.keypoints.size() * kDescriptorBytes,
                merged.descriptors.row(merged.keypoints.count()));
    for (Keypoint point : found.keypoints) merged.keypoints.appendReserved(point);
  }
  return Status::kOk;
}

FeatureView viewOf(const Features& features) { return {features.keypoints, features.descriptors.view()}; }

}  // namespace

Status detectAndDescribe(MemHandle mem, const PlanarImage& first, const PlanarImage& second, Keypoint offset,
                         int targetCount, FeaturesOfPair& features) {
  // Results gather in `found` and are moved out at the end, so an early return leaves `features`
  // empty.
  features = {};
  FeaturesOfPair found;
  auto& [inFirst, inSecond] = found.images;
  int threshold = kInitialThreshold;
  RETURN_IF_FAILED(detectFastCorners(mem, first.luma(), threshold, inFirst.keypoints));
  RETURN_IF_FAILED(adaptThreshold(mem, first.luma(), targetCount, threshold, inFirst.keypoints));
  RETURN_IF_FAILED(detectFastCorners(mem, second.luma(), threshold, inSecond.keypoints));
  // Taken before adaptThreshold, which may replace these corners by those of another threshold.
  found.firstCountOfSecond = inSecond.keypoints.count();
  RETURN_IF_FAILED(adaptThreshold(mem, second.luma(), targetCount, threshold, inSecond.keypoints));

  RETURN_IF_FAILED(describeCorners(mem, first, offset, inFirst));
  RETURN_IF_FAILED(describeCorners(mem, second, offset, inSecond));
  features = std::move(found);
  return Status::kOk;
}

Status extractFeaturesParallel(MemHandle mem, const PlanarImage& first, const PlanarImage& second, MatchList& list) {
  list.count = 0;
  if (!sameSize(first, second)) return Status::kBadArgument;
  Bands bands;
  RETURN_IF_FAILED(searchBands(mem, first, second, bands));

  std::array<Features, 2> merged;
  for (int image : {0, 1}) RETURN_IF_FAILED(mergeBands(mem, bands, image, merged[image]));
  Buffer<FeatureMatch> matches;
  // The list's capacity bounds the limit as well, because the loop below writes to the arrays
  // without a check.
  const int limit = std::min(scaledToWidth(kMatchLimit, first), list.capacity());
  RETURN_IF_FAILED(matchFeatureSets(mem, viewOf(merged[0]), viewOf(merged[1]), 1.0f, limit, matches));

  for (const FeatureMatch& match : matches) {
    const int i = list.count++;
    list.refX[i] = static_cast<float>(match.first.x);
    list.refY[i] = static_cast<float>(match.first.y);
    list.matchX[i] = static_cast<float>(match.second.x);
    list.matchY[i] = static_cast<float>(match.second.y);
    list.matchFlags[i] = kMatchAccepted;
  }
  return Status::kOk;
}

}  // namespace zelvorin::align
