/*
 * Runs the batch face-mask engine and its stages on synthetic portraits whose true face outline is
 * known, and compares the masks with that outline. Portrait paints noisy skin ellipses on sky,
 * runBatch or show passes them to the engine with their rectangles, and overlap scores the mask
 * that comes back. The BatchPath tests keep one engine across calls, so each call is the next
 * video frame and its result depends on the calls before it. The remaining tests call single
 * stages, such as the colour table, the trimap bands and the cut with a prior mask, without an
 * engine.
 */
#include <cmath>

#include "facemask/batch/colour_map.h"
#include "facemask/batch/face_slots.h"
#include "facemask/batch/lut_segmentation.h"
#include "facemask/batch/prior_segmentation.h"
#include "facemask/batch/process_batch.h"
#include "facemask/batch/skin_table.h"
#include "facemask/batch/trimap.h"
#include "facemask/core/ycc_layout.h"
#include "facemask/engine_context.h"
#include "facemask/ops/components/refine.h"
#include "facemask/segment/face_graph.h"
#include "tests/facemask/ops/masks.h"
#include "tests/support/faults.h"

namespace zelvorin::facemask {
namespace {

// Components are Y, Cb and Cr. The two colours stay apart under the noise of Portrait: luma spans
// 140 to 160 against 80 to 100, and both chroma values differ by more than 50 while their noise is
// at most 3 either way.
constexpr Colour kSkin = {150, 108, 156};
constexpr Colour kSky = {90, 170, 100};
constexpr int kWidth = 360;
constexpr int kHeight = 200;

ImageRect faceAt(int x, int y) { return {x - 28, y - 32, x + 28, y + 32}; }

// The ellipse is 36 high on each side of the middle while the rectangle of faceAt reaches only 32,
// so the true face sticks out of its rectangle by 4 rows at the top and bottom.
bool onFace(const ImageRect& face, int x, int y) {
  const Point offset = Point{x, y} - middleOf(face);
  return std::hypot(offset.x / 28.0, offset.y / 36.0) <= 1;
}

bool onAny(const std::vector<ImageRect>& faces, int x, int y) {
  return std::any_of(faces.begin(), faces.end(), [=](const ImageRect& face) { return onFace(face, x, y); });
}

// Noisy ellipses of skin against the sky.
struct Portrait : TestMaskImage {
  // The generator has its default seed, so the same faces in the same format give the same pixels
  // in each run and in each call of a test.
  explicit Portrait(const std::vector<ImageRect>& faces, MaskFormat format = MaskFormat::kNv21)
      : TestMaskImage(format, kWidth, kHeight) {
    const YccLayout layout = yccLayout(**this, format);
    std::minstd_rand random;
    const auto noisy = [&](int value, int reach) {
      // With a reach of 3 the remainder runs from 0 to 6 and the offset from -3 to 3. The
      // arithmetic may wrap as unsigned, but the cast to a byte still gives the right value.
      return static_cast<uint8_t>(value + random() % (2 * reach + 1) - reach);
    };
    forEachPixel(get()->bounds(), [&](int x, int y) {
      const Colour colour = onAny(faces, x, y) ? kSkin : kSky;
      layout.luma.at(x, y) = noisy(colour.c0, 10);
      // In a subsampled format several pixels share this sample, and the pixel visited last
      // decides it. On the outline a block can therefore have skin luma and sky chroma, or the
      // reverse.
      layout.cb.at(x / layout.blockWidth, y / layout.blockHeight) = noisy(colour.c1, 3);
      layout.cr.at(x / layout.blockWidth, y / layout.blockHeight) = noisy(colour.c2, 3);
    });
  }
};

// Intersection over union, for a mask of any size.
double overlap(Plane<const uint8_t> mask, const std::vector<ImageRect>& faces) {
  int both = 0;
  int either = 0;
  forEachPixel(mask.bounds(), [&](int x, int y) {
    // Both axes are scaled by the width ratio, so an image cut short in height still lines up with
    // its faces. In a mask 180 wide, pixel (50, 45) stands for (100, 90) of the picture. If
    // neither the mask nor the truth has any face, the quotient is NaN and EXPECT_GT fails.
    const bool truth = onAny(faces, x * kWidth / mask.width, y * kWidth / mask.width);
    both += truth && mask.at(x, y) > 127;
    either += truth || mask.at(x, y) > 127;
  });
  return static_cast<double>(both) / either;
}

OwnedFaceMaskEngine newEngine() {
  FaceMaskEngine* engine = nullptr;
  static_cast<void>(FaceMaskEngine_Create(kHeap, &engine));
  return OwnedFaceMaskEngine(engine);
}

// Takes the rectangles by value because it appends to them. The same landmark list is given to
// each face, so tests with landmarks use a single face.
MaskStatus runBatch(FaceMaskEngine* engine, const FaceMaskImage& image, std::vector<ImageRect> rects, MaskBuffer& mask,
                    LandmarkList landmarks = {}) {
  const int64_t count = std::ssize(rects);
  // A spare entry keeps the pointers non-null when there are no faces. The count was taken before
  // it, so the engine is never told about it.
  rects.emplace_back();
  std::vector<LandmarkList> lists(rects.size(), landmarks);
  const MaskFaceList faces = {rects.data(), nullptr, lists.data(), count};
  return FaceMaskEngine_ProcessBatch(engine, &image, &faces, &mask);
}

// The jaw from ear to ear, the brows and the eyes. The other points lie in the middle.
std::array<Point, 95> landmarksOf(const ImageRect& face) {
  const Point middle = middleOf(face);
  std::array<Point, 95> points;
  points.fill(middle);
  for (int i = 0; i <= 18; ++i) {
    const double angle = i * 3.14159 / 18;
    // Steps of 10 degrees run from the left ear through the chin to the right ear. The casts cut
    // towards zero and the angle stops just short of pi, so relative to the middle point 0 is
    // (-27, 0), point 9 is (0, 34) and point 18 is (26, 0).
    points[i] = middle + Point{static_cast<int>(-27 * std::cos(angle)), static_cast<int>(35 * std::sin(angle))};
  }
  for (const auto& [index, x] :
       {std::pair{19, -22}, {24, -8}, {29, 8}, {34, 22}, {39, -18}, {45, -8}, {51, 8}, {57, 18}}) {
    // Indices below 39 are brow points, 16 rows above the middle; the others are eye points, 8
    // rows above it.
    points[index] = middle + Point{x, index < 39 ? -16 : -8};
  }
  return points;
}

class BatchPath : public testing::Test {
 protected:
  // Shows the engine one more frame and leaves the result in mask_. The slots of earlier calls are
  // kept, so the order of the calls in a test matters.
  MaskStatus show(const std::vector<ImageRect>& faces) {
    return runBatch(engine_.get(), *Portrait(faces), faces, mask_);
  }

