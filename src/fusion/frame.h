// What the engine is told about a frame, besides its pixels.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>

#include "runtime/geometry.h"

namespace zelvorin::fusion {

enum Camera : int { kUltraWide = 0, kWide = 1, kTele = 2 };
constexpr int kCameraCount = 3;
template <typename T>
using PerCamera = std::array<T, kCameraCount>;

enum Pair : int { kUltraWideWide = 0, kUltraWideTele = 1, kWideTele = 2 };
constexpr int kPairCount = 3;
template <typename T>
using PerPair = std::array<T, kPairCount>;

struct PairCameras {
  Camera narrower;
  Camera wider;
};
constexpr PerPair<PairCameras> pairCameras = {{{kWide, kUltraWide}, {kTele, kUltraWide}, {kTele, kWide}}};

constexpr int kMaxFaces = 20;

// The faces that one camera reported. The rectangles are in its image's pixels and are not checked in any way.
struct FaceBlock {
  std::array<InclusiveRect, kMaxFaces> rects = {};
  int32_t count = 0;                          // at most kMaxFaces; a negative count is kept, and means none
  std::array<int32_t, kMaxFaces> codes = {};  // which way up each face is, 1 to 4

  bool empty() const { return count < 1; }
  std::span<InclusiveRect> faces() { return {rects.data(), static_cast<size_t>(std::max(count, 0))}; }
  std::span<const InclusiveRect> faces() const { return {rects.data(), static_cast<size_t>(std::max(count, 0))}; }
};

// One camera's share of the frame parameters. The numbered ones are only carried into the metadata.
struct CameraParams {
  uint32_t param0 = 0;
  uint32_t param1 = 0;
  uint32_t param2 = 0;
  uint32_t param3 = 0;
  uint32_t param4 = 0;
  float param5 = 0;
  uint32_t param6 = 0;
  uint32_t param7 = 0;
  uint32_t param8 = 0;
  uint64_t param9 = 0;
  FaceBlock faces;
  InclusiveRect cropRect;  // the window read out, in image pixels; only its centre matters
};

constexpr uint32_t kDrawCameraLetter = 0x800;  // a bit of the orientation word

struct FrameParamCopy {
  PerCamera<CameraParams> camera;
  uint32_t orientation = 0;
};

struct ZoomFrame {
  PerPair<float> fovRatios = {};
  PerPair<float> mappedFovRatios = {};
  float mainZoom = 0;             // the request, on the ultra-wide camera's scale
  PerCamera<float> camZoom = {};  // what each camera delivers; 0 for one that is off
};

// The frame parameters of the chosen pair.
struct PairFrame {
  CameraParams wider;
  CameraParams narrower;
  uint32_t orientation = 0;
};

// The zooms of the chosen pair.
struct PairFrameHeader {
  float ratio = 0;         // how many times wider the wider camera sees
  float zoom = 0;          // the request, measured on the wider camera
  float zoomFallback = 0;  // the same, as the narrower camera's digital zoom reads it
  float widerZoom = 0;     // what each camera delivers, measured on itself
  float narrowerZoom = 0;
};

}  // namespace zelvorin::fusion
