/*
 * Allocates, copies and clears the parallel arrays and motion grids of a MatchList. Two tables of
 * member pointers drive both the allocation and the copying, so an array left out of them would
 * get neither. Creation either succeeds as a whole or leaves the list empty.
 */
#include "align/motion/match_list.h"

#include <algorithm>

namespace zelvorin::align {
namespace {

constexpr int kMaxGridShift = 16;

constexpr Buffer<int32_t> MatchList::*kFlagArrays[] = {&MatchList::matchFlags, &MatchList::backFlags};
constexpr Buffer<float> MatchList::*kValueArrays[] = {
    &MatchList::refX,  &MatchList::refY, &MatchList::matchX, &MatchList::matchY,   &MatchList::dispX,
    &MatchList::dispY, &MatchList::curX, &MatchList::curY,   &MatchList::trackErr, &MatchList::minEig};

template <typename T>
Status allocateZeroed(MemHandle mem, Buffer<T>& array, int capacity) {
  array = Buffer<T>(mem);
  return array.assign(capacity, 0);
}

Status allocateArrays(MemHandle mem, MatchList& list, int capacity) {
  for (auto array : kFlagArrays) RETURN_IF_FAILED(allocateZeroed(mem, list.*array, capacity));
  for (auto array : kValueArrays) RETURN_IF_FAILED(allocateZeroed(mem, list.*array, capacity));
  for (PlaneBuffer<float>* grid : {&list.gridDX, &list.gridDY}) {
    *grid = PlaneBuffer<float>(mem);
    RETURN_IF_FAILED(grid->assign(list.gridCols, list.gridRows, 0));
  }
  return Status::kOk;
}

}  // namespace

Status createMatchList(MemHandle mem, MatchList& list, int capacity, int width, int height, int shift) {
  // The old contents are gone even when the arguments are then refused.
  freeMatchList(list);
  if (capacity < 0 || width < 1 || height < 1 || shift < 0 || shift > kMaxGridShift) return Status::kBadArgument;
  // The grid's size must be set before allocateArrays, which reads it. Width 1920 with shift 4
  // gives 121 columns.
  list.gridCols = gridVertexCount(width, shift);
  list.gridRows = gridVertexCount(height, shift);
  list.gridShift = shift;
  const Status status = allocateArrays(mem, list, capacity);
  if (failed(status)) freeMatchList(list);
  return status;
}

Status copyMatchList(MatchList& dst, const MatchList& src) {
  if (src.count > dst.capacity()) return Status::kBadArgument;
  // Goes by capacity and not by count, so entries past the count are copied too; the grids are
  // left alone.
  const int entries = std::min(src.capacity(), dst.capacity());
  dst.count = src.count;
  for (auto array : kFlagArrays) std::copy_n((src.*array).data(), entries, (dst.*array).data());
  for (auto array : kValueArrays) std::copy_n((src.*array).data(), entries, (dst.*array).data());
  return Status::kOk;
}

void freeMatchList(MatchList& list) { list = MatchList(); }

void resetMatchFlags(MatchList& list) {
  for (int i = 0; i < list.count; ++i) {
    // A pair already accepted keeps its flag, even if backFlags rejects it.
    if (isUndecided(list.matchFlags[i]) && list.backFlags[i] == kMatchRejected) list.matchFlags[i] = kMatchRejected;
  }
}

}  // namespace zelvorin::align
