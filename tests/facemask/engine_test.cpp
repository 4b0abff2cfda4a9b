// The engine's per-frame road, on noisy ellipses of skin.
#include "facemask/engine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "facemask/core/colour_convert.h"
#include "facemask/core/histogram.h"
#include "facemask/core/ycc_layout.h"
#include "facemask/ops/components/components.h"
#include "facemask/ops/components/refine.h"
#include "facemask/ops/morphology/morphology.h"
#include "facemask/segment/face_crop.h"
#include "facemask/segment/face_graph.h"
#include "facemask/segment/seed.h"
#include "facemask/segment/segment_face.h"
#include "tests/facemask/core/test_image.h"
#include "tests/support/faults.h"
#include "tests/support/images.h"

namespace zelvorin::facemask {
namespace {

using enum MaskFormat;
using test::planesMatch;
constexpr MaskStatus kOk = MaskStatus::kOk;

// An ellipse of skin, width across and 1.25 times that down, turned by roll degrees anticlockwise
// on an image whose y grows downwards. Drawing, landmarks and the measure of overlap share this
// one shape, so they agree when the roll changes.
struct Head {
  Point centre;
  int width = 120;
  int roll = 0;

  // A point of the upright face, given in half widths from its centre.
  Point at(double across, double down) const {
    const double sine = std::sin(roll * std::numbers::pi / 180) * width / 2;
    const double cosine = std::cos(roll * std::numbers::pi / 180) * width / 2;
    return centre +
           Point{static_cast<int>(across * cosine + down * sine), static_cast<int>(down * cosine - across * sine)};
  }
  bool contains(int x, int y) const {
    // Turns the point back by the roll, the reverse of at(), and then squeezes the height so that
    // one radius serves: a width of 120 reaches less than 60 across and less than 75 down.
    const double angle = roll * std::numbers::pi / 180, dx = x - centre.x, dy = y - centre.y;
    const double across = dx * std::cos(angle) - dy * std::sin(angle),
                 down = dx * std::sin(angle) + dy * std::cos(angle);
    return std::hypot(across, down / 1.25) < width / 2.0;
  }
  // A square that ignores the roll and the extra height, so an upright head of width 120 stands
  // out 15 pixels above and below it.
  ImageRect rect() const {
    return {centre.x - width / 2, centre.y - width / 2, centre.x + width / 2, centre.y + width / 2};
  }

