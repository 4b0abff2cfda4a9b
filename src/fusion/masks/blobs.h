// Connected regions of a mask: labelling, filtering by size, hole filling and seeded growth.
#pragma once

#include <cstdint>
#include <span>

#include "fusion/masks/mask.h"
#include "runtime/memory.h"

namespace zelvorin::fusion {

constexpr int32_t kUnlimited = INT32_MAX;
// As a record's index: to be dropped. As a label: dropped by filterBlobs.
constexpr int32_t kDroppedBlob = -1;

struct BlobRecord {
  int32_t area = 0;   // pixels
  int32_t index = 0;  // the record's position, one less than the blob's label
  InclusiveRect box;
};

// The pixels from `begin` up to, not including, `end` of one row.
struct BlobRun {
  int32_t begin;
  int32_t end;
  int32_t label;
};

// The blobs of one mask. The label map is kept as runs, a small fraction of its size: a pixel in no run has label 0.
struct BlobSet {
  MemHandle mem = kHeap;
  int32_t capacity = 0;
  int32_t count = 0;  // negative after a failed labelling, which everything here takes for no blobs
  int32_t scanWidth = 0;
  int32_t rows = 0;
  Buffer<BlobRecord> blobs;
  Buffer<BlobRun> runs;       // in raster order
  Buffer<int32_t> rowStarts;  // the first run of each row, then the number of runs

  std::span<const BlobRun> runsOfRow(int y) const;
  int32_t labelAt(int x, int y) const;
};

// An empty set whose labellings may open capacity - 1 labels, one for each run that touches none above it. Runs that
// find no label left count as background.
BlobSet createBlobSet(MemHandle mem, int32_t capacity);
// Gives the memory back before the set's own end.
void freeBlobSet(BlobSet& set);

enum class Connectivity { kFour, kEight };
enum class Relabel { kNo, kYes };

// Labels the pixels equal to `value`. Blobs are numbered from 1 as they are met: top row first, right to left within a
// row. Without relabelling the runs keep their provisional labels, which count down from capacity - 1.
Status labelBlobs(BlobSet& set, ConstMask mask, Connectivity connectivity, uint8_t value,
                  Relabel relabel = Relabel::kYes);

// Removes the records marked kDroppedBlob and renumbers the rest. The pixels of the removed blobs get label 0.
void compactBlobs(BlobSet& set);

// Inclusive limits on a blob's pixel count and on both sides of its box.
struct BlobSizeLimits {
  int32_t minArea = 0;
  int32_t maxArea = kUnlimited;
  int32_t minSide = 1;
  int32_t maxSide = kUnlimited;
};

// Marks the blobs outside the limits. With relabelling it also removes them, and their pixels get the label
// kDroppedBlob. Returns the set's count.
int filterBlobs(BlobSet& set, const BlobSizeLimits& limits, Relabel relabel = Relabel::kYes);

// Within each blob's box, sets the pixels that the blob encloses both along their row and along their column, and
// clears the others that were clear. kBadArgument for a null set or a mask smaller than the labelled one.
Status fillBlobHoles(const BlobSet* set, Mask mask);

// Set the pixels of the blobs and clear the rest, and the reverse. kBadArgument when the mask has neither the set's
// width nor its height.
Status labelsToMask(const BlobSet& set, Mask mask);
Status labelsToInverseMask(const BlobSet& set, Mask mask);

// Grows the set pixels into the 4-connected kMaskRing pixels, over steps on which `guide` changes by at most
// `tolerance`. Returns the number of seeds that a raster scan meets plus the number of pixels grown; 0, with nothing
// changed, when memory runs out.
int growFromSeeds(MemHandle mem, Mask mask, ConstMask guide, int tolerance, const ImageRect* rect = nullptr);

}  // namespace zelvorin::fusion
