#pragma once

#include <cstdint>

#include "runtime/status.h"

namespace zelvorin::facemask {

// The results of the face-region mask library.
enum class NODISCARD MaskStatus : int32_t {
  kOk = 0,
  kNoComponent = -1,      // also: the label limit is reached
  kNothingToWorkOn = -2,  // a null argument, a box outside the image or no masked pixel
  kOutOfMemory = -201,
  kSizesDiffer = -202,  // of two region masks
  kNoColourSample = -1001,
  kEmpty = -4000,       // a face without extent, or a label that no pixel carries
  kDegenerate = -4001,  // a ratio of 0, or an empty face colour histogram
  kBadValue = -4002,    // sizes or formats that do not match, a bad scale or landmark count, an empty crop
  kNullArgument = -4003,
  kUnsupportedFormat = -4004,
  kNoFaces = -4005,
  kGraphTooLarge = -4007,
  kTooManyFaces = -4008,  // also: a face slot that does not exist
  kBadMask = -4009,       // an output mask that is no whole fraction of the image, or whose pitch is too small
  kNoRectangles = -4010,
  kBadSamplingStep = -4012,
};

// The result of one of the runtime's allocations: RETURN_IF_FAILED(allocated(buffer.allocate(count))).
constexpr MaskStatus allocated(Status status) { return failed(status) ? MaskStatus::kOutOfMemory : MaskStatus::kOk; }

}  // namespace zelvorin::facemask
