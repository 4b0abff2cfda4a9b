/*
 * Paints the rough seam mask tile by tile, from the tracks in and around a tile. `TileMarker::run`
 * first sorts the tracks into blocks and tiles; then, in parallel, `markTile` has a tile judged by
 * the method that fits its tracks, turns the verdict into a threshold and paints the pixels by
 * their difference; a last pass reopens lone doubtful tiles. The block counts are taken once and
 * stay as they are, though judging a tile can demote tracks in the engine's matchList. So the
 * order in which tiles are marked does not matter.
 */
#include "fusion/stages/seam_tiles.h"

#include <algorithm>
#include <cmath>

#include "align/filters/block_texture.h"
#include "align/motion/grid_motion.h"
#include "runtime/bands.h"
#include "runtime/numeric.h"

namespace zelvorin::fusion {
namespace {

constexpr int kBlockSize = 128;  // crop pixels
constexpr int kMaxTileTracks = 165;
constexpr int32_t kNoTrack = -1;
// Neither clear nor set, and too low to be grown into after the cut.
constexpr uint8_t kUnclassified = 30;
// From this flow variation on, a tile with stray tracks gives a pixel up.
constexpr uint8_t kUnevenFlow = 11;

enum class TileCode {
  kReferenceOnly,
  kByResidual,    // some tracks stray: the threshold follows how far
  kByStatistics,  // too few tracks to tell: the threshold follows those around
  kPreferOther,
};

enum class TileClass { kDoubtful, kPlausible, kTrusted, kSurrounded };

struct Tile {
  int usable = 0;  // tracks that are not rejected
  int inliers = 0;
  int32_t firstTrack = kNoTrack;
  int32_t lastTrack = kNoTrack;
  TileClass tileClass = TileClass::kDoubtful;
};

struct TrackCounts {
  int all = 0;
  int usable = 0;
  int inliers = 0;

  float strayShare() const { return static_cast<float>(usable - inliers) / static_cast<float>(usable); }
  float rejectedShare() const { return static_cast<float>(all - usable) / static_cast<float>(all); }
};

// What the tracks around a tile say about it.
struct Surroundings {
  TrackCounts block;
  TrackCounts nineBlocks;
  float tolerance = 0;   // of a track's residual, in crop pixels: 1 to 2
  float confidence = 0;  // scales the tile's threshold: 1 to 4
};

struct Verdict {
  TileCode code;
  float weight;
};

// 10 inliers and 4 strays give 2 - 0.4 = 1.6, and from as many strays as inliers on it is 1. A
// block without strays gets 2, but so does one without inliers, where the ratio could not be
// formed.
float toleranceOf(const TrackCounts& block) {
  const int strays = block.usable - block.inliers;
  if (block.inliers < 1 || strays < 1) return 2;
  return std::max(2 - static_cast<float>(strays) / static_cast<float>(block.inliers), 1.0f);
}

// The comparison with 2 can be exact, as `toleranceOf` returns that very constant. For a block of
// 25 tracks, 20 of them usable and all of those inliers, the result is 3 - 5 / 25 = 2.8; if the
// nine blocks hold more than 25 inliers and a fifth of their tracks is rejected, it is 3.5 - 0.2 =
// 3.3. With strays beside the inliers, the same block would drop to 1.
float confidenceOf(const TrackCounts& block, const TrackCounts& nineBlocks, float tolerance) {
  const bool unanimous = tolerance == 2;
  const bool wellTracked = nineBlocks.inliers > 25;
  if (block.usable >= 1 && block.all > block.usable) {
    if (!unanimous) return 1;
    if (block.inliers < 5) return 2;
    return wellTracked ? 3.5f - nineBlocks.rejectedShare() : 3 - block.rejectedShare();
  }
  if (unanimous && !wellTracked && block.usable >= 6) return 3.5f - block.strayShare();
  if (unanimous && wellTracked && block.inliers >= 5) return 4 - block.strayShare() - nineBlocks.rejectedShare();
  return nineBlocks.usable > 0 ? std::max(2 - nineBlocks.strayShare(), 1.0f) : 1;
}

TileClass classOf(TileCode code) {
  if (code == TileCode::kPreferOther) return TileClass::kTrusted;
  return code == TileCode::kByStatistics ? TileClass::kPlausible : TileClass::kDoubtful;
}

class TileMarker {
 public:
  TileMarker(FusionEngine& engine, const ImageRect& crop, const SeamSettings& settings)
      : engine_(engine),
        tracks_(engine.matchList),
        settings_(settings),
        crop_(crop),
        seam_(engine.seamMask->luma()),
        faces_(mapFaceBlock(engine.frame.wider.faces, crop, seam_.width, seam_.height)),
        tileSide_(static_cast<float>(settings.tileSize) *
                  (static_cast<float>(seam_.width) / static_cast<float>(crop.width()))),
        tiles_(engine.mem),
        blocks_(engine.mem),
        nextTrack_(engine.mem) {}

