#pragma once

#include <cstdint>

#include "align/grid_vertices.h"
#include "runtime/memory.h"

namespace zelvorin::align {

// The values of matchFlags and backFlags.
constexpr int32_t kMatchAccepted = 1;
constexpr int32_t kMatchUndecided = 0;  // also a pair that a fit has removed
constexpr int32_t kMatchRejected = -1;

constexpr bool isUndecided(int32_t flag) { return flag != kMatchAccepted && flag != kMatchRejected; }

// Point pairs between the reference image and the current one, and the coarse motion field fitted to them. Every
// per-pair array has capacity() entries, of which the first `count` are in use.
struct MatchList {
  int32_t count = 0;
  int32_t usableCount = 0;  // this and the next are kept here for the alignment stage
  int32_t rejectedCount = 0;

  Buffer<int32_t> matchFlags;
  Buffer<int32_t> backFlags;  // kMatchRejected where the backward track missed
  Buffer<float> refX, refY;
  Buffer<float> matchX, matchY;  // the matched position, in reference pixels
  Buffer<float> dispX, dispY;    // reference minus matched position, written by the motion fits
  Buffer<float> curX, curY;      // the tracked position, in pixels of the current image
  Buffer<float> trackErr, minEig;

  // The displacement at pixel (column << gridShift, row << gridShift), gridCols by gridRows.
  PlaneBuffer<float> gridDX, gridDY;
  int32_t gridCols = 0;
  int32_t gridRows = 0;
  int32_t gridShift = 0;

  int capacity() const { return matchFlags.count(); }
};

// Replaces `list` by a zeroed one for a reference image of width by height. On failure it is left without arrays:
// kBadArgument for an empty image or a shift outside 0 to 16, or kOutOfMemory.
Status createMatchList(MemHandle mem, MatchList& list, int capacity, int width, int height, int shift);

// Copies the pairs and their count, but neither the grid nor the other two counts. kBadArgument, with nothing copied,
// when `dst` has no room for the pairs in use.
Status copyMatchList(MatchList& dst, const MatchList& src);

// Gives the arrays back before the list is destroyed.
void freeMatchList(MatchList& list);

// Rejects the undecided pairs whose backward track missed.
void resetMatchFlags(MatchList& list);

}  // namespace zelvorin::align
