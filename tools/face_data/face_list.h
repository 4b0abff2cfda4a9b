// Lists of labelled faces and of face-free pictures: CSV files with a header row, whose `file` column is relative to
// the list. Failures throw std::runtime_error.
#pragma once

#include <filesystem>
#include <vector>

#include "runtime/geometry.h"

namespace zelvorin::face_data {

// In pixels; (0, 0) is the centre of the top-left one.
struct Landmark {
  double x = 0;
  double y = 0;
};

// Left and right are the picture's.
struct LabelledFace {
  std::filesystem::path file;
  InclusiveRect box;  // from just above the eyebrows to below the mouth
  Landmark leftEye, rightEye, nose, mouth;
  double yaw = 0;   // degrees, positive when the nose points to the right
  double roll = 0;  // degrees, positive clockwise

  Landmark cheekBelow(Landmark eye) const { return {eye.x, (eye.y + mouth.y) / 2}; }
};

// Pixels from the face's box to the nearest edge of a picture of the given size.
int marginOf(const LabelledFace& face, int width, int height);

std::vector<LabelledFace> readFaceList(const std::filesystem::path& list);
std::vector<std::filesystem::path> readPictureList(const std::filesystem::path& list);

// A square that rolls with the face about its centre.
struct FaceWindow {
  Landmark centre;
  double side = 0;

  InclusiveRect box() const;
};

// What the detector is trained to find, and so what its refined boxes frame: the eyes at 0.35 of the height and the
// chin at the bottom edge.
FaceWindow windowOf(const LabelledFace& face);

}  // namespace zelvorin::face_data