  Status run() {
    RETURN_IF_FAILED(sortTracks());
    // The loops below leave out the last row and column of tiles, so the pixels there keep this
    // value.
    fillPlane(seam_, kUnclassified);
    // A tile writes only its own pixels, record and tracks.
    runBands({0, tiles_.height() - 1}, [this](RowRange band) {
      for (int row = band.begin; row < band.end; ++row) {
        for (int column = 0; column < tiles_.width() - 1; ++column) markTile(column, row);
      }
    });
    // Needs the classes of all neighbours, so it waits for the bands. Tiles of the last row and
    // column are not judged and stay kDoubtful, so a tile beside them meets more than one doubtful
    // tile and is not reopened.
    for (int row = 1; row < tiles_.height() - 1; ++row) {
      for (int column = 1; column < tiles_.width() - 1; ++column) reopenIfSurrounded(column, row);
    }
    return Status::kOk;
  }

 private:
  template <typename Record>
  Status createRecords(PlaneBuffer<Record>& records, int side) const {
    return records.assign(divideRoundingUp(crop_.width(), side), divideRoundingUp(crop_.height(), side), {});
  }

  template <typename Record>
  Record& recordOfTrack(PlaneBuffer<Record>& records, int side, int track) const {
    const auto index = [side](float position, int count) {
      return clampIndex(truncateTo(position / static_cast<float>(side)), count);
    };
    return records.view().at(index(tracks_.refX[track], records.width()), index(tracks_.refY[track], records.height()));
  }

  // Counts the tracks into their blocks, and chains the usable ones into their tiles.
  Status sortTracks() {
    RETURN_IF_FAILED(createRecords(blocks_, kBlockSize));
    RETURN_IF_FAILED(createRecords(tiles_, settings_.tileSize));
    RETURN_IF_FAILED(nextTrack_.assign(tracks_.count, kNoTrack));
    for (int track = 0; track < tracks_.count; ++track) {
      TrackCounts& block = recordOfTrack(blocks_, kBlockSize, track);
      ++block.all;
      if (tracks_.matchFlags[track] == align::kMatchRejected) continue;
      const bool isInlier = tracks_.matchFlags[track] == align::kMatchAccepted;
      ++block.usable;
      block.inliers += isInlier;
      Tile& tile = recordOfTrack(tiles_, settings_.tileSize, track);
      // A full tile ignores further tracks, though their block has counted them already. `usable`
      // thus stays equal to the length of the chain, which `judgeTileWithStrays` relies on for its
      // mean.
      if (tile.usable == kMaxTileTracks) continue;
      ++tile.usable;
      tile.inliers += isInlier;
      (tile.lastTrack == kNoTrack ? tile.firstTrack : nextTrack_[tile.lastTrack]) = track;
      tile.lastTrack = track;
    }
    return Status::kOk;
  }

  // In work pixels, and not clipped.
  ImageRect rectOfTile(int column, int row) const {
    // Neighbours compute their common edge from the same index, so no pixel falls between tiles or
    // into two. With a side of 9.6 the edges are 0, 9, 19 and 28, and the widths 9, 10 and 9.
    const auto edge = [this](int index) { return truncateTo(tileSide_ * static_cast<float>(index)); };
    return {edge(column), edge(row), edge(column + 1), edge(row + 1)};
  }

  Surroundings surroundingsOf(int column, int row) const {
    const int blockX = column * settings_.tileSize / kBlockSize;
    const int blockY = row * settings_.tileSize / kBlockSize;
    Surroundings around;
    around.block = blocks_.view().at(blockX, blockY);
    for (int y = blockY - 1; y <= blockY + 1; ++y) {
      for (int x = blockX - 1; x <= blockX + 1; ++x) {
        // At the border the index is clamped, so an edge block is counted more than once: for
        // block column 0, both x = -1 and x = 0 read it. The shares remain ratios, but the counts
        // grow.
        const TrackCounts& block = blocks_.view().at(clampIndex(x, blocks_.width()), clampIndex(y, blocks_.height()));
        around.nineBlocks.all += block.all;
        around.nineBlocks.usable += block.usable;
        around.nineBlocks.inliers += block.inliers;
      }
    }
    around.tolerance = toleranceOf(around.block);
    around.confidence = confidenceOf(around.block, around.nineBlocks, around.tolerance);
    return around;
  }

  // How far a track's displacement lies from the motion field's.
  struct Residual {
    float x;
    float y;
  };

