// The full-frame search. It walks a pyramid from the largest faces down. At each scale it lists candidate windows on
// skin, tests them with the point cascades, groups the hits, and admits the groups as faces.
//
// The first few scales, the coarse zone, are all searched afresh. Below the switch scale they go in pairs: a fresh
// step carries its more promising candidates over, and the carry step after it tests only those.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "face/engine/context.h"

namespace zelvorin::face {

// Scaled images smaller than this get a gray border, so that a face may touch their edge.
constexpr int kMinUnpaddedSide = 25;
constexpr int kPadding = 10;

struct FaceObserver {
  FaceCallback callback = nullptr;
  void* data = nullptr;
};

// One scale of the pyramid.
struct PyramidLevel {
  double scale = 1;  // working pixels per pixel of the views
  int32_t scaleQ10 = 1024;
  FaceSize size;  // of the views, padding included
  bool padded = false;
};

// The state of one search. Hits and slots are in pixels of the working image.
struct FrameSearch {
  MemHandle mem;
  FaceEngineContext& context;
  FaceSlotTable& table;
  FaceObserver observer{};

  FaceSize workingSize{};
  bool skinRich = false;  // half of the skin map or more is set, and the edge integral is built

  HitList rawHits{};     // windows that have not found a partner yet
  HitList knownFaces{};  // the slots, in pixels of the views
  HitList scratch{};

  PyramidLevel level{};
  double minScale = 0x1.fffffcp-1;  // just below 1, which repeated multiplication may miss
  int32_t largestFaceWidth = 0;
  bool carryStep = false;
  std::array<int32_t, kOrientationCount> candidateCounts{};
  std::array<std::array<int32_t, kPoseCount>, kOrientationCount> carriedCounts{};

  // What the positions of candidates count in.
  int positionRow() const { return context.images.integral16->width; }
  FacePoint pointOf(int32_t position) const { return face::pointOf(position, positionRow()); }
  int32_t positionOf(FacePoint point) const { return face::positionOf(point, positionRow()); }
};

// Where the pyramid of a working image starts, and where its steps begin to go in pairs.
struct PyramidPlan {
  double topScale = 1;
  double switchScale = 1;
};
PyramidPlan planPyramid(FaceSize workingSize);

// Resamples the context's image, searches it, and writes the context's result list in frame pixels.
Status detectFrameFaces(FrameSearch& search, MemStorage& storage);

// The search proper. Its sequences live in `storage`.
Status detectFullFrame(FrameSearch& search, MemStorage& storage);

// Ends the search before windows get smaller than 40 % of the largest face so far.
void updateMaxFaceSize(FrameSearch& search);

}  // namespace zelvorin::face
