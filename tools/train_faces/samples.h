// Training samples: regions like those that verification cuts from a frame, showing a face or a background.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "face/engine/context.h"
#include "sim/rig/picture.h"
#include "tools/face_data/face_list.h"
#include "tools/face_data/random.h"

namespace zelvorin::train {

using face::kRegionSide;
using face_data::Random;

using Region = std::array<uint8_t, kRegionSide * kRegionSide>;

struct Window {
  face::FacePoint origin;
  int scaleIndex = face::kScaleCount - 1;
};

struct Sample {
  Region region;
  Window window;
  bool isFace = false;
};

// A gray picture as it is, and blurred.
struct Photo {
  explicit Photo(const std::filesystem::path& file);
  sim::Picture sharp, blurred;
};

struct FacePhoto {
  face_data::LabelledFace label;
  Photo photo;
};

struct TrainingData {
  std::vector<FacePhoto> faces;
  std::vector<Photo> backgrounds;
};

// How a photo appears in a region.
struct View {
  const Photo* photo = nullptr;
  face_data::Landmark centre{};  // of the region, in the photo
  double step = 1;               // photo pixels per region pixel
  double stretch = 1;            // of the horizontal step
  double turn = 0;               // radians; the photo appears turned counter-clockwise by this
  bool mirrored = false;
  bool inverted = false;
  uint64_t lookSeed = 0;     // decides blur, light and what lies beyond the photo's edge
  uint64_t clutterSeed = 0;  // unless 0, blobs are painted over the photo
};

// The faces of one pose. Angles are in degrees.
struct PoseRange {
  double minYaw = 0;  // of either sign; when it is above 0, all faces are made to look to the right
  double maxYaw = 0;
  double roll = 0;  // the middle of the range, positive clockwise
};

// The side of a window against that of the face in it.
struct SizeRange {
  double least;
  double most;
};

constexpr SizeRange kOversized{1.25, 1.7};

class FaceSampler {
 public:
  // Takes either the faces that are held out to set thresholds, or all the others. Their windows move towards the chin
  // by `drop` times their side.
  FaceSampler(const TrainingData& data, PoseRange pose, double drop, bool heldOut);

  // A random face in the window of a scale, jittered as a scan would meet it.
  Sample draw(int scaleIndex, SizeRange sizes, Random& random) const;

  // Negatives: a window that is clearly beside a face or too small for it, one too large, and a face that lies another
  // way.
  Sample drawMisplaced(int scaleIndex, Random& random) const;
  Sample drawOversized(int scaleIndex, Random& random) const;
  Sample drawMisturned(int scaleIndex, Random& random) const;

 private:
  struct Framing {
    double size;                // of the window against the face's
    face_data::Landmark shift;  // in pixels of the region
    double roll;                // degrees from the pose's
    bool isFace;
  };
  Sample drawAt(int scaleIndex, const Framing& framing, Random& random) const;

  const TrainingData& data_;
  PoseRange pose_;
  double drop_;
  std::vector<const FacePhoto*> faces_;
};

// Any place of any background, at any scale and turn.
View randomBackground(const TrainingData& data, Random& random);
// Much the same place in another light. Near a window that fooled the cascade there are usually more.
View nearby(View view, Random& random);

// `surroundings`, when given, shows wherever the photo does not reach.
Region render(const View& view, Random& random, const Region* surroundings = nullptr);

}  // namespace zelvorin::train
