// How well the face detector verifies and finds labelled faces, and how often it takes a background for one.
#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>

#include "face/face_engine.h"
#include "fusion/stages/face_mask_stage.h"
#include "runtime/numeric.h"
#include "sim/files/picture_file.h"
#include "tools/eval/commands.h"
#include "tools/eval/detector_heap.h"
#include "tools/eval/face_masks.h"
#include "tools/eval/face_timing.h"
#include "tools/face_data/face_list.h"
#include "tools/face_data/random.h"
#include "tools/meters/clock.h"

namespace zelvorin::eval {
namespace {

using face::FaceRect;
using face_data::FaceWindow;
using face_data::LabelledFace;
using face_data::Landmark;
using face_data::Random;
using fusion::kDetectorAllPoses;
using fusion::kDetectorFaces;
using fusion::kDetectorSizeFactor;

// Shifts of 10 pixels on both axes of a face 100 wide put the centre 14.1 pixels off, still within
// the 15 that kVerifyTolerance allows, so handing the given box back unchanged can count as a hit.
constexpr double kBoxError = 0.1;          // of the width, in position and size
constexpr double kVerifyTolerance = 0.15;  // of the width, between the centres
constexpr double kDetectTolerance = 0.25;
// Degrees of yaw, either way. A label at or beyond this counts as turned and gets no rolled trial.
constexpr double kTurnedYaw = 30;
constexpr double kRollDegrees = 30;
constexpr int kBackgroundSquares = 2000;
constexpr int kFrameWidth = 480;
constexpr int kFrameHeight = 360;

// An engine of its own for every call, made on `mem`.
template <typename Call>
std::vector<FaceRect> facesFrom(MemHandle mem, int32_t mode, Call call) {
  // The engine is handed to its owner only once creation has succeeded. The owner lives in this
  // function, so the engine is gone before the caller's heap is.
  face::FaceEngine* created = nullptr;
  if (failed(face::FaceEngine_Create(mem, &created, mode, kDetectorSizeFactor, kDetectorFaces))) {
    throw std::runtime_error("cannot create the face engine");
  }
  const face::OwnedFaceEngine engine(created, {mem});
  // Both arrays hold kDetectorFaces entries, the same limit that the engine is created with. The
  // codes are needed for the call but not returned; the boxes are cut to the count that the engine
  // leaves in `out`.
  std::vector<FaceRect> rects(kDetectorFaces);
  int32_t codes[kDetectorFaces];
  face::FaceList out{rects.data(), 0, codes};
  if (failed(call(engine.get(), &out))) throw std::runtime_error("the face engine failed");
  rects.resize(out.count);
  return rects;
}

// As a fused frame verifies a box: on a heap of its own, with the box as given. One that reaches outside the picture is
// skipped by the engine, and so counts as missed.
std::vector<FaceRect> verify(const sim::Frame& frame, FaceRect box, int32_t orientation) {
  const PlanarImage& image = frame.image();
  const face::FaceList in{&box, 1, &orientation};
  // Declared here so that it outlasts the engine, which ends inside facesFrom(). The boxes
  // returned are in a vector of their own and don't depend on this heap.
  const DetectorHeap heap;
  return facesFrom(heap.handle(), face::kSearchThreeOrientations, [&](face::FaceEngine* engine, face::FaceList* out) {
    return face::FaceEngine_Process(heap.handle(), engine, &image, out, &in, image.width, image.height,
                                    kDetectorAllPoses);
  });
}

// No frame searches a whole picture, so the search takes what it needs from the process's heap.
std::vector<FaceRect> detect(const sim::Frame& frame, int32_t mode = face::kSearchThreeOrientations) {
  return facesFrom(kHeap, mode, [&](face::FaceEngine* engine, face::FaceList* out) {
    return face::FaceEngine_Detect(kHeap, engine, &frame.image(), out);
  });
}

sim::Frame frameOf(const sim::Picture& picture) { return sim::toFrame(sim::evenSided(picture)); }

// Takes the side from the width alone, so the height of a box plays no part in the comparisons of
// anyAt().
FaceWindow windowOf(const FaceRect& box) {
  return {{(box.left + box.right) / 2.0, (box.top + box.bottom) / 2.0}, static_cast<double>(box.width())};
}

// True if one box has its centre within the tolerance and its side strictly between half and twice
// the face's. For a face 100 wide and a tolerance of 0.15, that means at most 15 pixels away and a
// side above 50 and below 200. No boxes means false.
bool anyAt(const std::vector<FaceRect>& found, const FaceWindow& face, double tolerance) {
  return std::any_of(found.begin(), found.end(), [&](const FaceRect& box) {
    const auto [centre, side] = windowOf(box);
    return std::hypot(centre.x - face.centre.x, centre.y - face.centre.y) <= tolerance * face.side &&
           side < 2 * face.side && 2 * side > face.side;
  });
}

// A face in a picture.
struct Scene {
  sim::Picture picture;
  FaceWindow face;
};

// Interpolates, and repeats the edge.
void sample(const sim::Picture& picture, Landmark at, uint8_t* out) {
  // At x = 2.25, left is 2, and the result takes 0.75 of column 2 and 0.25 of column 3. A point at
  // -0.4 has left = -1, which the clamp turns into column 0.
  const int left = floorTo(at.x);
  const int top = floorTo(at.y);
  for (int channel = 0; channel < picture.channels; ++channel) {
    const auto along = [&](int y) {
      const auto value = [&](int x) -> double {
        return picture.pixel(clampIndex(x, picture.width), clampIndex(y, picture.height))[channel];
      };
      return std::lerp(value(left), value(left + 1), at.x - left);
    };
    out[channel] = roundTo<uint8_t>(std::lerp(along(top), along(top + 1), at.y - top));
  }
}

// Draws the picture on a canvas, turned counter-clockwise and scaled about its face so that this comes to `place`.
Scene placed(const Scene& scene, sim::Picture canvas, const FaceWindow& place, double degrees) {
  // The loop runs over the canvas and looks up where each pixel comes from, so the result has no
  // holes. The step is in source pixels per canvas pixel: a face 200 wide drawn 50 wide gives 4.
  const double step = scene.face.side / place.side;
  const double cosine = step * std::cos(degrees * std::numbers::pi / 180);
  const double sine = step * std::sin(degrees * std::numbers::pi / 180);
  for (int y = 0; y < canvas.height; ++y) {
    for (int x = 0; x < canvas.width; ++x) {
      const double across = x - place.centre.x;
      const double down = y - place.centre.y;
      const Landmark source{scene.face.centre.x + across * cosine - down * sine,
                            scene.face.centre.y + across * sine + down * cosine};
      // Pixels whose source lies outside the picture keep what the canvas already shows, which is
      // how the background remains around the face.
      if (ImageRect{0, 0, scene.picture.width, scene.picture.height}.contains(roundTo(source.x), roundTo(source.y))) {
        sample(scene.picture, source, canvas.pixel(x, y));
      }
    }
  }
  return {std::move(canvas), place};
}

// Degrees counter-clockwise, as placed() takes them: a quarter turn of 90 brings the top of an
// upright face to the left.
constexpr double turnOf(int orientation) {
  return orientation == face::kTopAtLeft    ? 90
         : orientation == face::kTopAtRight ? -90
         : orientation == face::kUpsideDown ? 180
                                            : 0;
}

class Rate {
 public:
  void add(bool success) {
    successes_ += success;
    ++trials_;
  }
  void print(Report& report, const std::string& figure) const {
    // A percentage: 3 successes in 4 trials give 75. Without trials the figure is left out of the
    // report, which also avoids dividing by zero.
    if (trials_ > 0) report.add("faces", figure, 100.0 * successes_ / trials_);
  }

