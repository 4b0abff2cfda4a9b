#pragma once

#include <array>
#include <cstdint>

#include "fusion/frame.h"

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
  int32_t reserved;
  int32_t pairIndex;
};

// Fills everything up to the status.
void importFrameParams(const PairFrameHeader& header, const PairFrame& frame, const EngineVersion& version,
                       FusionMetaData& metaData);

}  // namespace zelvorin::fusion