  OwnedFaceMaskEngine engine_ = newEngine();
  // The mask is half the portrait's size, 180 by 100, so tests halve picture coordinates when they
  // read mask_. It must be declared before mask_, which is built over it. Its start value of 9
  // differs from the 63 and 255 that tests look for.
  OwnedMatrix pixels_ = filledMatrix(kWidth / 2, kHeight / 2, 9);
  MaskBuffer mask_ = regionOver(pixels_, {}).buffer();
};

TEST_F(BatchPath, FollowsAMovingFace) {
  for (int frame = 0; frame < 7; ++frame) {
    // The face moves 3 pixels to the right per frame, from x = 100 to 118, where the resting
    // frames below leave it.
    const std::vector faces = {faceAt(100 + 3 * frame, 90)};
    ASSERT_EQ(show(faces), kOk);
    EXPECT_GT(overlap(engine_->mergedMap.plane(), faces), 0.9) << "frame " << frame;
    // Keeping old masks and blending make the output trail: at this speed even perfect outlines would dip to 0.75.
    EXPECT_GT(overlap(mask_.plane(), faces), 0.7) << "frame " << frame;
    // The trust count grows by one with each frame in which the slot finds its face again, and
    // stops at 5: frame 0 gives 1, while frames 4 to 6 give 5.
    EXPECT_EQ(engine_->slots[0].trustCount, std::min(frame + 1, 5));
  }
  // It catches up when the face stops.
  const std::vector resting = {faceAt(118, 90)};
  for (int frame = 0; frame < 3; ++frame) ASSERT_EQ(show(resting), kOk);
  EXPECT_GT(overlap(mask_.plane(), resting), 0.8);
}

TEST_F(BatchPath, SlotsFollowTheirFacesAndALostFaceFadesAtOnce) {
  const ImageRect first = faceAt(80, 90);
  const ImageRect second = faceAt(250, 80);
  ASSERT_EQ(show({first, second}), kOk);
  const int64_t counted = engine_->slots[1].histograms.faceCount;
  ASSERT_EQ(show({second}), kOk);
  // The second face now comes first in the list. A count of 2 shows that slot 0 took over the
  // history kept in slot 1, rather than pairing faces by their index.
  EXPECT_EQ(engine_->slots[0].trustCount, 2);
  // Seven eighths of the old count plus a new count of the same size make 15/8 of it. A slot that
  // had started afresh would hold about 8/8, well outside the tolerance of a tenth.
  EXPECT_NEAR(engine_->slots[0].histograms.faceCount, counted * 15 / 8, counted / 10);
  EXPECT_EQ(engine_->slots[1].histograms.faceBins, nullptr);
  // This is (80, 90) in the picture, the middle of the lost face. A single frame brings it down to
  // a quarter, 63, while the face still present at (250, 80) keeps the full 255.
  EXPECT_EQ(mask_.plane().at(40, 45), 255 / 4);
  EXPECT_EQ(mask_.plane().at(125, 40), 255);

  ASSERT_EQ(show({first}), kOk);
  // The first face is too far from where the slot last saw its face, so the slot starts again at
  // 1. The call without faces then clears the remembered rectangle too.
  EXPECT_EQ(engine_->slots[0].trustCount, 1);
  EXPECT_EQ(show({}), MaskStatus::kNoFaces);
  EXPECT_FALSE(engine_->slots[0].previousRect);
}

TEST_F(BatchPath, KeepsAMaskThatBarelyChangesUnlessTheLandmarksMove) {
  for (const bool withLandmarks : {false, true}) {
    // Without this the second round would start from the slots of the first, and its first mask
    // could be an old one that was kept.
    freeFaceSlots(engine_.get());
    std::vector<Art> masks;
    for (const int x : {100, 102}) {
      const ImageRect face = faceAt(x, 90);
      std::array<Point, 95> points = landmarksOf(face);
      ASSERT_EQ(runBatch(engine_.get(), *Portrait({face}), {face}, mask_, {points.data(), withLandmarks ? 95 : 0}),
                kOk);
      // A copy is needed because the next call writes into the same mask_.
      masks.push_back(artOf(mask_.plane()));
    }
    // A shift of 2 pixels leaves the mask exactly as it was when the landmark count is 0. With 95
    // landmarks that moved along, the mask has to be drawn anew.
    EXPECT_EQ(masks[0] != masks[1], withLandmarks);
  }
}

TEST_F(BatchPath, SurvivesChangesOfShapeAndFacesAcrossTheEdge) {
  // The second rectangle is (322, -12) to (378, 52), so it crosses the right and the top edge of
  // the 360 by 200 picture.
  const std::vector faces = {faceAt(100, 70), faceAt(350, 20)};
  const Portrait portrait(faces);
  // An empty buffer makes the engine supply the memory. That mask has the size of the image, so it
  // is read with picture coordinates, unlike mask_.
  MaskBuffer own;
  for (const int height : {200, 160, 160, 160, 200, 200}) {
    FaceMaskImage image = *portrait;
    // Only the height in the copied header changes; the planes stay the same, so the engine sees
    // the upper rows of the same picture. The repeated heights also run frames whose history has
    // the right size.
    image.height = height;
    ASSERT_EQ(runBatch(engine_.get(), image, faces, own), kOk);
    EXPECT_EQ(own.height, height);
    EXPECT_EQ(own.plane().at(100, 70), kFace);
  }
}

TEST_F(BatchPath, NeverWritesIntoABufferThatItHasFreed) {
  const std::vector faces = {faceAt(100, 90)};
  const Portrait portrait(faces);
  MaskBuffer records[2];
  for (int call = 0; call < 4; ++call) {
    FaceMaskImage image = *portrait;
    image.height = kHeight - 10 * call;
    // The two records take turns, so from call 2 on each comes back with the pointer and height it
    // got two calls earlier, although the engine has changed the size of its own mask in between.
    // The engine must recognise such a record and hand out its current buffer.
    MaskBuffer& record = records[call % 2];
    ASSERT_EQ(runBatch(engine_.get(), image, faces, record), kOk);
    ASSERT_EQ(record.data, engine_->ownMask.data);
    EXPECT_EQ(record.height, image.height);
  }
}

TEST_F(BatchPath, ChecksEveryCall) {
  const std::vector faces = {faceAt(100, 90)};
  const Portrait portrait(faces);
  // A good call comes first, so the refusals below are tested on an engine that already has slots
  // and are due to the one argument that each of them changes.
  ASSERT_EQ(show(faces), kOk);
  EXPECT_EQ(runBatch(engine_.get(), *portrait, std::vector(21, faces[0]), mask_), MaskStatus::kTooManyFaces);
  EXPECT_EQ(runBatch(engine_.get(), *portrait, {{50, 50, 50, 90}}, mask_), MaskStatus::kEmpty);
  EXPECT_EQ(runBatch(engine_.get(), *TestMaskImage(MaskFormat::kBgr, 8, 8), faces, mask_),
            MaskStatus::kUnsupportedFormat);
  for (const int width : {0, 1000}) {
    EXPECT_EQ(runBatch(engine_.get(), *TestMaskImage(MaskFormat::kNv21, width, 2), faces, mask_),
              MaskStatus::kBadValue);
  }
  // The mask is now 180 by 50 for a picture of 360 by 200, so its shape no longer fits.
  mask_.height /= 2;
  EXPECT_EQ(show(faces), MaskStatus::kBadMask);
}

TEST_F(BatchPath, ReportsEveryFailedAllocationAndLeaksNothing) {
  const std::vector faces = {faceAt(100, 90)};
  const Portrait portrait(faces);
  std::array<Point, 95> points = landmarksOf(faces[0]);
  for (const bool landmarkMode : {false, true}) {
    engine_->landmarkMode = landmarkMode;
    test::failEachAllocation([&](const test::AllocationFault& fault) {
      int failures = 0;
      // The second frame runs with the slots left by the first, which reaches the allocations made
      // only when there is a history. It also shows that the engine still works after a failed
      // call.
      for (int frame = 0; frame < 2; ++frame) {
        const MaskStatus status = runBatch(engine_.get(), *portrait, faces, mask_, {points.data(), 95});
        EXPECT_TRUE(status == kOk || status == MaskStatus::kOutOfMemory);
        failures += failed(status);
      }
      // Equality works both ways: a failed allocation that no call reports is an error, and so is
      // one that makes the following call fail as well.
      EXPECT_EQ(failures, fault.struck());
      // Each round has to begin without slots, or the allocations would differ from one round to
      // the next.
      freeFaceSlots(engine_.get());
    });
  }
}

TEST_F(BatchPath, TheLandmarkModeFloodsTheForeheadInEveryFormat) {
  using enum MaskFormat;
  ImageRect face = faceAt(100, 90);
  std::array<Point, 95> points = landmarksOf(face);
  LandmarkList landmarks = {points.data(), 95};
  const MaskFaceList faces = {&face, nullptr, &landmarks, 1};
  engine_->landmarkMode = true;
  for (const MaskFormat format : {kYcc, kPacked422, kNv21, kNv12, kPlanar420, kSemi422, kPlanar422}) {
    const Portrait portrait({face}, format);
    const OwnedMatrix pixels = filledMatrix(kWidth, kHeight);
    const RegionMask record = regionOver(pixels, {});
    // The stage is called through its job record, without the public entry point, and puts its
    // status into job.result. Its mask here is as large as the picture.
    FaceSlotsJob job = {kHeap, engine_.get(), &faces, &record, portrait.get()};
    faceSlotsThreadMain(&job);
    ASSERT_EQ(job.result, kOk);
    EXPECT_GT(overlap(record.plane(), {face}), 0.85);
    // Six rows above the brow points at y = 74, where no landmark lies, so the landmarks alone do
    // not enclose this pixel.
    EXPECT_GT(record.plane().at(100, 68), 127);
  }
}

TEST(LutSegmentation, WithoutSkinOnlyTheOutlineIsLeft) {
  const OwnedMatrix pixels = filledMatrix(kWidth, kHeight, 9);
  const RegionMask mask = regionOver(pixels, {});
  const Point outline[] = {{-20, 50}, {-20, 90}, {-20, 150}, {30, 150}, {80, 150}, {80, 90}, {80, 50}, {30, 50}};
  FaceCropInfo face = {{0, 50, 80, 150}, 0, 8, outline};
  const Portrait sky({});
  EXPECT_EQ(segmentFaceLut(kHeap, sky.get(), &face, &mask), MaskStatus::kNoColourSample);
  // The outline spans (-20, 50) to (80, 150). Drawn in by 5 pixels and clipped at the left edge it
  // becomes (0, 55) to (75, 145), and this is left in the mask even though the status reports that
  // no colour sample was found.
  EXPECT_TRUE(planesMatch(pixels->plane(), withRects(kWidth, kHeight, {{0, 55, 75, 145}})->plane()));
  face.rect.right = 0;
  EXPECT_EQ(segmentFaceLut(kHeap, sky.get(), &face, &mask), MaskStatus::kBadSamplingStep);
  // The rectangle is still empty here, so the new status shows that the landmark count is checked
  // before the sampling step.
  face.landmarkCount = 6;
  EXPECT_EQ(segmentFaceLut(kHeap, sky.get(), &face, &mask), MaskStatus::kBadValue);
}

TEST(LutSegmentation, TheTableOnlyLowersTheMask) {
  const OwnedMatrix colours = painted(2, 1, [](int x, int) { return x == 0 ? kSkin : kSky; });
  const FaceMaskImage image = maskImageOver(*colours, MaskFormat::kYccForLut);
  const OwnedMatrix pixels = filledMatrix(2, 1, 250);
  const RegionMask mask = regionOver(pixels, {});
  // The rectangle reaches past the two pixels on all sides and has to be clipped. The skin pixel
  // stays at 250 rather than rising, and the sky pixel loses the full 40.
  ASSERT_EQ(refineByColourLut(&image, {-5, -5, 9, 9}, 40, &mask), kOk);
  EXPECT_EQ(std::vector<int>(mask.data, mask.data + 2), (std::vector{250, 210}));
}

TEST(SkinTable, ScoresEverySkinToneHighAndOtherColoursLow) {
  // The table has 262,144 entries for about 16.8 million colours, so neighbouring colours share an
  // entry through colourLutIndex.
  ASSERT_EQ(colourProbLut.size(), 16u * 128 * 128);
  for (const Colour skin :
       {Colour{222, 115, 144}, {204, 109, 150}, {149, 100, 163}, {98, 103, 159}, {64, 114, 146}, {43, 120, 139}}) {
    EXPECT_GT(colourProbLut[colourLutIndex(skin)], 200) << "luma " << skin.c0;
  }
  // The last three are greys: a neutral colour must score low whether it is dark or bright.
  for (const Colour other :
       {Colour{94, 188, 104}, {120, 100, 85}, {87, 96, 223}, {60, 128, 128}, {128, 128, 128}, {220, 128, 128}}) {
    EXPECT_LT(colourProbLut[colourLutIndex(other)], 30) << "luma " << other.c0;
  }
  // More than 235,929 entries must be exactly 0, so skin takes up less than a tenth of the table.
  EXPECT_GT(std::count(colourProbLut.begin(), colourProbLut.end(), 0), std::ssize(colourProbLut) * 9 / 10);
}

TEST_F(BatchPath, TheColourMapFindsSkinAndIsSmoothedOverCalls) {
  const std::vector faces = {faceAt(100, 90)};
  const Portrait portrait(faces);
  const Portrait sky({});
  ASSERT_EQ(colourProbMapSmoothed(engine_.get(), portrait.get(), &mask_), kOk);
  EXPECT_GT(overlap(mask_.plane(), faces), 0.9);
  ASSERT_EQ(colourProbMapSmoothed(engine_.get(), sky.get(), &mask_), kOk);
  // The middle of the former face keeps a quarter of its 255 after one call without skin, the same
  // fade as for a lost face in the batch.
  EXPECT_EQ(mask_.plane().at(50, 45), 255 / 4);
  // Another size drops the history.
  for (int call = 0; call < 2; ++call) {
    // Declared inside the loop so that each call gets an empty buffer. The first of them must
    // already give 255 at the face, with nothing blended in from the sky shown before.
    MaskBuffer own;
    ASSERT_EQ(colourProbMapSmoothed(engine_.get(), portrait.get(), &own), kOk);
    EXPECT_EQ(own.plane().at(100, 90), 255);
  }
  mask_.pitch += 4;
  EXPECT_EQ(colourProbMap(engine_.get(), portrait.get(), &mask_), MaskStatus::kBadMask);
}

TEST_F(BatchPath, TheColourMapCoversOddAndTinySizes) {
  // The 1026 columns come out halved, at the odd width of 513, while images 6 and 1 pixels wide
  // keep their size. The single rows use kYcc, which needs no second row for its chroma.
  for (const auto& [width, height, mapWidth] : {std::array{1026, 514, 513}, {6, 1, 6}, {1, 1, 1}}) {
    const TestMaskImage image(height > 1 ? MaskFormat::kNv12 : MaskFormat::kYcc, width, height);
    const YccLayout layout = yccLayout(*image, image->format);
    forEachPixel(image->bounds(), [&](int x, int y) {
      layout.luma.at(x, y) = kSkin.c0;
      layout.cb.at(x / layout.blockWidth, y / layout.blockHeight) = kSkin.c1;
      layout.cr.at(x / layout.blockWidth, y / layout.blockHeight) = kSkin.c2;
    });
    MaskBuffer map;
    ASSERT_EQ(colourProbMap(engine_.get(), image.get(), &map), kOk);
    EXPECT_EQ(map.width, mapWidth);
    // The whole image is skin, so any pixel missed at an odd edge would lower the count.
    EXPECT_EQ(countOf(map.plane()), map.width * map.height);
  }
}

TEST(Trimap, TheBandFollowsTheEdgeAndTheBorder) {
  const OwnedMatrix mask = withRects(9, 7, {{3, 0, 9, 5}});
  const OwnedMatrix crosses = filledMatrix(9, 7, 9);
  const MaskBuffer source = regionOver(mask, {}).buffer();
  const MaskBuffer output = regionOver(crosses, {}).buffer();
  // Only edge pixels at least 2 away from the border get a cross. The one at (3, 2) covers columns
  // 1 to 5 of its row and rows 0 to 4 of its column, which is why rows 0 and 1 show column 3
  // alone.
  ASSERT_EQ(markBoundaryCross(&source, &output, 2, kFace, kUndecided), kOk);
  EXPECT_EQ(artOf(crosses->plane()),
            (Art{"...+.....", "...+.....", ".++++++..", ".++++++..", ".++++++++", "...++++..", "...++++.."}));
  EXPECT_EQ(markBoundaryCross(&source, &output, 3, kFace, kUndecided), MaskStatus::kBadValue);

  // Works in place. The image border counts as an edge: the face touches the top and the right
  // side, yet two rows and two columns there become undecided, and only two pixels remain face.
  ASSERT_EQ(markTrimapBandR(kHeap, mask.get(), 1), kOk);
  EXPECT_EQ(artOf(mask->plane()),
            (Art{"...++++++", "..+++++++", "..+++##++", "..+++++++", "..+++++++", "...+++++.", "........."}));
  EXPECT_EQ(markTrimapBand(kHeap, filledMatrix(9, 4).get()), MaskStatus::kBadValue);
}

// Colour counts that a slot might remember, kept in vectors of their own.
struct Remembered {
  Remembered(const FaceMaskImage& image, const OwnedMatrix& labels) {
    OwnedLabelCubeHistograms counted(kHeap);
    counted->levels = 32;
    EXPECT_EQ(countCubeHistogramsByLabel(kHeap, &image, labels.get(), kFace, kBackground, counted.get()), kOk);
    face.assign(counted->faceBins, counted->faceBins + counted->size());
    background.assign(counted->backgroundBins, counted->backgroundBins + counted->size());
    histograms = {32, 5 * counted->faceCount, counted->backgroundCount, face.data(), background.data()};
    // The bins grow by the same factor as faceCount above, so total and bins still agree. It is
    // done in place, which leaves the pointers in histograms valid.
    for (int64_t& bin : face) bin *= 5;
  }