  // A displacement is reference minus match: a track at x = 100 matched at 94 moved by 6, and
  // where the grid says 7.5 the residual is 1.5.
  Residual residualOf(int track) const {
    const float x = tracks_.refX[track];
    const float y = tracks_.refY[track];
    return {
        std::abs(align::sampleGridMotion(tracks_.gridDX.view(), tracks_.gridShift, x, y) - (x - tracks_.matchX[track])),
        std::abs(align::sampleGridMotion(tracks_.gridDY.view(), tracks_.gridShift, x, y) -
                 (y - tracks_.matchY[track]))};
  }

  // With a tolerance of 2, a residual of (2, 1) gives 2 - 1.5 = 0.5, (3, 2) gives 0, and a perfect
  // track is held to the cap.
  float weightOf(Residual residual, float tolerance) const {
    return std::min(std::max(0.0f, tolerance - (residual.x + residual.y) / 2), settings_.residualCap);
  }

  bool isInLineWithFace(const ImageRect& rect) const {
    return std::any_of(faces_.faces().begin(), faces_.faces().end(), [&](const InclusiveRect& face) {
      const int64_t margin = (int64_t{face.right} - face.left) / 3;
      const InclusiveRect grown{std::max(saturate<int32_t>(face.left - margin), 0),
                                std::max(saturate<int32_t>(face.top - margin), 0),
                                std::min(saturate<int32_t>(face.right + margin), seam_.width - 1),
                                std::min(saturate<int32_t>(face.bottom + margin), seam_.height - 1)};
      return align::rectProjectionsOverlap({rect.left, rect.top, rect.right, rect.bottom}, grown);
    });
  }

  // A tile without tracks borrows its block's record. A tolerance of 1 means at least as many
  // strays as inliers; between 1 and 2 the weight is the share of inliers, 10 of 14 giving 0.71,
  // and `usable` cannot be 0 there. Contrast then caps whatever came out.
  Verdict judgeUntrackedTile(const Surroundings& around, const ImageRect& rect, int contrastPixels) const {
    const TrackCounts& block = around.block;
    float weight = 1;
    if (around.tolerance == 1) {
      weight = block.usable >= 6 ? 0.1f : isInLineWithFace(rect) ? 0 : 0.5f;
    } else if (around.tolerance < 2) {
      weight = static_cast<float>(block.inliers) / static_cast<float>(block.usable);
    }
    if (contrastPixels >= 3) weight = std::min(weight, 0.3f);
    return {around.nineBlocks.all == 0 ? TileCode::kPreferOther : TileCode::kByStatistics, weight};
  }

  // Demotes the tracks whose residual is beyond the tolerance.
  Verdict judgeTileOfInliers(const Tile& tile, const Surroundings& around) {
    const bool isLoneInlier = tile.usable == 1 && around.block.inliers == 1 && around.block.all > 3;
    const bool hasDepth = engine_.parallaxLevel <= kModerateParallax;
    Verdict verdict{isLoneInlier && hasDepth ? TileCode::kByStatistics : TileCode::kPreferOther, 1};
    for (int32_t track = tile.firstTrack; track != kNoTrack; track = nextTrack_[track]) {
      const Residual residual = residualOf(track);
      if (residual.x > around.tolerance || residual.y > around.tolerance) {
        // The weight is the lowest of the tracks beyond the tolerance, so the worst one decides.
        // The demotion reaches only the matchList: `tile` and the blocks keep their counts.
        verdict = {TileCode::kByResidual, std::min(verdict.weight, weightOf(residual, around.tolerance))};
        tracks_.matchFlags[track] = align::kMatchUndecided;
      }
    }
    return verdict;
  }

  Verdict judgeTileWithStrays(const Tile& tile, const Surroundings& around) const {
    if (tile.usable - tile.inliers > 2) return {TileCode::kReferenceOnly, 1};
    float sum = 0;
    for (int32_t track = tile.firstTrack; track != kNoTrack; track = nextTrack_[track]) {
      sum += weightOf(residualOf(track), around.tolerance);
    }
    return {TileCode::kByResidual, sum / static_cast<float>(tile.usable)};
  }

  // The difference, in gray levels, that the tile tolerates.
  int thresholdOf(const Tile& tile, const Verdict& verdict, const Surroundings& around) const {
    const auto base = static_cast<float>(settings_.threshold);
    if (verdict.code == TileCode::kPreferOther) {
      // Nothing was tracked nearby, so the base is raised to 20 if lower: weight 0.3, cap 0.8 and
      // base 16 give 0.3 * 0.8 * 20 = 4.8, cut to 4.
      if (around.nineBlocks.all == 0) return truncateTo(verdict.weight * settings_.residualCap * std::max(base, 20.0f));
      return tile.usable == 0 ? 3 : truncateTo(around.confidence * base);
    }
    // Cut to a whole number before the confidence is applied: 0.3 * 16 = 4.8 becomes 4, and a
    // confidence of 3.5 then makes it 14.
    const int weighted = truncateTo(verdict.weight * base);
    const bool blockVouches = around.block.usable >= 6 && around.block.usable == around.block.inliers;
    return verdict.code == TileCode::kByStatistics && blockVouches
               ? truncateTo(around.confidence * static_cast<float>(weighted))
               : weighted;
  }

