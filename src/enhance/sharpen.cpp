#include "enhance/sharpen.h"

#include <algorithm>
#include <optional>

#include "enhance/band_scratch.h"
#include "enhance/sharpen/edge_filter.h"
#include "enhance/sharpen/split_merge.h"
#include "enhance/yuv_layout.h"
#include "runtime/numeric.h"
#include "runtime/plane_copy.h"

namespace zelvorin::enhance {
namespace {

// An output row depends on the source rows within the filter's reach, plus one for the blur.
constexpr int kReach = kEdgeRadius + 1;

// The split, the filter and the merge of one band, row by row. The blurred, sharpened and bound planes never exist as
// a whole: the few rows of each that are needed stay in the cache, and the band can overwrite its own source.
class StreamedBand {
 public:
  static constexpr int kSourceRows = kBoundsRadius + 1 + kReach;
  static constexpr int kBlurredRows = 2 * kEdgeRadius + 1;
  static constexpr int kScratchRows = 2 * kReach + kSourceRows + kBlurredRows + EdgeFilter::kScratchRows + 5;

  // Copies the rows around the band, so every band must be constructed before any runs.
  StreamedBand(Plane<const uint8_t> image, RowRange rows, Plane<uint8_t> scratch)
      : image_(image),
        rows_(rows),
        supply_(scratch),
        above_(supply_.take(kReach)),
        below_(supply_.take(kReach)),
        source_(supply_.take(kSourceRows)),
        blurred_(supply_.take(kBlurredRows)),
        filter_(supply_.take(EdgeFilter::kScratchRows), {}),
        sharpened_(supply_.takeRow()),
        minimum_(supply_.takeRow()),
        maximum_(supply_.takeRow()),
        lower_(supply_.takeRow()),
        upper_(supply_.takeRow()) {
    for (int i = 0; i < kReach; ++i) {
      std::copy_n(image.row(clampIndex(rows.begin - kReach + i, image.height)), image.width, above_.row(i));
      std::copy_n(image.row(clampIndex(rows.end + i, image.height)), image.width, below_.row(i));
    }
  }

  // Writes the band's rows, but for the frame at their ends.
  void run(Plane<uint8_t> out) {
    for (int y = rows_.begin - kReach; y < rows_.end + kReach; ++y) {
      std::copy_n(untouchedRow(y), image_.width, source_(y));
      if (y - 1 >= rows_.begin - kEdgeRadius) blur(y - 1);
      if (y - kReach >= rows_.begin) sharpenAndMerge(y - kReach, out.row(y - kReach));
    }
  }

 private:
  const uint8_t* untouchedRow(int y) const {
    if (y < rows_.begin) return above_.row(y - (rows_.begin - kReach));
    return y < rows_.end ? image_.row(y) : below_.row(y - rows_.end);
  }

  void blur(int y) {
    uint8_t* smoothed = sharpened_;  // free until the next output row
    smoothColumns121(rowsAround<1>(y, source_), smoothed, image_.width);
    smoothRow121Replicate(smoothed, blurred_(y), image_.width);
    filter_.feed(y, blurred_(y));
  }

  void sharpenAndMerge(int y, uint8_t* out) {
    filter_.filter(y, rowsAround<kEdgeRadius>(y, blurred_), sharpened_);
    columnExtremes5(rowsAround<kBoundsRadius>(y, source_), minimum_, maximum_, image_.width);
    lowerBoundRow(minimum_, lower_, image_.width);
    upperBoundRow(maximum_, upper_, image_.width);
    constexpr int x = kEdgeRadius;
    mergeRow({source_(y) + x, blurred_(y) + x, sharpened_ + x, upper_ + x, lower_ + x}, out + x, image_.width - 2 * x);
  }

  Plane<const uint8_t> image_;
  RowRange rows_;
  RowSupply supply_;
  Plane<uint8_t> above_, below_;
  RowRing source_, blurred_;
  EdgeFilter filter_;
  uint8_t *sharpened_, *minimum_, *maximum_, *lower_, *upper_;
};

Status sharpenLuma(MemHandle mem, Plane<const uint8_t> source, Plane<uint8_t> out) {
  BandScratch<uint8_t> scratch(mem);
  RETURN_IF_FAILED(scratch.allocate({source.width, StreamedBand::kScratchRows}));
  copyPlane(source, out);  // for the frame; nothing in place
  if (std::min(source.width, source.height) <= 2 * kEdgeRadius) return Status::kOk;

  const RowRange inner = {kEdgeRadius, source.height - kEdgeRadius};
  std::optional<StreamedBand> bands[kBandCount];
  for (int i = 0; i < kBandCount; ++i) bands[i].emplace(source, proportionalBand(inner, i), scratch.of(i));
  runJobs(kBandCount, [&](int i) { bands[i]->run(out); });
  return Status::kOk;
}

Status checkImages(const PlanarImage* src, const PlanarImage* dst) {
  const bool fit = src != nullptr && dst != nullptr && sameSize(*src, *dst) && !src->bounds().empty();
  return fit ? Status::kOk : Status::kBadArgument;
}

}  // namespace

Status sharpenLumaYuv(MemHandle mem, const PlanarImage* src, const FilterParams* /*params*/, const PlanarImage* dst) {
  RETURN_IF_FAILED(checkImages(src, dst));
  if (filterLayoutOf(src->format).planes == 0) return Status::kUnsupported;
  RETURN_IF_FAILED(sharpenLuma(mem, src->luma(), dst->luma()));
  copyChroma(*src, *dst);
  return Status::kOk;
}

Status sharpenLumaYuvDirect(MemHandle mem, const PlanarImage* src, const FilterParams* /*params*/,
                            const PlanarImage* dst) {
  RETURN_IF_FAILED(checkImages(src, dst));
  Plane<const uint8_t> source = src->luma();
  PlaneBuffer<uint8_t> copy(mem);
  if (src->plane[0] == dst->plane[0]) {
    RETURN_IF_FAILED(copyIntoBuffer(source, copy));
    source = copy.view();
  }
  RETURN_IF_FAILED(sharpenBands({mem}, source, dst->luma()));
  if (isNv12OrNv21(src->format)) copyChroma(*src, *dst);
  return Status::kOk;
}

}  // namespace zelvorin::enhance
