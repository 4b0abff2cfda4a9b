/*
 * Draws the training samples: regions that show a photo with random placement, tone and noise. A
 * View holds the placement as a map from region pixels to photo pixels. FaceSampler builds one
 * that puts a chosen face at a window in the region's middle; randomBackground builds one of a
 * background, and nearby varies an existing one. render then paints photo, clutter and exposure in
 * that order. view.lookSeed fixes the look, so rendering a view again with the same surroundings
 * changes the grain alone, which comes from the caller's Random.
 */
#include "tools/train_faces/samples.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>

#include "face/cascade/rect_feature.h"
#include "runtime/numeric.h"
#include "runtime/wide_vectors.h"
#include "sim/files/picture_file.h"

namespace zelvorin::train {
namespace {

constexpr double kPi = std::numbers::pi;
constexpr float kRegionCentre = (kRegionSide - 1) / 2.0f;

// One face in so many sets thresholds and is never trained on.
constexpr size_t kHeldOutEvery = 8;

// A confirmation needs two neighbouring hits, so a face must pass a little off its place.
constexpr double kShiftJitterPixels = 1;
constexpr double kRollJitterDegrees = 15;

// A window is misplaced from this share of the face's width on, or below this share of its size.
constexpr double kMisplacedShift = 0.085;
constexpr double kMisplacedSize = 0.8;
// Faces tilt by at most 15 degrees from the pose's roll and misturned ones by 28 or more either
// way, so no sample falls into the doubtful range between.
constexpr double kMisturnedDegrees = 28;

using Canvas = std::array<float, kRegionSide * kRegionSide>;

sim::Picture blur(const sim::Picture& picture) {
  const sim::Picture small = sim::resized(picture, std::max(picture.width / 3, 1), std::max(picture.height / 3, 1));
  return sim::resized(small, picture.width, picture.height);
}

// Reads the pixel to the right and the row below as well, so x and y must be at least 0 and lie
// under width - 1 and height - 1. Rows are taken to hold one byte per pixel without padding.
float interpolate(const sim::Picture& picture, float x, float y) {
  const int left = static_cast<int>(x);
  const int top = static_cast<int>(y);
  const uint8_t* above = picture.pixel(left, top);
  const uint8_t* below = above + picture.width;
  const float across = x - static_cast<float>(left);
  const float upper = above[0] + across * static_cast<float>(above[1] - above[0]);
  const float lower = below[0] + across * static_cast<float>(below[1] - below[0]);
  return upper + (y - static_cast<float>(top)) * (lower - upper);
}

// Many photos end close to the face. What lies beyond is mirrored, smeared or something else altogether, so that no
// one kind of fill can be learnt.
void paintPhoto(const View& view, Random& look, const Region* surroundings, Canvas& canvas) {
  const sim::Picture& picture = look.chance(0.12) ? view.photo->blurred : view.photo->sharp;
  const float bounce = look.chance(0.6) ? 1 : 0;
  const double stepX = view.step * view.stretch * (view.mirrored ? -1 : 1);
  const auto xPerColumn = static_cast<float>(stepX * std::cos(view.turn));
  const auto yPerColumn = static_cast<float>(stepX * std::sin(view.turn));
  const auto xPerRow = static_cast<float>(-view.step * std::sin(view.turn));
  const auto yPerRow = static_cast<float>(view.step * std::cos(view.turn));
  // A hundredth short of the last column keeps interpolate inside: at a width of 100, x stops at
  // 98.99 and columns 98 and 99 are read.
  const float lastX = static_cast<float>(picture.width) - 1.01f;
  const float lastY = static_cast<float>(picture.height) - 1.01f;
  for (int row = 0, i = 0; row < kRegionSide; ++row) {
    for (int column = 0; column < kRegionSide; ++column, ++i) {
      const float across = static_cast<float>(column) - kRegionCentre;
      const float down = static_cast<float>(row) - kRegionCentre;
      const float x = static_cast<float>(view.centre.x) + across * xPerColumn + down * xPerRow;
      const float y = static_cast<float>(view.centre.y) + across * yPerColumn + down * yPerRow;
      const float edgeX = std::clamp(x, 0.0f, lastX);
      const float edgeY = std::clamp(y, 0.0f, lastY);
      // With x = -3 the edge is 0: a bounce of 1 reads column 3, the mirror image, and a bounce of
      // 0 repeats column 0. The outer clamp catches reflections that leave by the far side.
      canvas[i] = interpolate(picture, std::clamp(edgeX + bounce * (edgeX - x), 0.0f, lastX),
                              std::clamp(edgeY + bounce * (edgeY - y), 0.0f, lastY));
      if (surroundings != nullptr) {
        // The fade into the surroundings is complete 4 photo pixels beyond the edge; at 2 they
        // make up half.
        const float outside = std::min((std::abs(edgeX - x) + std::abs(edgeY - y)) / 4, 1.0f);
        canvas[i] += outside * ((*surroundings)[i] - canvas[i]);
      }
    }
  }
}

void paintClutter(Random random, Canvas& canvas) {
  for (int blobs = random.between(4, 14); blobs > 0; --blobs) {
    const auto centreX = static_cast<float>(random.uniform(5, kRegionSide - 5));
    const auto centreY = static_cast<float>(random.uniform(5, kRegionSide - 5));
    const auto narrowX = static_cast<float>(1 / random.logUniform(2, 18));
    const auto narrowY = static_cast<float>(1 / random.logUniform(2, 18));
    const auto shear = static_cast<float>(random.within(0.7));
    const auto hardness = static_cast<float>(random.logUniform(0.5, 4));
    const auto shade = static_cast<float>(random.uniform(0, 255));
    for (int row = 0; row < kRegionSide; ++row) {
      const float down = static_cast<float>(row) - centreY;
      for (int column = 0; column < kRegionSide; ++column) {
        const float u = (static_cast<float>(column) - centreX + shear * down) * narrowX;
        const float v = down * narrowY;
        float& pixel = canvas[row * kRegionSide + column];
        pixel += std::min(std::max(hardness * (1 - u * u - v * v), 0.0f), 0.9f) * (shade - pixel);
      }
    }
  }
}

// Another tone curve, contrast, a slope of the light, and sensor noise.
Region expose(const Canvas& canvas, bool inverted, Random& look, Random& random) {
  // The curve leaves 0 and 255 in place and moves mid-grey by up to about 45. At no more than 0.7
  // / 255 either way it rises throughout, so brighter stays brighter.
  const auto bend = static_cast<float>(look.within(0.7) / 255);
  const auto gain = static_cast<float>(look.uniform(0.7, 1.1));
  const auto slopeX = static_cast<float>(look.within(0.008));
  const auto slopeY = static_cast<float>(look.within(0.008));
  const auto noise = static_cast<float>(look.logUniform(0.3, 4)) / 128;
  // Grain is stored 8 bytes at a time, and the spare 8 take the overrun when the pixel count is no
  // multiple of 8.
  std::array<int8_t, std::tuple_size_v<Region> + 8> grain;
  for (size_t i = 0; i < canvas.size(); i += 8) storeUnaligned(&grain[i], random.next());

  Region region;
  for (int row = 0; row < kRegionSide; ++row) {
    for (int column = 0; column < kRegionSide; ++column) {
      const int i = row * kRegionSide + column;
      const float value = inverted ? 255 - canvas[i] : canvas[i];
      const float light = 1 + slopeX * (static_cast<float>(column) - kRegionCentre) +
                          slopeY * (static_cast<float>(row) - kRegionCentre);
      region[i] =
          clampToByte(static_cast<int>(gain * light * (value + bend * value * (255 - value)) + noise * grain[i]));
    }
  }
  return region;
}

}  // namespace

Photo::Photo(const std::filesystem::path& file) : sharp(sim::toGray(sim::readPicture(file))), blurred(blur(sharp)) {
  if (std::min(sharp.width, sharp.height) < face::kWindowSide)
    throw std::runtime_error(file.string() + " is too small");
}

FaceSampler::FaceSampler(const TrainingData& data, PoseRange pose, double drop, bool heldOut)
    : data_(data), pose_(pose), drop_(drop) {
  for (size_t i = 0; i < data.faces.size(); ++i) {
    const double yaw = std::abs(data.faces[i].label.yaw);
    // The split goes by the place in the whole list, before the pose is looked at: faces 0, 8, 16
    // and so on are held out for each recipe alike, and reordering the list changes the split.
    if ((i % kHeldOutEvery == 0) == heldOut && yaw >= pose.minYaw && yaw <= pose.maxYaw) {
      // Points into the caller's data, which must outlive the sampler and not grow.
      faces_.push_back(&data.faces[i]);
    }
  }
  if (faces_.empty()) throw std::runtime_error("the list has too few faces of one pose");
}

Sample FaceSampler::draw(int scaleIndex, SizeRange sizes, Random& random) const {
  const double size = random.logUniform(sizes.least, sizes.most);
  const face_data::Landmark shift{random.within(kShiftJitterPixels), random.within(kShiftJitterPixels)};
  double roll = random.within(kRollJitterDegrees);
  if (pose_.roll == 0) roll *= random.uniform(0.4, 1);  // most heads are held straight
  return drawAt(scaleIndex, {size, shift, roll, true}, random);
}

Sample FaceSampler::drawMisplaced(int scaleIndex, Random& random) const {
  for (;;) {
    const double size = random.logUniform(0.62, 1.1);
    const face_data::Landmark shift{random.within(0.15), random.within(0.15)};
    // Too close to a proper placement to count as a miss, so draw again: a size of 0.9 needs a
    // shift of at least 0.085.
    if (size > kMisplacedSize && std::hypot(shift.x, shift.y) < kMisplacedShift) continue;
    // Shifts are shares of the face's width. A window of side 24 at size 0.8 holds a face 30
    // pixels wide, so a share of 0.1 moves it by 3.
    const double facePixels = face::windowScale(scaleIndex, face::kScaleCount).side / size;
    return drawAt(scaleIndex,
                  {size, {shift.x * facePixels, shift.y * facePixels}, random.within(kRollJitterDegrees), false},
                  random);
  }
}

Sample FaceSampler::drawOversized(int scaleIndex, Random& random) const {
  Sample sample = draw(scaleIndex, kOversized, random);
  sample.isFace = false;
  return sample;
}

Sample FaceSampler::drawMisturned(int scaleIndex, Random& random) const {
  const double reach = 0.2 * face::windowScale(scaleIndex, face::kScaleCount).side;
  return drawAt(scaleIndex,
                {random.logUniform(0.6, 1.5),
                 {random.within(reach), random.within(reach)},
                 random.uniform(kMisturnedDegrees, 360 - kMisturnedDegrees),
                 false},
                random);
}

Sample FaceSampler::drawAt(int scaleIndex, const Framing& framing, Random& random) const {
  const auto [size, shift, offRoll, isFace] = framing;
  const auto& [label, photo] = *faces_[random.below(faces_.size())];
  face_data::FaceWindow window = windowOf(label);
  // The centre moves along the face's own downward axis: straight down at a roll of 0, to the left
  // at 90.
  window.centre.x -= drop_ * window.side * std::sin(label.roll * kPi / 180);
  window.centre.y += drop_ * window.side * std::cos(label.roll * kPi / 180);
  const int side = face::windowScale(scaleIndex, face::kScaleCount).side;
  const int origin = (kRegionSide - side) / 2;

  View view{.photo = &photo};
  // A turned pose wants all faces looking one way, so those of negative yaw are mirrored; other
  // poses take either side at random.
  view.mirrored = pose_.minYaw > 0 ? label.yaw < 0 : random.chance(0.5);
  // Photo pixels per region pixel: a face 120 wide in a window of 24 gives 5, and a size of 1.1
  // shows a little more around it with 5.5.
  view.step = window.side / side * size;
  view.stretch = random.logUniform(0.95, 1.05);
  const double roll = pose_.roll + offRoll;
  // A mirrored view reverses the sense of rotation, so the wanted roll changes sign.
  view.turn = (label.roll - (view.mirrored ? -roll : roll)) * kPi / 180;
  view.lookSeed = random.next();

  // A window of odd side lies half a pixel off the region's centre.
  const double offCentre = (kRegionSide - side) / 2.0 - origin;
  // With a region of 40 and a side of 25, the origin truncates from 7.5 to 7, and the half pixel
  // is made up here, together with the shift, in photo pixels.
  const double across = (offCentre + shift.x) * view.step * (view.mirrored ? -1 : 1);
  const double down = (offCentre + shift.y) * view.step;
  view.centre = {window.centre.x + across * std::cos(view.turn) - down * std::sin(view.turn),
                 window.centre.y + across * std::sin(view.turn) + down * std::cos(view.turn)};

  const Window placed{{origin, origin}, scaleIndex};
  if (random.chance(0.6)) return {render(view, random), placed, isFace};
  const Region surroundings = render(randomBackground(data_, random), random);
  return {render(view, random, &surroundings), placed, isFace};
}

View randomBackground(const TrainingData& data, Random& random) {
  View view{.photo = &data.backgrounds[random.below(data.backgrounds.size())]};
  const sim::Picture& picture = view.photo->sharp;
  view.step = random.logUniform(0.7, std::min(picture.width, picture.height) / 40.0);
  const double margin = view.step * 10;
  view.centre = {random.uniform(margin, picture.width - margin), random.uniform(margin, picture.height - margin)};
  view.stretch = random.logUniform(0.75, 1.33);
  view.turn = random.chance(0.5) ? random.below(4) * kPi / 2 : random.within(kPi);
  view.mirrored = random.chance(0.5);
  view.inverted = random.chance(0.2);
  view.lookSeed = random.next();
  return view;
}

View nearby(View view, Random& random) {
  view.centre.x += random.within(4 * view.step);
  view.centre.y += random.within(4 * view.step);
  view.step *= random.logUniform(0.85, 1.18);
  view.stretch = random.logUniform(0.75, 1.33);
  view.turn += random.within(0.25);
  // Flips the mirroring in about 3 of 10 cases. inverted and clutterSeed carry over from the given
  // view.
  view.mirrored = view.mirrored != random.chance(0.3);
  view.lookSeed = random.next();
  return view;
}

Region render(const View& view, Random& random, const Region* surroundings) {
  Region region;
  withWideVectors([&] {
    Random look(view.lookSeed);
    Canvas canvas;
    paintPhoto(view, look, surroundings, canvas);
    // A clutterSeed of 0 means none. Clutter comes before expose so that it shares the photo's
    // light, tone and noise.
    if (view.clutterSeed != 0) paintClutter(Random(view.clutterSeed), canvas);
    region = expose(canvas, view.inverted, look, random);
  });
  return region;
}

}  // namespace zelvorin::train