 private:
  int successes_ = 0;
  int trials_ = 0;
};

// The recall of one entry of the engine, and of its special cases.
struct Recall {
  Rate upright, turned, rolled;
  std::array<Rate, face::kOrientationCount> byOrientation;

  // found(degrees, orientation) shows the face turned by that much, and says whether it was found.
  template <typename Found>
  void add(const LabelledFace& label, Random& random, Found found) {
    // The result serves several rates, so the unturned face is tried just once. A second trial
    // could differ, because the callers' `found` draws random numbers.
    const bool asItIs = found(0.0, face::kUpright);
    upright.add(asItIs);
    if (std::abs(label.yaw) >= kTurnedYaw) {
      turned.add(asItIs);
    } else {
      // The offset is added to the labelled roll: a label with a roll of 5 is turned by 35 or by
      // -25, with equal chance.
      rolled.add(found(label.roll + (random.chance(0.5) ? kRollDegrees : -kRollDegrees), face::kUpright));
    }
    // Orientation codes start at 1 and the array at 0, hence the shift here; print() adds the 1
    // back for the figure's name.
    for (int orientation = 1; orientation <= face::kOrientationCount; ++orientation) {
      byOrientation[orientation - 1].add(orientation == face::kUpright ? asItIs
                                                                       : found(turnOf(orientation), orientation));
    }
  }