  void paintTile(const ImageRect& rect, TileCode code, int threshold) {
    if (code == TileCode::kReferenceOnly) return fillPlane(seam_.crop(rect), kMaskClear);
    const bool prefersOther = code == TileCode::kPreferOther;
    // -1 lets no pixel be set, as a difference is at least 0, and the 256 below switches the flow
    // test off, as no byte reaches it. For a kPreferOther tile with a threshold of 16 in a flat
    // frame, differences of 0 to 16 are set, 17 to 32 undecided, and larger ones cleared.
    const int setUpTo = !prefersOther ? -1 : engine_.frameClass == kFlat ? threshold : 0;
    const int clearAbove = prefersOther ? 2 * threshold : threshold;
    const int unevenFrom = code == TileCode::kByResidual ? kUnevenFlow : 256;
    const auto rule = [=](uint8_t, uint8_t difference, uint8_t flowVariation) {
      const uint8_t usable = difference <= setUpTo ? kMaskSet : kMaskUndecided;
      return ((difference > clearAbove) | (flowVariation >= unevenFrom)) ? kMaskClear : usable;
    };
    updatePixels(seam_.crop(rect), rule, engine_.diffMask->luma().crop(rect), engine_.flowVarMap->luma().crop(rect));
  }

  void markTile(int column, int row) {
    Tile& tile = tiles_.view().at(column, row);
    const ImageRect rect = clipTo(rectOfTile(column, row), {0, 0, seam_.width - 1, seam_.height - 1});
    const int contrastPixels =
        countPixels(engine_.contrastMask->luma().crop(rect), [](uint8_t pixel) { return pixel != 0; });
    Surroundings around = surroundingsOf(column, row);
    if (2 * contrastPixels > rect.width() * rect.height()) around.confidence = std::min(around.confidence, 2.0f);

    const Verdict verdict = tile.usable == 0              ? judgeUntrackedTile(around, rect, contrastPixels)
                            : tile.usable == tile.inliers ? judgeTileOfInliers(tile, around)
                                                          : judgeTileWithStrays(tile, around);
    paintTile(rect, verdict.code, thresholdOf(tile, verdict, around));
    tile.tileClass = classOf(verdict.code);
  }

  // A lone doubtful tile among good ones is left to the graph cut.
  void reopenIfSurrounded(int column, int row) {
    const Plane<Tile> tiles = tiles_.view();
    if (tiles.at(column, row).tileClass != TileClass::kDoubtful) return;
    int doubtful = 0;
    int trusted = 0;
    for (int y = row - 1; y <= row + 1; ++y) {
      for (int x = column - 1; x <= column + 1; ++x) {
        doubtful += tiles.at(x, y).tileClass == TileClass::kDoubtful;
        trusted += tiles.at(x, y).tileClass == TileClass::kTrusted;
      }
    }
    // `doubtful` includes the tile itself, so 1 means that no neighbour is. Two adjacent doubtful
    // tiles thus keep each other closed, and the visiting order has no effect.
    if (doubtful > 1 || trusted < 4) return;
    tiles.at(column, row).tileClass = TileClass::kSurrounded;
    const ImageRect rect = clipTo(rectOfTile(column, row), seam_.bounds());
    if (!rect.empty()) fillPlane(seam_.crop(rect), kMaskUndecided);
  }

  FusionEngine& engine_;
  align::MatchList& tracks_;
  SeamSettings settings_;
  ImageRect crop_;
  // Must stay declared ahead of `faces_` and `tileSide_`, whose initialisers use its size.
  Mask seam_;
  FaceBlock faces_;  // in work pixels
  float tileSide_;   // in work pixels
  PlaneBuffer<Tile> tiles_;
  PlaneBuffer<TrackCounts> blocks_;
  Buffer<int32_t> nextTrack_;  // the next track of the same tile
};

}  // namespace

Status markSeamTiles(FusionEngine& engine, const ImageRect& crop, const SeamSettings& settings) {
  // Checked before the constructor runs, as that divides by the crop's width and `sortTracks` by
  // the tile size.
  if (crop.empty() || engine.seamMask->luma().empty() || settings.tileSize < 1) return Status::kBadArgument;
  return TileMarker(engine, crop, settings).run();
}

}  // namespace zelvorin::fusion
