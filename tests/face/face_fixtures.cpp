#include "tests/face/face_fixtures.h"

#include <cmath>
#include <random>

namespace zelvorin::face {

sim::Picture drawScene(int width, int height, const std::vector<DrawnFace>& faces) {
  sim::Picture picture(width, height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const int texture = (x / 9 * 7 + y / 13 * 11) % 23;
      uint8_t* pixel = picture.pixel(x, y);
      for (const int wall : {40, 70, 120}) *pixel++ = static_cast<uint8_t>(wall + texture);
    }
  }
  for (const DrawnFace& face : faces) sim::drawFace(face, picture);
  return picture;
}

testing::AssertionResult frames(const FaceRect& found, const DrawnFace& face, double sizeTolerance) {
  const double offset =
      std::hypot((found.left + found.right) / 2.0 - face.x, (found.top + found.bottom) / 2.0 - face.y);
  if (offset <= 0.15 * face.side && std::abs(found.width() - face.side) <= sizeTolerance * face.side &&
      std::abs(found.width() - found.height()) <= 1) {
    return testing::AssertionSuccess();
  }
  return testing::AssertionFailure() << found.width() << " x " << found.height() << " at (" << found.left << ", "
                                     << found.top << ") for " << face.side << " around (" << face.x << ", " << face.y
                                     << ")";
}

OwnedFaceEngine makeEngine(int32_t mode, int32_t sizeFactor, int32_t maxFaces) {
  FaceEngine* engine = nullptr;
  EXPECT_EQ(FaceEngine_Create(kHeap, &engine, mode, sizeFactor, maxFaces), Status::kOk);
  return OwnedFaceEngine(engine);
}

Faces process(FaceEngine* engine, const PlanarImage& image, const Faces& in, int32_t allPoses) {
  Faces out;
  EXPECT_EQ(FaceEngine_Process(kHeap, engine, &image, &out.list, &in.list, 1, 1, allPoses), Status::kOk);
  return out;
}

std::vector<uint8_t> recordsOf(const ModelTables& tables) {
  std::vector<uint8_t> records;
  for (const auto& kind : {tables.point, tables.rect}) {
    for (const ModelTable table : kind) {
      for (int shift = 0; shift < 32; shift += 8) records.push_back(static_cast<uint8_t>(table.size() >> shift));
      records.insert(records.end(), table.begin(), table.end());
    }
  }
  return records;
}

OwnedArena makeArena() { return OwnedArena(createFaceArena(4, kHeap)); }  // every image gets an exact block of its own

void fillRandom(Plane<uint8_t> plane, uint32_t seed) {
  std::mt19937 random(seed);
  for (int y = 0; y < plane.height; ++y) {
    for (int x = 0; x < plane.width; ++x) plane.at(x, y) = static_cast<uint8_t>(random());
  }
}

}  // namespace zelvorin::face