  void print(Report& report, const std::string& entry) const {
    upright.print(report, entry + ".recall");
    turned.print(report, entry + ".recall.turned");
    rolled.print(report, entry + ".recall.rolled");
    for (size_t i = 0; i < byOrientation.size(); ++i) {
      byOrientation[i].print(report, entry + ".recall.orientation" + std::to_string(i + 1));
    }
  }
};

class FaceEvaluation {
 public:
  // The list has to name at least one picture, since the evaluation draws from the backgrounds and
  // divides by their number. They must show no faces, because whatever is found on them counts as
  // false.
  explicit FaceEvaluation(const std::filesystem::path& backgroundList) {
    for (const auto& file : face_data::readPictureList(backgroundList)) backgrounds_.push_back(sim::readPicture(file));
  }

  void addFace(const LabelledFace& label) {
    const sim::Picture picture = sim::readPicture(label.file);
    // Two windows on the same picture: the labelled box, and the one that face_data derives from
    // the label. Verification is measured with both, detection with the second.
    const Scene boxed{picture, windowOf(label.box)};
    const Scene head{picture, face_data::windowOf(label)};
    verified_.add(label, random_, [&](double degrees, int orientation) {
      // A turn of exactly zero uses the original picture with its own surroundings; other turns
      // are redrawn on a background.
      return confirms(degrees == 0 ? boxed : turnedInPlace(boxed, degrees), orientation);
    });
    verifiedFromHead_.add(confirms(head, face::kUpright));
    const sim::Picture verified = sim::evenSided(picture);  // as frameOf() cuts it
    const int margin = face_data::marginOf(label, verified.width, verified.height);
    margins_.push_back(margin);
    if (std::abs(label.yaw) >= kTurnedYaw) turnedMargins_.push_back(margin);
    detected_.add(label, random_, [&](double degrees, int orientation) {
      const Scene scene = inLargerFrame(head, degrees);
      const int32_t mode =
          orientation == face::kUpsideDown ? face::kSearchAllOrientations : face::kSearchThreeOrientations;
      // Compared with the place where the face was drawn, not with its place in the labelled
      // picture.
      return anyAt(detect(frameOf(scene.picture), mode), scene.face, kDetectTolerance);
    });
  }

  void print(Report& report) {
    verified_.print(report, "verify");
    verifiedFromHead_.print(report, "verify.recall.head");
    report.add("faces", "verify.margin.median", meters::median(margins_));
    report.add("faces", "verify.margin.median.turned", meters::median(turnedMargins_));
    printFalseConfirmations(report);
    detected_.print(report, "detect");
    size_t falseFaces = 0;
    for (const sim::Picture& background : backgrounds_) falseFaces += detect(frameOf(background)).size();
    // A mean number of faces per background, not a percentage: 5 faces on 10 backgrounds give 0.5.
    report.add("faces", "detect.false", static_cast<double>(falseFaces) / static_cast<double>(backgrounds_.size()));
  }

