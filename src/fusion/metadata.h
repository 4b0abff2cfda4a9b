#pragma once

#include <array>
#include <cstdint>

#include "fusion/frame.h"
#include "runtime/status.h"

namespace zelvorin::fusion {

struct EngineVersion {
  std::array<int64_t, 4> numbers;  // codebase, major, minor, build
  const char* version;
  const char* buildDate;
  const char* notice;
};

// The engine's version record. It is constant, so any thread may ask.
const EngineVersion& fillKelpithVersionEngine();
inline constexpr auto& fillKelpithVersion = fillKelpithVersionEngine;

enum class FrameFailure : int32_t { kNone = 0, kAlignment = 3, kRectification = 5 };

// What became of one frame: fused, or why not. The values cross the exported interface, and those of the two failures
// that FrameFailure records too are the same there.
enum class FrameOutcome : int32_t {
  kFused = 0,
  kOneCamera = 1,  // not meant to be fused
  kWarpFailed = 2,
  kAlignmentFailed = 3,
  kOutOfMemory = 4,  // at any step of a fusion or a digital zoom, but a pair without calibration stays kOneCamera
  kRectificationFailed = 5,
  kMaskFailed = 6,
  kBlendFailed = 7,
};
static_assert(static_cast<int32_t>(FrameOutcome::kAlignmentFailed) == static_cast<int32_t>(FrameFailure::kAlignment));
static_assert(static_cast<int32_t>(FrameOutcome::kRectificationFailed) ==
              static_cast<int32_t>(FrameFailure::kRectification));

// The record that the caller reads, laid out as the public header declares it. An array of two holds the wider camera,
// then the narrower one.
struct FusionMetaData {
  struct Params7To9 {
    uint32_t param8;
    uint32_t param7;
    uint8_t param9[8];
  };
  struct FirstFaces {
    int32_t count;
    std::array<InclusiveRect, 4> rects;
  };

  std::array<uint32_t, 2> param1And2[2];
  std::array<uint32_t, 2> param3And4[2];
  uint32_t param0[2];
  float param5[2];
  uint32_t param6[2];
  uint32_t orientation;
  Params7To9 param7To9[2];
  FirstFaces faces[2];
  InclusiveRect cropRect;
  PairFrameHeader header;
  std::array<int64_t, 4> engineVersion;
  FrameFailure status;   // the last failure; never cleared
  int32_t maskCoverage;  // of the last fused frame: 1000 x the largest weight + the percentage that has any
  FrameOutcome outcome;  // of the last frame
  int32_t pairIndex;
};

// Passes `status` on. When it is a failure, the frame's outcome becomes `step`, or kOutOfMemory if that is the cause.
Status recordFailure(FusionMetaData& metaData, FrameOutcome step, Status status);

// Fills everything up to the status.
void importFrameParams(const PairFrameHeader& header, const PairFrame& frame, const EngineVersion& version,
                       FusionMetaData& metaData);

}  // namespace zelvorin::fusion
