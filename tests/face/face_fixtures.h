#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <vector>

#include "face/cascade/cascade_set.h"
#include "face/engine/context.h"
#include "sim/rig/drawn_face.h"

namespace zelvorin::face {

using sim::DrawnFace;

// Faces in front of a bluish texture.
sim::Picture drawScene(int width, int height, const std::vector<DrawnFace>& faces);

// The centre lies within 15 % of the face's width, and the size within `sizeTolerance`.
testing::AssertionResult frames(const FaceRect& found, const DrawnFace& face, double sizeTolerance = 0.3);

OwnedFaceEngine makeEngine(int32_t mode = kSearchThreeOrientations, int32_t sizeFactor = 16, int32_t maxFaces = 10);

// A list with arrays of its own.
struct Faces {
  Faces(std::vector<FaceRect> boxes, std::vector<int32_t> faceCodes)
      : rects(std::move(boxes)),
        codes(std::move(faceCodes)),
        list{rects.data(), static_cast<int>(rects.size()), codes.data()} {}
  // Room for results, with a count that no call would write.
  explicit Faces(size_t room = 10) : rects(room), codes(room), list{rects.data(), kUntouched, codes.data()} {}
  Faces(Faces&&) = default;

  static constexpr int32_t kUntouched = -7;
  std::vector<FaceRect> rects;
  std::vector<int32_t> codes;
  FaceList list;
};

// Verifies the faces `in`, at the frame's own size, and returns what was confirmed.
Faces process(FaceEngine* engine, const PlanarImage& image, const Faces& in, int32_t allPoses = 1);

// The buffer that FaceEngine_ReloadModels takes.
std::vector<uint8_t> recordsOf(const ModelTables& tables);

OwnedArena makeArena();
void fillRandom(Plane<uint8_t> plane, uint32_t seed);

}  // namespace zelvorin::face
