// What rectangle and point cascades have in common: the window, its normalisation, the votes and the stage loop.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>

#include "face/cascade/model_table.h"
#include "face/image/face_image.h"
#include "face/image/square_roots.h"
#include "face/orientation.h"
#include "runtime/memory.h"
#include "runtime/numeric.h"

namespace zelvorin::face {

// Scale index k of n stands for a window enlarged by kScaleStep^(n - 1 - k).
constexpr double kScaleStep = 1.2;
constexpr double kScaleStepDown = 0.8333333333333334;
constexpr int kScaleCount = 5;
constexpr int kMaxScaleCount = 16;

// A window of a rescaled image that waits to be tested.
struct Candidate {
  int32_t position = 0;  // x + y * the row length of the 16-bit integral
  int32_t inv = 0;       // 2^28 / (area * standard deviation); 0 for a flat window
};

// The corners, in an integral image, of the inner part of the window at the origin.
struct WindowCorners {
  const uint8_t* topLeft = nullptr;
  const uint8_t* topRight = nullptr;
  const uint8_t* bottomLeft = nullptr;
  const uint8_t* bottomRight = nullptr;

  // The sum of the window that lies `index` elements further on.
  template <typename Sum>
  Sum sumAt(ptrdiff_t index) const {
    const auto at = [&](const uint8_t* corner) { return loadUnaligned<Sum>(corner + index * ptrdiff_t{sizeof(Sum)}); };
    return static_cast<Sum>(at(topLeft) - at(topRight) - at(bottomLeft) + at(bottomRight));
  }
};

// The integral images that a cascade reads. They must outlive its use.
struct IntegralImages {
  const FaceImage& sums;
  const FaceImage& squares;
  const FaceImage& sums16;
};

struct Cascade {
  explicit Cascade(MemHandle mem) : areas(mem) {}

  int32_t stageCount = 0;  // the stages that run: a scan may lower it for a while
  int32_t scaleCount = 0;
  int32_t windowWidth = 0;
  int32_t windowHeight = 0;
  Buffer<uint32_t> areas;  // of the inner window, by scale index
  FaceMat sums, squares, sums16;
  WindowCorners sumCorners, squareCorners, sum16Corners;

  // Reads a table's header and fills the areas. False for a header that cannot be used, or without memory.
  bool readHeader(TableReader& reader, int scales);
  void bind(const IntegralImages& images);
  // Places the corners for a window enlarged by `scale`; a scale of 0 or less changes nothing.
  void setCorners(double scale, int sumElementBytes);

  // The square of the area times the variance, for a window of sum `sum` at `squareIndex` in the squares.
  int64_t spread(uint32_t area, int64_t sum, ptrdiff_t squareIndex) const {
    const uint64_t squareSum = squares.type() == kMatS64 ? squareCorners.sumAt<uint64_t>(squareIndex)
                                                         : squareCorners.sumAt<uint32_t>(squareIndex);
    return static_cast<int64_t>(squareSum * area - static_cast<uint64_t>(sum * sum));
  }

  // Where the window at `position` of an integral with rows of 256 lies in the squares.
  ptrdiff_t squareIndexOf256(int32_t position) const {
    return (position & 255) + ptrdiff_t{position >> 8} * squares.cols;
  }
};

// Runs only the first stages of a cascade while it lives.
class StageLimit {
 public:
  StageLimit(Cascade& cascade, int stages) : cascade_(cascade), saved_(cascade.stageCount) {
    cascade.stageCount = std::clamp(stages, 0, saved_);
  }
  StageLimit(const StageLimit&) = delete;
  StageLimit& operator=(const StageLimit&) = delete;
  ~StageLimit() { cascade_.stageCount = saved_; }

 private:
  Cascade& cascade_;
  int32_t saved_;
};

// 2^28 over the root of a window's spread; 0 for a flat window.
constexpr int32_t inverseDeviation(uint64_t spread) {
  const uint32_t deviation = spread <= INT32_MAX ? isqrtByTable(static_cast<int32_t>(spread)) : isqrt64(spread);
  return deviation == 0 ? 0 : static_cast<int32_t>(0x10000000u / deviation);
}

// The products wrap, on purpose: training saw the same bins.
constexpr int featureBin(int32_t value, int32_t inv, FeatureParams params) {
  const auto multiplyAdd = [](int32_t a, int32_t b, int32_t addend) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b) + static_cast<uint32_t>(addend));
  };
  const int32_t bin = multiplyAdd(multiplyAdd(value, inv, params.bias) >> 14, params.scale, 0x100000) >> 21;
  return std::min(std::max(bin, 0), kLutBins - 1);
}

// A feature's vote, ready for a wrapping sum.
inline uint32_t featureVote(int32_t value, int32_t inv, FeatureParams params, const uint8_t* lut) {
  return static_cast<uint32_t>(loadUnaligned<int16_t>(lut + 2 * featureBin(value, inv, params)));
}

// The result of a window test when every stage passed. A failure at stage i gives -i.
constexpr int kWindowPassed = 1;

struct StageRun {
  int result = kWindowPassed;
  int32_t total = 0;  // of the margins of the stages that passed, each divided by 1024

  int32_t score(int stages) const { return stages > 0 ? total / stages : 0; }
};

// Runs the stages from `first` on until the sum of one does not exceed its threshold.
template <typename AnyCascade, typename StageSum>
StageRun runStages(const AnyCascade& cascade, int first, StageSum stageSum) {
  uint32_t total = 0;
  for (int i = first; i < cascade.stageCount; ++i) {
    const auto& stage = cascade.stages[i];
    const auto margin =
        static_cast<int32_t>(static_cast<uint32_t>(stageSum(stage)) - static_cast<uint32_t>(stage.threshold));
    if (margin < 1) return {-i, static_cast<int32_t>(total)};
    total += static_cast<uint32_t>(margin >> 10);
  }
  return {kWindowPassed, static_cast<int32_t>(total)};
}

}  // namespace zelvorin::face
