// How the cut that favours a frame's faces is weighed against the plain cut and the tracks.
#include "fusion/stages/seam_mask.h"

#include <cstdlib>

#include "runtime/plane_copy.h"
#include "tests/fusion/masks/test_masks.h"
#include "tests/fusion/work_engine.h"

namespace zelvorin::fusion {
namespace {

using namespace test;

constexpr int kWidth = 48;
constexpr int kHeight = 40;

// The city-block distance from (x, y) to the nearest set pixel, by brute force; large when there is none.
int distanceToSet(ConstMask mask, int x, int y) {
  int nearest = kWidth + kHeight;
  for (int v = 0; v < mask.height; ++v) {
    for (int u = 0; u < mask.width; ++u) {
      if (mask.at(u, v) == kMaskSet) nearest = std::min(nearest, std::abs(u - x) + std::abs(v - y));
    }
  }
  return nearest;
}

// What the gain holds before any track is looked at: the differing pixels, and a ring of five pixels around them.
int ringed(ConstMask difference, int x, int y) {
  const int distance = distanceToSet(difference, x, y);
  return distance == 0 ? 255 : distance <= 5 ? 127 : 0;
}

struct Cuts {
  using Shape = std::function<bool(int x, int y)>;
  Cuts(const Shape& inFavoured, const Shape& inPlain)
      : favoured(makeMask(kWidth, kHeight, [&](int x, int y) { return setIf(inFavoured(x, y)); })),
        plain(makeMask(kWidth, kHeight, [&](int x, int y) { return setIf(inPlain(x, y)); })),
        difference(makeMask(kWidth, kHeight, [&](int x, int y) { return setIf(inFavoured(x, y) != inPlain(x, y)); })) {}

  Status find(const FaceBlock& faces) {
    RETURN_IF_FAILED(copyIntoBuffer(favoured->luma(), gain.pixels));
    return findFaceGain(plain->luma(), faces, gain);
  }