  std::vector<Point> landmarks(int count) const {
    // The order matters, since the roll is taken from the eyes by index: 0 and 1 here, 0, 3 and 4,
    // 7 in the set of 16, and 39, 45 and 51, 57 in the set of 95.
    if (count == 4) return {at(-0.5, -0.3), at(0.5, -0.3), at(-0.3, 0.6), at(0.3, 0.6)};
    const std::vector<Point> points = {at(-0.6, -0.3), at(-0.6, -0.5), at(-0.2, -0.5), at(-0.2, -0.3),
                                       at(0.2, -0.3),  at(0.2, -0.5),  at(0.6, -0.5),  at(0.6, -0.3),
                                       at(-0.3, 0.6),  at(0, 0.5),     at(0.3, 0.6),   at(0, 0.7),
                                       at(-0.95, 0.2), at(0.95, 0.2),  at(0, 1.2),     at(0, 0.2)};
    if (count == 16) return points;
    std::vector<Point> points95(95, points.back());
    const int places[] = {39, 19, 24, 45, 51, 29, 34, 57, 75, 78, 81, 84, 3, 15, 9};
    for (int i = 0; i < 15; ++i) points95[places[i]] = points[i];
    points95[0] = points95[1] = at(-1, -0.2);
    points95[18] = points95[17] = at(1, -0.2);
    return points95;
  }
};

struct Portrait : TestMaskImage {
  explicit Portrait(const std::vector<Head>& heads, MaskFormat format = kNv21, int noise = 13)
      : TestMaskImage(format, 320, 320) {
    const YccLayout layout = yccLayout(*get(), format);
    std::mt19937 random(1);
    // Adds 0 to range - 1, so a noise of 1 gives flat colours, and the default 13 gives skin a
    // luma of 150 to 162. The fixed seed makes portraits with the same arguments identical.
    const auto noisy = [&](int value, int range) { return static_cast<uint8_t>(value + random() % range); };
    for (int y = 0; y < 320; ++y) {
      for (int x = 0; x < 320; ++x) {
        const bool skin = std::ranges::any_of(heads, [&](const Head& head) { return head.contains(x, y); });
        layout.luma.at(x, y) = noisy(skin ? 150 : 70, noise);
        const int column = x / layout.blockWidth, row = y / layout.blockHeight;
        layout.cb.at(column, row) = noisy(skin ? 108 : 160, noise / 3 + 1);
        layout.cr.at(column, row) = noisy(skin ? 150 : 105, noise / 3 + 1);
      }
    }
  }
};

double intersectionOverUnion(Plane<const uint8_t> mask, const Head& head, int factor = 2) {
  int both = 0, either = 0;
  for (int y = 0; y < mask.height; ++y) {
    for (int x = 0; x < mask.width; ++x) {
      // Only a full 255 counts as face, so a grey pixel lowers the score inside the head and costs
      // nothing outside it.
      both += mask.at(x, y) == 255 && head.contains(factor * x, factor * y);
      either += mask.at(x, y) == 255 || head.contains(factor * x, factor * y);
    }
  }
  return static_cast<double>(both) / either;
}

OwnedFaceMaskEngine createEngine() {
  FaceMaskEngine* engine = nullptr;
  const MaskStatus status = FaceMaskEngine_Create(kHeap, &engine);
  // A null engine is accepted together with kOutOfMemory, because the allocation test calls this
  // while allocations fail.
  EXPECT_EQ(status, engine != nullptr ? kOk : MaskStatus::kOutOfMemory);
  return OwnedFaceMaskEngine(engine);
}

class MaskEngine : public testing::Test {
 protected:
  MaskStatus process(const FaceMaskImage& image, std::vector<ImageRect> rects, int64_t* rolls = nullptr,
                     LandmarkList* landmarks = nullptr) {
    const MaskFaceList faces = {rects.data(), rolls, landmarks, std::ssize(rects)};
    return FaceMaskEngine_ProcessFaces(engine.get(), &image, &faces, &mask);
  }