  std::vector<int64_t> face, background;
  LabelCubeHistograms histograms;
};

// The cut of the band around the prior's outline, with the face colours of the seed and of the slot together and the
// background colours of the slot alone. It calls the same stages as the segmentation, in the same order, so it checks
// only how the colours are joined and that the prior, not the seed, becomes the trimap; the seed, the band, the graph
// and the clean-up are checked on their own in the segmentation tests.
OwnedMatrix cutWithPrior(const FaceMaskImage& image, const FaceCropInfo& face, const MaskMatrix& prior,
                         const LabelCubeHistograms& slot) {
  OwnedLabelCubeHistograms colours(kHeap);
  colours->levels = 32;
  OwnedMatrix seed(kHeap);
  EXPECT_EQ(seedAndCountHistograms(kHeap, &image, &face, colours.get(), seed.holder()), kOk);
  for (int64_t bin = 0; bin < colours->size(); ++bin) {
    // Face bins are added up while background bins are replaced. The two totals below must follow
    // the same rule, or they would no longer match their bins.
    colours->faceBins[bin] += slot.faceBins[bin];
    colours->backgroundBins[bin] = slot.backgroundBins[bin];
  }
  colours->faceCount += slot.faceCount;
  colours->backgroundCount = slot.backgroundCount;
  OwnedMatrix trimap(kHeap);
  // The band is marked in place, so it needs a copy; the prior is used again for the next slot.
  EXPECT_EQ(trimap.clone(prior), kOk);
  EXPECT_EQ(markTrimapBand(kHeap, trimap.get()), kOk);
  OwnedMatrix cut = filledMatrix(image.width, image.height, 9);
  EXPECT_EQ(buildTrimapGraph(kHeap, &image, trimap.get(), colours.get(), cut.get()), kOk);
  EXPECT_EQ(refineFaceMask(kHeap, cut.get(), PieceSelection::kWithinFace, LandmarkSet::kNone, &face), kOk);
  return cut;
}

TEST(PriorSegmentation, AddsTheSlotsFaceColoursToTheSeedsAndTakesItsBackground) {
  const ImageRect rect = faceAt(180, 100);
  const Portrait image({rect}, MaskFormat::kPacked422);
  const FaceCropInfo face = {rect};
  const OwnedMatrix prior = withRects(kWidth, kHeight, {{150, 64, 214, 140}});
  std::vector<OwnedMatrix> masks;
  // What the slot takes for face ranges from part of the skin to sky alone, where the seed's skin must stay face.
  for (const ImageRect& labelled : {ImageRect{160, 80, 200, 120}, {0, 0, 60, 200}, {40, 0, 180, 200}}) {
    SCOPED_TRACE(labelled.left);
    const Remembered slot(*image, withRects(kWidth, kHeight, {labelled}));
    const OwnedMatrix& mask = masks.emplace_back(filledMatrix(kWidth, kHeight, 9));
    ASSERT_EQ(segmentFaceWithPrior(kHeap, image.get(), &face, prior.get(), &slot.histograms, mask.get()), kOk);
    EXPECT_TRUE(planesMatch(mask->plane(), cutWithPrior(*image, face, *prior, slot.histograms)->plane()));
  }
  // The three slots must lead to different cuts. If they did not, the comparisons above would also
  // pass for code that ignores the slot.
  EXPECT_FALSE(planesMatch(masks[0]->plane(), masks[1]->plane()));
  EXPECT_FALSE(planesMatch(masks[1]->plane(), masks[2]->plane()));

  // A slot that has seen sky as face, and sky with a trace of skin as background: only the seed's colours keep the
  // skin face.
  const OwnedMatrix skyOnly = filledMatrix(kWidth, kHeight, 9);
  fillPlane(skyOnly->plane().crop({0, 0, 60, kHeight}), kFace);
  fillPlane(skyOnly->plane().crop({300, 0, kWidth, kHeight}), kBackground);
  // Four skin pixels, laid over the middle of the face.
  fillPlane(skyOnly->plane().crop({179, 99, 181, 101}), kBackground);
  // A slot that has seen a few pixels of skin as face and the rest of the skin as background: only the seed's count
  // keeps the skin face.
  const OwnedMatrix fewSkin = filledMatrix(kWidth, kHeight, 9);
  fillPlane(fewSkin->plane().crop({140, 60, 220, 140}), kBackground);
  // Must come after the background fill, which covers this spot too. Nine pixels remain as face,
  // counted as 45 after the factor in Remembered.
  fillPlane(fewSkin->plane().crop({178, 98, 181, 101}), kFace);
  for (const OwnedMatrix* labels : {&skyOnly, &fewSkin}) {
    const Remembered slot(*image, *labels);
    const OwnedMatrix mask = filledMatrix(kWidth, kHeight, 9);
    ASSERT_EQ(segmentFaceWithPrior(kHeap, image.get(), &face, prior.get(), &slot.histograms, mask.get()), kOk);
    EXPECT_TRUE(planesMatch(mask->plane(), cutWithPrior(*image, face, *prior, slot.histograms)->plane()));
  }
}

}  // namespace
}  // namespace zelvorin::facemask