  TestImage favoured, plain, difference;
  FaceGain gain{kHeap};
};

// A face whose band, for a code without an orientation, is its rectangle without the right and bottom ends.
FaceBlock faceAt(const InclusiveRect& rect) { return {{rect}, 1, {0}}; }

TEST(FaceGain, RingsTheDifferenceByFivePixelsAndWatchesItWithinTheFace) {
  const auto shared = [](int x, int y) { return x >= 30 && x < 34 && y >= 20 && y < 24; };
  Cuts cuts([&](int x, int y) { return shared(x, y) || (x == 10 && y == 12); },
            [&](int x, int y) { return shared(x, y) || (x == 40 && y == 30); });
  ASSERT_EQ(cuts.find(faceAt({0, 0, 36, 39})), Status::kOk);
  const ConstMask difference = cuts.difference->luma();
  EXPECT_TRUE(maskIs(cuts.gain.pixels.view(), [&](int x, int y) { return ringed(difference, x, y); }));
  // The ring is watched as much as the difference itself.
  EXPECT_TRUE(maskIs(cuts.gain.watched.view(),
                     [&](int x, int y) { return setIf(ringed(difference, x, y) != 0 && x < 36 && y < 39); }));
  // Each difference with its ring is a region of its own, inside the face or not.
  const BlobSet& regions = cuts.gain.regions;
  ASSERT_EQ(regions.count, 2);
  EXPECT_GT(regions.labelAt(15, 12), 0);
  EXPECT_EQ(regions.labelAt(16, 12), 0);
  EXPECT_GT(regions.labelAt(40, 35), 0);
  EXPECT_NE(regions.labelAt(15, 12), regions.labelAt(40, 35));
}

// The gain opens at most 499 regions. One beyond them lies in none, so that no track can drop it.
TEST(FaceGain, OpensAtMost499Regions) {
  // 25 x 20 dots, 12 pixels apart so that their rings do not touch.
  const TestImage favoured = makeMask(300, 240, [](int x, int y) { return setIf(x % 12 == 6 && y % 12 == 6); });
  const TestImage plain = flatMask(300, 240, 0);
  FaceGain gain(kHeap);
  ASSERT_EQ(copyIntoBuffer(favoured->luma(), gain.pixels), Status::kOk);
  ASSERT_EQ(findFaceGain(plain->luma(), faceAt({0, 0, 299, 239}), gain), Status::kOk);
  EXPECT_EQ(gain.regions.count, 499);
  // Regions are met top row first, right to left: the last is the bottom row's leftmost.
  EXPECT_EQ(gain.regions.labelAt(6, 234), 0);
  EXPECT_GT(gain.regions.labelAt(18, 234), 0);
}

// Two gained regions: a dot, and a block to its right within the doubt of a track that moved beside the dot.
TEST(FaceGain, DoubtsTheGainAroundAMovedTrackAndKeepsItFaintlyOutsideItsRegion) {
  const auto dot = [](int x, int y) { return x == 8 && y == 20; };
  const auto block = [](int x, int y) { return x >= 22 && x < 27 && y >= 15 && y < 26; };
  Cuts cuts([&](int x, int y) { return dot(x, y) || block(x, y); }, [](int, int) { return false; });
  const OwnedEngine engine = makeWorkEngine(kWidth, kHeight);
  // Under 55 pixels wide, a face's tracks move by more than 3.5 pixels, and cast doubt 10 pixels around.
  engine->frame.wider.faces = faceAt({0, 0, 47, 39});
  ASSERT_EQ(cuts.find(engine->frame.wider.faces), Status::kOk);
  fillPlane(engine->faceRegionMask->luma(), 0);
  fillPlane(engine->faceRegionMask->luma().crop({0, 0, 40, kHeight}), 255);

  align::MatchList& tracks = engine->matchList;
  ASSERT_EQ(align::createMatchList(kHeap, tracks, 10, kWidth, kHeight, 7), Status::kOk);
  const auto addTrack = [&](float x, float y, float moved) {
    tracks.matchFlags[tracks.count] = align::kMatchAccepted;
    tracks.refX[tracks.count] = x;
    tracks.refY[tracks.count] = y;
    tracks.matchX[tracks.count] = x - moved;
    tracks.matchY[tracks.count] = y;
    ++tracks.count;
  };
  addTrack(12, 20, 4);    // on the dot's ring
  addTrack(30, 20, 3.5);  // on the block, not moved
  addTrack(44, 5, 9);     // on no gain
  const FaceTracks found = checkTracksOnGain(*engine, kWidth, cuts.gain);
  EXPECT_EQ(found.count, 2);
  EXPECT_EQ(found.inliers, 2);
  EXPECT_TRUE(found.anyMoved);
  const ConstMask difference = cuts.difference->luma();
  const auto doubted = [](int x, int y) { return std::abs(x - 12) <= 10 && std::abs(y - 20) <= 10; };
  EXPECT_TRUE(maskIs(cuts.gain.pixels.view(), [&](int x, int y) {
    const int before = ringed(difference, x, y);
    return before == 255 && doubted(x, y) ? 64 : before;
  }));

  TestImage seam = makeMask(kWidth, kHeight, [](int, int y) { return setIf(y >= 36); });
  ASSERT_EQ(mergeFaceGain(cuts.gain, seam->luma(), engine->faceRegionMask->luma()), Status::kOk);
  // The dot's region is dropped: its doubted pixel counts for nothing. The block keeps its doubted column at 64.
  const auto merged = [&](int x, int y) {
    if (y >= 36) return 255;
    return block(x, y) ? (doubted(x, y) ? 64 : 255) : 0;
  };
  EXPECT_TRUE(maskIs(seam->luma(), merged));
  EXPECT_TRUE(maskIs(engine->faceRegionMask->luma(), [&](int x, int y) { return x < 40 ? merged(x, y) : 0; }));
}

}  // namespace
}  // namespace zelvorin::fusion