  OwnedFaceMaskEngine engine = createEngine();
  // Rows take 163 bytes for 160 pixels, and the bytes start at 7, so the tests can tell an
  // untouched mask or uncleared padding from a written one.
  std::vector<uint8_t> pixels = std::vector<uint8_t>(163 * 160, 7);
  MaskBuffer mask = {pixels.data(), 163, 160, 160};
};

TEST_F(MaskEngine, FindsTheFaceAtEveryRollAndStaysInItsBox) {
  for (int64_t roll : {0, 90, 180, 270, 40, 200, -90}) {
    const Head head = {{160, 160}, 120, static_cast<int>(roll)};
    const ImageRect rect = head.rect();
    ASSERT_EQ(process(*Portrait({head}), {rect}, &roll), kOk);
    EXPECT_GE(intersectionOverUnion(mask.plane(), head), 0.8) << roll;

    ImageRect box;
    ASSERT_EQ(faceCropBox(&rect, (roll + 360) % 360, 320, 320, 15, &box), kOk);
    // Clears the box, rounded outwards to whole mask pixels, and then expects zeros in the whole
    // buffer. This shows that nothing was marked outside the box and that the engine also cleared
    // the three padding bytes of each row.
    fillPlane(mask.plane().crop({box.left / 2, box.top / 2, (box.right + 1) / 2, (box.bottom + 1) / 2}), 0);
    EXPECT_EQ(std::ranges::count(pixels, 0), std::ssize(pixels)) << roll;
  }
}

TEST_F(MaskEngine, FindsTheFaceByEachSetOfLandmarks) {
  for (const int count : {4, 16, 95}) {
    for (const int roll : {0, 90, 215}) {
      const Head head = {{160, 160}, 120, roll};
      std::vector<Point> points = head.landmarks(count);
      LandmarkList landmarks = {points.data(), count};
      // No rolls are given, so the engine can learn the roll only from the landmarks.
      ASSERT_EQ(process(*Portrait({head}), {head.rect()}, nullptr, &landmarks), kOk);
      EXPECT_GE(intersectionOverUnion(mask.plane(), head), 0.8) << count << " " << roll;
    }
  }
}

// One face without landmarks through the driver's steps, with the scale-back into the caller's mask written out.
void maskOfOneFace(const FaceMaskImage& image, const ImageRect& rect, int roll, Plane<uint8_t> into) {
  // From 46 to 134 and from 226 to 314 degrees the face lies on its side, and its height in the
  // image is taken as its size.
  const bool sideways = (roll >= 46 && roll <= 134) || (roll >= 226 && roll <= 314);
  const int size = sideways ? rect.bottom - rect.top : rect.right - rect.left;
  const float ratio = static_cast<float>(image.width) / static_cast<float>(into.width);
  ImageRect box;
  float scale = 0;
  OwnedMaskImage crop(kHeap);
  EXPECT_EQ(faceCropBox(&rect, roll, image.width, image.height, 15, &box), kOk);
  EXPECT_EQ(faceCropScale(&box, size, roll, &scale, 0, ratio), kOk);
  EXPECT_EQ(cropFaceImage(kHeap, &image, &box, crop.get(), scale), kOk);
  const auto shrink = [&](int corner, int from) { return static_cast<int>((corner - from) / scale); };
  const FaceCropInfo face = {{shrink(rect.left, box.left), shrink(rect.top, box.top), shrink(rect.right, box.left),
                              shrink(rect.bottom, box.top)},
                             roll};
  const OwnedMatrix faceMask = filledMatrix(crop->width, crop->height);
  EXPECT_EQ(segmentFace(kHeap, crop.get(), &face, faceMask.get(), SegmentMode::kPerFrame), kOk);

  // Rounds to the nearest mask pixel: at a ratio of 320 / 300, the corner 100 falls at 93.75 and
  // becomes 94.
  const auto toMask = [&](int corner) { return static_cast<int>(static_cast<double>(corner / ratio) + 0.5); };
  const int left = toMask(box.left), right = toMask(box.right), top = toMask(box.top), bottom = toMask(box.bottom);
  // Crop pixels per mask pixel, times 1024. With a step of 2048, mask pixels 0, 1 and 2 read crop
  // pixels 0, 2 and 4. The width sets the step for the rows too.
  const int step = static_cast<int>(1024.0f / (static_cast<float>(right - left) / static_cast<float>(crop->width)));
  const int c0 = std::clamp(left, 0, into.width - 1), c1 = std::clamp(right, 0, into.width);
  const int r0 = std::clamp(top, 0, into.height - 1), r1 = std::clamp(bottom, 0, into.height);
  for (int k = 0; k < r1 - r0 && (512 + k * step) >> 10 < crop->height; ++k) {
    for (int j = 0; j < c1 - c0 && (512 + j * step) >> 10 < crop->width; ++j) {
      uint8_t& pixel = into.at(c0 + j, r0 + k);
      pixel = std::max(pixel, faceMask->row((512 + k * step) >> 10)[(512 + j * step) >> 10]);
    }
  }
}

// A face a little wider than high, so that its roll decides which side is its size, and a mask 1.0667 times smaller
// than the image, so that the box's corners fall between mask pixels.
TEST(MaskEngineDriver, CropsShrinksSegmentsAndScalesBackEachFace) {
  OwnedFaceMaskEngine engine = createEngine();
  // The rolls sit in pairs around limits: 45 and 46 or 134 and 135 change which side is the size,
  // while 14 and 15 or 345 and 346 decide whether the forehead regrows.
  for (const int roll : {0, 14, 15, 345, 346, 75, 76, 45, 46, 134, 135, 225, 226, 314, 315}) {
    SCOPED_TRACE(roll);
    const Head head = {{160, 160}, 120, roll};
    const Portrait portrait({head});
    ImageRect rect = {100, 110, 220, 210};
    int64_t rolls[] = {roll};
    const MaskFaceList faces = {&rect, rolls, nullptr, 1};
    std::vector<uint8_t> pixels(303 * 300, 7), expected(303 * 300, 0);
    MaskBuffer mask = {pixels.data(), 303, 300, 300};
    ASSERT_EQ(FaceMaskEngine_ProcessFaces(engine.get(), portrait.get(), &faces, &mask), kOk);
    maskOfOneFace(*portrait, rect, roll, {expected.data(), 300, 300, 303});
    // Two empty masks would also be equal, so the reference must first show a face.
    EXPECT_GT(std::ranges::count(expected, 255), 5000);
    EXPECT_EQ(pixels, expected);
  }
}

TEST_F(MaskEngine, ReadsEveryFrameFormatAndTreatsCbAndCrAlike) {
  const Head head = {{150, 141}, 131};
  for (const MaskFormat format : {kPacked422, kPlanar420, kSemi422, kPlanar422, kNv12}) {
    ASSERT_EQ(process(*Portrait({head}, format), {head.rect()}), kOk);
    EXPECT_GE(intersectionOverUnion(mask.plane(), head), 0.8) << static_cast<int>(format);
  }
  const std::vector<uint8_t> asNv12 = pixels;
  Portrait swapped({head}, kNv12);
  // The samples stay and only the format changes, so the engine now reads each Cb as Cr and the
  // reverse.
  swapped->format = kNv21;
  ASSERT_EQ(process(*swapped, {head.rect()}), kOk);
  EXPECT_EQ(pixels, asNv12);
}

TEST_F(MaskEngine, MergesFacesByMaximumAndGoesOnAfterOneFails) {
  const Head left = {{110, 150}, 100}, right = {{200, 170}, 100};
  const Portrait portrait({left, right});
  ASSERT_EQ(process(*portrait, {left.rect()}), kOk);
  std::vector<uint8_t> expected = pixels;
  ASSERT_EQ(process(*portrait, {right.rect()}), kOk);
  std::ranges::transform(expected, pixels, expected.begin(), [](uint8_t a, uint8_t b) { return std::max(a, b); });

  // A rectangle without width fails with kEmpty, yet the faces before and after it are still
  // drawn. In the next call two faces fail, and the later failure is returned although a good face
  // follows.
  EXPECT_EQ(process(*portrait, {left.rect(), {9, 9, 9, 50}, right.rect()}), MaskStatus::kEmpty);
  EXPECT_EQ(pixels, expected);
  EXPECT_EQ(process(*portrait, {{9, 9, 9, 50}, {9, 50, 60, 9}, left.rect()}), MaskStatus::kBadValue);
  // Without noise the luma has no variance, and the whole seed is pruned.
  EXPECT_EQ(process(*Portrait({left}, kNv21, 1), {{90, 130, 126, 166}}), MaskStatus::kDegenerate);
}

TEST_F(MaskEngine, ChecksItsArgumentsBeforeItTouchesTheMask) {
  // The images have a size but no pixels, so each call must return before it reads a plane. The
  // first call breaks several rules at once: its result shows that the number of faces is tested
  // before the null engine and image.
  const FaceMaskImage image = {kNv21, 4000, 3000}, bgr = {kBgr, 4000, 3000};
  ImageRect rect;
  const MaskFaceList none = {&rect}, one = {.rects = &rect, .count = 1};
  EXPECT_EQ(FaceMaskEngine_ProcessFaces(nullptr, nullptr, &none, &mask), MaskStatus::kNoFaces);
  EXPECT_EQ(FaceMaskEngine_ProcessFaces(nullptr, &bgr, &one, &mask), MaskStatus::kUnsupportedFormat);
  EXPECT_EQ(FaceMaskEngine_ProcessFaces(nullptr, &image, &one, &mask), MaskStatus::kNullArgument);
  // The first mask is 4 times smaller across but 5 times down, the second has 999 bytes for rows
  // of 1000 pixels, and the third is empty.
  for (MaskBuffer bad : {MaskBuffer{mask.data, 1000, 1000, 600}, {mask.data, 999, 1000, 750}, {mask.data, 0, 0, 0}}) {
    EXPECT_EQ(FaceMaskEngine_ProcessFaces(engine.get(), &image, &one, &bad), MaskStatus::kBadMask);
  }
  EXPECT_EQ(std::ranges::count(pixels, 7), std::ssize(pixels));
}

TEST_F(MaskEngine, OwnsOneMaskAtATimeForCallersWithoutOne) {
  const Head head = {{160, 160}, 140};
  const Portrait portrait({head});
  // Taken once the engine and the portrait exist. The count stays one above this through the loop,
  // which shows that each call frees the mask of the call before.
  const int64_t blocks = test::liveHeapBlocks();
  // The side follows from the size of the face: an empty rectangle keeps the full 320, a face 140
  // wide halves it, and a width too large for an int32 leaves one pixel.
  const std::pair<ImageRect, int> sides[] = {
      {{5, 5, 5, 5}, 320}, {{INT32_MIN, 0, INT32_MAX, 9}, 1}, {head.rect(), 160}};
  for (const auto& [rect, side] : sides) {
    mask = {};
    static_cast<void>(process(*portrait, {rect}));
    EXPECT_EQ(mask.plane().bounds(), (ImageRect{0, 0, side, side}));
    EXPECT_EQ(test::liveHeapBlocks(), blocks + 1);
  }
  EXPECT_GE(intersectionOverUnion(mask.plane(), head), 0.8);
}

TEST_F(MaskEngine, SurvivesAnyRectangleRollAndLandmarks) {
  const TestMaskImage image(kNv21, 50, 38, 1);
  std::mt19937 random(2);
  // One value in 16 is a full 32-bit number; the others run from -6 to 57, a little over the edges
  // of the image. The subtraction wraps for remainders below 6, and the cast turns the result into
  // -6 to -1.
  const auto coordinate = [&] { return static_cast<int32_t>(random() % 16 == 0 ? random() : random() % 64 - 6); };
  int segmented = 0;
  for (int trial = 0; trial < 1500; ++trial) {
    const int factor = std::array{1, 2, 9, 19}[trial % 4];
    // Holds just the mask's pixels, so a write past the last row leaves the allocation. At a
    // factor of 19 the mask is only 2 x 2.
    std::vector<uint8_t> exact((50 / factor) * (38 / factor));
    mask = {exact.data(), 50 / factor, 50 / factor, 38 / factor};
    std::vector<Point> points(std::array{0, 0, 4, 16, 95, 5}[random() % 6]);
    std::ranges::generate(points, [&] { return Point{coordinate(), coordinate()}; });
    LandmarkList landmarks = {points.data(), static_cast<int>(points.size())};
    int64_t roll = static_cast<int32_t>(random());
    segmented +=
        !failed(process(*image, {{coordinate(), coordinate(), coordinate(), coordinate()}}, &roll, &landmarks));
  }
  // Guards against a run in which nearly every trial is turned away early.
  EXPECT_GT(segmented, 100);
}

TEST_F(MaskEngine, ReportsEveryFailedAllocationAndLeaksNothing) {
  const Head head = {{160, 160}, 40};
  const Portrait portrait({head});
  std::vector<Point> points = head.landmarks(95);
  LandmarkList landmarks = {points.data(), 95};
  // The fixture's engine goes first, so that each round creates its own under the faults. The
  // empty mask makes the engine allocate that as well, and the reset ending the round gives the
  // memory back.
  engine.reset();
  const int faults = test::failEachAllocation([&](const test::AllocationFault& fault) {
    engine = createEngine();
    mask = {};
    const MaskStatus status =
        engine ? process(*portrait, {head.rect()}, nullptr, &landmarks) : MaskStatus::kOutOfMemory;
    EXPECT_EQ(status, fault.struck() ? MaskStatus::kOutOfMemory : kOk);
    engine.reset();
  });
  EXPECT_GT(faults, 40);
}

TEST(SegmentFace, OnlyTheBatchModeTakesBgr) {
  const Head head = {{160, 160}, 60};
  const Portrait ycc({head}, kYcc);
  TestMaskImage bgr(kBgr, 320, 320);
  yccToBgr(*ycc, *bgr);
  // Only the size shrinks; the rows keep their stride. The mask's 240-byte rows are a multiple of
  // 4 and need no padding, so the loop below can index it as one run of pixels.
  bgr->width = bgr->height = 240;
  const FaceCropInfo face = {head.rect()};
  const OwnedMatrix mask = filledMatrix(240, 240);
  EXPECT_EQ(segmentFace(kHeap, bgr.get(), &face, mask.get(), SegmentMode::kPerFrame), MaskStatus::kBadValue);
  ASSERT_EQ(segmentFace(kHeap, bgr.get(), &face, mask.get(), SegmentMode::kBatch), kOk);
  // The costs for this format hold the cut close to the seed.
  EXPECT_EQ(mask->row(165)[160], 255);
  for (int i = 0; i < 240 * 240; ++i) ASSERT_TRUE(mask->data[i] == 0 || head.contains(i % 240, i / 240)) << i;
}

// A dark band across the brow cuts the forehead off, and only its colour brings it back.
TEST(SegmentFace, TheForeheadRegrowsOnAStraightFaceInThePerFrameMode) {
  const Head head = {{160, 160}, 60};
  Portrait crop({head}, kPacked422);
  // Rows 141 to 146 get the background of rows 41 to 46, which lie above the head. A packed row
  // takes 2 bytes a pixel.
  for (int y = 141; y < 147; ++y) std::copy_n(crop->row(y - 100), 2 * 320, crop->row(y));
  crop->width = crop->height = 240;
  const auto foreheadPixels = [&](int roll, SegmentMode mode) {
    const FaceCropInfo face = {head.rect(), roll};
    const OwnedMatrix mask = filledMatrix(240, 240);
    EXPECT_EQ(segmentFace(kHeap, crop.get(), &face, mask.get(), mode), kOk);
    // The half disc has its centre at (160, 154) and a radius of 26.
    EXPECT_EQ(std::count(mask->row(0), mask->row(128), 0), 128 * 240);
    return std::count_if(mask->row(128), mask->row(141), [](uint8_t value) { return value > 128; });
  };
  EXPECT_GT(foreheadPixels(14, SegmentMode::kPerFrame), 300);
  EXPECT_EQ(foreheadPixels(15, SegmentMode::kPerFrame), 0);
  EXPECT_EQ(foreheadPixels(345, SegmentMode::kPerFrame), 0);
  EXPECT_GT(foreheadPixels(346, SegmentMode::kPerFrame), 300);
  EXPECT_EQ(foreheadPixels(0, SegmentMode::kBatch), 0);
}

// What the head's colours bring back of the top of a face without landmarks: a half disc towards the top of the head,
// by roll, around where the eyes are taken to be.
void regrowForehead(const FaceMaskImage& crop, const FaceCropInfo& face, const MaskMatrix& mask) {
  const auto [l, t, r, b] = face.rect;
  const int w = r - l, h = b - t, roll = static_cast<int>(face.roll);
  const int radius = static_cast<int>((w + h) * 0.22);
  // The eyes are taken to be 40 percent of the way down from the top of the head. For the
  // rectangle {100, 110, 200, 210} the upright centre is (150, 150) and the radius 44; at a roll
  // of 90 the top is on the left, and the centre is (140, 160).
  Point centre = {(l + r) / 2, static_cast<int>(t + 0.4 * h)};
  if (roll >= 45 && roll <= 134) centre = {static_cast<int>(l + 0.4 * w), (t + b) / 2};
  if (roll >= 135 && roll <= 224) centre = {(l + r) / 2, static_cast<int>(b - 0.4 * h)};
  if (roll >= 225 && roll <= 315) centre = {static_cast<int>(r - 0.4 * w), (t + b) / 2};
  const auto [cx, cy] = centre;
  ImageRect half;  // with exclusive ends
  // Each range reaches 14 degrees to both sides of a right angle. A roll such as 40 lies in none
  // of them, and half keeps its default value.
  if (roll < 15 || roll > 345) half = {cx - radius, cy - radius, cx + radius, cy};
  if (roll >= 76 && roll <= 104) half = {cx - radius, cy - radius, cx, cy + radius};
  if (roll >= 166 && roll <= 194) half = {cx - radius, cy, cx + radius, cy + radius};
  if (roll >= 256 && roll <= 284) half = {cx, cy - radius, cx + radius, cy + radius};
  // The ends are clamped to the last index but stay exclusive, so the last column and row of the
  // mask do not regrow.
  const int x0 = std::clamp(half.left, 0, mask.width - 1), x1 = std::clamp(half.right, 0, mask.width - 1);
  const int y0 = std::clamp(half.top, 0, mask.height - 1), y1 = std::clamp(half.bottom, 0, mask.height - 1);

  OwnedHistogram skin(kHeap), background(kHeap);
  skin->counts = background->counts = {4, 16, 16};
  ASSERT_EQ(allocColorHistogram(kHeap, skin.get()), kOk);
  ASSERT_EQ(allocColorHistogram(kHeap, background.get()), kOk);
  ASSERT_EQ(fillHistogramsByLabel(&crop, &mask, 255, 0, skin.get(), background.get()), kOk);
  // Without a skin pixel there is no colour to compare with, and the division by the level below
  // would be by zero.
  if (skin->level == 0) return;
  // Two pixels share their chroma, so only whole pairs count, from the even column at or before
  // x0: 5 to 13 gives 4 + 2 * (9 / 2) = 12, and column 12 is left out.
  const int pairsEnd = 2 * (x0 / 2) + 2 * ((x1 - 2 * (x0 / 2)) / 2);
  for (int y = y0; y < y1; ++y) {
    for (int x = x0; x < std::min(x1, pairsEnd); ++x) {
      const uint8_t* pair = crop.row(y) + 4 * (x / 2);
      uint8_t& pixel = mask.row(y)[x];
      if (pixel == 255 || (x - cx) * (x - cx) + (y - cy) * (y - cy) > radius * radius) continue;
      const int64_t bin = skin->bins[((crop.row(y)[2 * x] >> 6) * 16 + (pair[1] >> 4)) * 16 + (pair[3] >> 4)];
      // The bin's share of the fullest bin, on a scale up to 255: with a level of 800, a bin of
      // 200 gives 63, and a colour not seen in the skin gives 0.
      pixel = static_cast<uint8_t>(std::min<int64_t>(255, bin * 255 / skin->level));
    }
  }
}

// The stages of the segmentation of a face without landmarks, in their order and with their limits. It calls the same
// stages as the engine, so it checks only their order, that no shape prior is built without landmarks, and the limits
// passed between them: the 5 x 5 re-threshold below 100 and above 130, the piece below the main one, the holes filled
// and the closing of radius 1. Each stage is checked on its own in its own tests.
OwnedMatrix segmentInStages(const FaceMaskImage& crop, const FaceCropInfo& face) {
  OwnedMatrix mask = filledMatrix(crop.width, crop.height);
  EXPECT_EQ(buildFaceSeed(&crop, &face, mask.get()), kOk);
  EXPECT_EQ(buildFaceGraph(kHeap, &crop, mask.get(), mask.get(), nullptr), kOk);
  EXPECT_EQ(rethresholdMask(kHeap, mask.get(), 2, 1, 100, 130), kOk);
  EXPECT_EQ(refineFaceMask(kHeap, mask.get(), PieceSelection::kBelowMain, LandmarkSet::kNone, &face), kOk);
  OwnedMatrix components(kHeap, createMaskMatrix(kHeap, crop.width, crop.height, 32, 1));
  matrixChannelToInt(*mask, *components);
  EXPECT_EQ(fillEnclosedHoles(kHeap, components.get(), 0), kOk);
  matrixIntToByte(*components, *mask);
  regrowForehead(crop, face, *mask);
  // Closing comes last, so that it also works on the regrown pixels.
  EXPECT_EQ(closeMatrix(kHeap, *mask, 1), kOk);
  return mask;
}

// A ragged outline, so that the clean-up has something to decide, and a dark band across the brow that cuts the
// forehead off, so that only its colour can bring it back.
TEST(SegmentFace, RunsItsStagesInOrderWithTheirLimits) {
  for (const int roll : {0, 14, 90, 180, 270, 40}) {
    SCOPED_TRACE(roll);
    const Head head = {{150, 160}, 100, roll};
    Portrait crop({head}, kPacked422, 70);
    crop->width = 300;
    crop->height = 260;
    // The band crosses the way to the top of the head: columns for 90 and 270, rows for the other
    // rolls. At 90 the top is on the left, so the band covers x = 126 to 131.
    const int step = roll == 90 || roll == 270 ? 0 : 1;     // of the band's rows
    const int reach = roll == 180 || roll == 270 ? 1 : -1;  // towards the top of the head
    std::mt19937 random(roll);
    for (int offset = 19; offset < 25; ++offset) {
      for (int along = 0; along < 260; ++along) {
        const int x = step == 1 ? along : 150 + reach * offset;
        const int y = step == 1 ? 160 + reach * offset : along;
        uint8_t* pair = crop->row(y) + 4 * (x / 2);
        // The luma runs from 70 to 139 like the noisy background, and skin starts at 150, so the
        // band cannot be taken for skin by its luma.
        crop->row(y)[2 * x] = static_cast<uint8_t>(70 + random() % 70);
        pair[1] = 160;
        pair[3] = 105;
      }
    }
    const FaceCropInfo face = {head.rect(), roll};
    const OwnedMatrix mask = filledMatrix(300, 260);
    ASSERT_EQ(segmentFace(kHeap, crop.get(), &face, mask.get(), SegmentMode::kPerFrame), kOk);
    EXPECT_TRUE(planesMatch(mask->plane(), segmentInStages(*crop, face)->plane()));
  }
}

}  // namespace
}  // namespace zelvorin::facemask