 private:
  // Hands the engine a disturbed box but measures the answer against the true face. The braces fix
  // the order of the draws: x, y, then size.
  bool confirms(const Scene& scene, int orientation) {
    const auto [centre, side] = scene.face;
    const FaceWindow given{{centre.x + random_.within(kBoxError * side), centre.y + random_.within(kBoxError * side)},
                           side * (1 + random_.within(kBoxError))};
    return anyAt(verify(frameOf(scene.picture), given.box(), orientation), scene.face, kVerifyTolerance);
  }

  sim::Picture anyBackground(int width, int height) {
    return sim::resized(backgrounds_[random_.below(backgrounds_.size())], width, height);
  }

  Scene turnedInPlace(const Scene& scene, double degrees) {
    // The face keeps its scale and only turns. With a side of 100 the canvas is 250 wide and the
    // centre is 125 from each edge, beyond the 71 that a corner of the turned face reaches.
    const int side = roundTo(2.5 * scene.face.side);
    return placed(scene, anyBackground(side, side), {{side / 2.0, side / 2.0}, scene.face.side}, degrees);
  }

  // Anywhere on a background, 40 to 160 pixels wide.
  Scene inLargerFrame(const Scene& scene, double degrees) {
    // Logarithmic, so 40 to 80 is as likely as 80 to 160. The centre stays a full side from each
    // edge, which needs a side of at most half the frame's height: at 160, y still ranges from 160
    // to 200.
    const double side = random_.logUniform(40, 160);
    const Landmark centre{random_.uniform(side, kFrameWidth - side), random_.uniform(side, kFrameHeight - side)};
    return placed(scene, anyBackground(kFrameWidth, kFrameHeight), {centre, side}, degrees);
  }

  void printFalseConfirmations(Report& report) const {
    std::vector<sim::Frame> frames;
    for (const sim::Picture& background : backgrounds_) frames.push_back(frameOf(background));
    // A generator of its own, so the squares don't depend on how many faces were added before.
    Random random(2);
    Rate confirmed;
    for (int i = 0; i < kBackgroundSquares; ++i) {
      const sim::Frame& frame = frames[i % frames.size()];
      const int shorter = std::min(frame.image().width, frame.image().height);
      // On a picture with a shorter side below 58, half of it is less than 29; the cap keeps the
      // square inside, and the ranges for left and top from turning negative.
      const int side = std::min(roundTo(random.logUniform(29, shorter / 2.0)), shorter);
      const int left = random.between(0, frame.image().width - side);
      const int top = random.between(0, frame.image().height - side);
      // The right and bottom edges are inclusive, hence the -1. With left at its largest, the box
      // ends on the last column and is not skipped for reaching outside. A box returned anywhere
      // counts as a confirmation.
      confirmed.add(!verify(frame, {left, top, left + side - 1, top + side - 1}, face::kUpright).empty());
    }
    confirmed.print(report, "verify.false");
  }

  std::vector<sim::Picture> backgrounds_;
  // The fixed seed makes runs over the same lists repeat. Verification, detection and the choice
  // of backgrounds share this sequence, so an added or reordered draw changes the trials after it.
  Random random_{1};
  Recall verified_, detected_;
  Rate verifiedFromHead_;
  std::vector<double> margins_, turnedMargins_;  // pixels from the box to the frame's edge
};

}  // namespace

// The first input lists the faces and the second the backgrounds. All faces must be added before
// print(), which reports the totals; the masks and the timing then use the same faces.
void evaluateFaces(const Arguments& arguments, Report& report) {
  FaceEvaluation evaluation(arguments.secondInput);
  const std::vector<LabelledFace> faces = face_data::readFaceList(arguments.input);
  for (const LabelledFace& face : faces) evaluation.addFace(face);
  evaluation.print(report);
  evaluateFaceMasks(faces, arguments.pictures, report);
  timeFaceEngine(faces, arguments.secondInput, report);
}

}  // namespace zelvorin::eval
