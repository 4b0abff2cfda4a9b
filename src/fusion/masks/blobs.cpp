/*
 * Turns a mask into connected blobs and describes them by runs, the horizontal stretches of
 * matching pixels in each row. One pass over the rows gives each run a provisional label from the
 * runs it touches above, and notes which labels prove to be one blob. A second pass settles the
 * final numbers and gathers areas and boxes. Filtering, hole filling and painting build on these
 * runs and records; where they look up a record, its position must be the label minus one. Seeded
 * growth stands apart and works directly on the pixels of a mask, with a stack of positions.
 */
#include "fusion/masks/blobs.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>

#include "runtime/numeric.h"

namespace zelvorin::fusion {
namespace {

// What a set's count holds after a labelling that ran out of memory.
constexpr int32_t kNoRoomForRuns = -1;
constexpr int32_t kNoRoomForLabels = -2;

// The first column from `x` on that holds `value`, or `width`.
int findValue(const uint8_t* row, int x, int width, uint8_t value) {
  const void* found = x < width ? std::memchr(row + x, value, width - x) : nullptr;
  return found != nullptr ? static_cast<int>(static_cast<const uint8_t*>(found) - row) : width;
}

// The first column from `x` on that does not hold `value`, or `width`.
int skipValue(const uint8_t* row, int x, int width, uint8_t value) {
  // The lowest byte has to be the first column, or counting trailing zeros would find the wrong
  // pixel.
  static_assert(std::endian::native == std::endian::little);
  // Repeats the value in all eight bytes, so that the XOR leaves a zero byte for each matching
  // pixel.
  const uint64_t eightValues = value * uint64_t{0x0101010101010101};
  for (; x + 8 <= width; x += 8) {
    const uint64_t differences = loadUnaligned<uint64_t>(row + x) ^ eightValues;
    // If three pixels match and the fourth does not, the lowest set bit is one of bits 24 to 31,
    // and the division gives 3.
    if (differences != 0) return x + std::countr_zero(differences) / 8;
  }
  while (x < width && row[x] == value) ++x;
  return x;
}

// The provisional labels of one labelling, numbered from 1 as they are opened. A parent is always older than its
// children, so one sweep resolves them all.
class Equivalences {
 public:
  explicit Equivalences(MemHandle mem) : parents_(mem) {}

  int32_t opened() const { return parents_.count(); }
  // Label n lives in entry n - 1, so opened() is the new label right after this.
  Status open() { return parents_.append(kRoot); }

  // Joins the labels of the runs under their oldest root, and returns that.
  int32_t unite(std::span<const BlobRun> runs) {
    int32_t oldest = INT32_MAX;
    for (const BlobRun& run : runs) oldest = std::min(oldest, rootOf(run.label));
    for (const BlobRun& run : runs) {
      // Points every label on the chain at the oldest root, which also shortens later walks. With
      // 5 under 3, and 2 a root, uniting 5 and 2 gives both 5 and 3 the parent 2; the old parent
      // of 3 is kRoot, which ends the loop.
      for (int32_t label = run.label; label > oldest;) label = std::exchange(parentOf(label), oldest);
    }
    return oldest;
  }

  // Gives every label the number of its blob, and returns the number of blobs.
  int32_t resolve() {
    int32_t blobs = 0;
    // Goes in label order, so a parent's entry already holds its blob number when a child reads
    // it: {0, 1, 0, 3} becomes {1, 1, 2, 2}. The parents are gone afterwards, so no label may be
    // opened or united any more.
    for (int32_t& entry : parents_) entry = entry == kRoot ? ++blobs : parentOf(entry);
    return blobs;
  }
  int32_t resolvedBlobOf(int32_t label) { return parentOf(label); }

 private:
  static constexpr int32_t kRoot = 0;

  int32_t& parentOf(int32_t label) { return parents_[label - 1]; }
  int32_t rootOf(int32_t label) {
    while (parentOf(label) != kRoot) label = parentOf(label);
    return label;
  }

  Buffer<int32_t> parents_;
};

Status appendRuns(const uint8_t* row, int width, uint8_t value, Buffer<BlobRun>& runs) {
  for (int begin = findValue(row, 0, width, value); begin < width;) {
    const int end = skipValue(row, begin, width, value);
    RETURN_IF_FAILED(runs.append({begin, end, 0}));
    begin = findValue(row, end, width, value);
  }
  return Status::kOk;
}

// Labels the runs of a row, from right to left, after the runs that they touch in the row above.
Status labelRow(std::span<BlobRun> row, std::span<const BlobRun> above, Connectivity connectivity, int32_t capacity,
                Equivalences& labels) {
  // With kEight a run [4, 6) also touches runs above that end at 4 or begin at 6; with kFour they
  // must share a column.
  const int reach = connectivity == Connectivity::kEight ? 1 : 0;
  size_t last = above.size();
  for (auto run = row.rbegin(); run != row.rend(); ++run) {
    while (last > 0 && above[last - 1].begin >= run->end + reach) --last;
    // Starts again from `last` for each run, because one wide run above may touch several below.
    // `last` itself only moves left, as the runs do.
    size_t first = last;
    while (first > 0 && above[first - 1].end + reach > run->begin) --first;
    if (last - first > 1) {
      run->label = labels.unite(above.subspan(first, last - first));
    } else if (last > first) {
      // This label may already be joined to an older one; resolve settles that.
      run->label = above[first].label;
    } else if (labels.opened() + 1 < capacity) {
      // At most capacity - 1 labels are opened. A run that gets none keeps label 0 and is removed
      // by labelBlobs.
      RETURN_IF_FAILED(labels.open());
      run->label = labels.opened();
    }
  }
  return Status::kOk;
}

Status measureBlobs(BlobSet& set, Equivalences& labels, Relabel relabel) {
  // resolve has to run before the loop asks for blob numbers. Left and top start at the maximum,
  // so the first run replaces them.
  RETURN_IF_FAILED(set.blobs.assign(labels.resolve(), {0, 0, {INT32_MAX, INT32_MAX, 0, 0}}));
  for (int y = 0; y < set.rows; ++y) {
    for (int32_t i = set.rowStarts[y]; i < set.rowStarts[y + 1]; ++i) {
      BlobRun& run = set.runs[i];
      const int32_t number = labels.resolvedBlobOf(run.label);
      BlobRecord& blob = set.blobs[number - 1];
      blob.area += run.end - run.begin;
      blob.index = number - 1;
      // The box is inclusive, hence run.end - 1. Rows ascend, so the latest y is the bottom.
      blob.box = {std::min(blob.box.left, run.begin), std::min(blob.box.top, y), std::max(blob.box.right, run.end - 1),
                  y};
      // Without relabelling, a capacity of 1000 turns provisional labels 1 and 2 into 999 and 998,
      // which do not lead to records.
      run.label = relabel == Relabel::kYes ? number : set.capacity - run.label;
    }
  }
  return Status::kOk;
}

// The negative count makes runsOfRow return nothing, so half-filled tables are not read through
// it.
Status failLabelling(BlobSet& set, int32_t reason) {
  set.count = reason;
  return Status::kOutOfMemory;
}

// New indices are written while the records still stand at their old positions, because the runs
// find them by old label; the records move last. With the second of three blobs dropped, the
// indices become 0, -1 and 1, and labels 1, 2 and 3 become 1, droppedLabel and 2.
void removeMarkedBlobs(BlobSet& set, int32_t droppedLabel) {
  if (set.count < 1) return;
  int32_t kept = 0;
  for (BlobRecord& blob : set.blobs) {
    if (blob.index >= 0) blob.index = kept++;
  }
  for (BlobRun& run : set.runs) {
    // Runs dropped by an earlier call have label 0 or below, and no record.
    if (run.label < 1 || run.label > set.count) continue;
    const int32_t index = set.blobs[run.label - 1].index;
    run.label = index >= 0 ? index + 1 : droppedLabel;
  }
  (void)std::remove_if(set.blobs.begin(), set.blobs.end(), [](const BlobRecord& blob) { return blob.index < 0; });
  set.blobs.truncate(kept);
  set.count = kept;
}

// A pixel earns this much for lying between the blob's ends in its row, and as much again in its column.
constexpr uint8_t kEnclosedOneWay = 64;

// Assigns its mark where the column pass adds, so it must run first. A row without the blob keeps
// `begin` above `end` and marks nothing.
void markBetweenRowEnds(const BlobSet& set, int32_t label, const InclusiveRect& box, Mask mask) {
  for (int y = box.top; y <= box.bottom; ++y) {
    int begin = INT32_MAX;
    int end = 0;
    for (const BlobRun& run : set.runsOfRow(y)) {
      if (run.label != label) continue;
      begin = std::min(begin, run.begin);
      end = run.end;
    }
    for (int x = begin; x < end; ++x) {
      if (mask.at(x, y) != kMaskSet) mask.at(x, y) = kEnclosedOneWay;
    }
  }
}

void markBetweenColumnEnds(const BlobSet& set, int32_t label, const InclusiveRect& box, Mask mask) {
  for (int x = box.left; x <= box.right; ++x) {
    // In a column without the blob, `top` ends up past `bottom` and nothing is added.
    int top = box.top;
    int bottom = box.bottom;
    while (top <= bottom && set.labelAt(x, top) != label) ++top;
    while (bottom > top && set.labelAt(x, bottom) != label) --bottom;
    for (int y = top; y <= bottom; ++y) {
      if (mask.at(x, y) != kMaskSet) mask.at(x, y) += kEnclosedOneWay;
    }
  }
}

Status paintLabels(const BlobSet& set, Mask mask, uint8_t blobValue, uint8_t backgroundValue) {
  if (mask.width != set.scanWidth && mask.height != set.rows) return Status::kBadArgument;
  const int width = std::min(mask.width, set.scanWidth);
  for (int y = 0; y < std::min(mask.height, set.rows); ++y) {
    uint8_t* row = mask.row(y);
    std::fill_n(row, width, backgroundValue);
    for (const BlobRun& run : set.runsOfRow(y)) {
      // Runs of dropped blobs are still listed, with a label below 1, and stay background. Both
      // ends are clipped because the mask may be narrower than the set.
      if (run.label >= 1) std::fill(row + std::min(run.begin, width), row + std::min(run.end, width), blobValue);
    }
  }
  return Status::kOk;
}

struct Position {
  int32_t x;
  int32_t y;
};

// Returns the number of pixels grown. `pending` has room for every pixel.
int floodRing(Mask mask, ConstMask guide, int tolerance, Position seed, Position* pending) {
  int grown = 0;
  int size = 0;
  pending[size++] = seed;
  while (size > 0) {
    const Position from = pending[--size];
    const int level = guide.at(from.x, from.y);
    const auto growInto = [&](int x, int y) {
      // Compares with the neighbour it comes from, not with the seed: at tolerance 5, guide values
      // 10, 14 and 18 are crossed in turn.
      if (mask.at(x, y) != kMaskRing || std::abs(guide.at(x, y) - level) > tolerance) return;
      // Set before it is pushed, so no pixel is pushed twice and `pending` cannot overflow.
      mask.at(x, y) = kMaskSet;
      pending[size++] = {x, y};
      ++grown;
    };
    if (from.y > 0) growInto(from.x, from.y - 1);
    if (from.x > 0) growInto(from.x - 1, from.y);
    if (from.y < mask.height - 1) growInto(from.x, from.y + 1);
    if (from.x < mask.width - 1) growInto(from.x + 1, from.y);
  }
  return grown;
}

int countSet(const uint8_t* pixels, int length) {
  int count = 0;
  for (int x = 0; x < length; ++x) count += pixels[x] == kMaskSet ? 1 : 0;
  return count;
}

// Marks the set pixels of a row that may have a ring pixel beside them: nothing can grow from the others.
void markFrontier(ConstMask mask, int y, uint8_t* frontier) {
  const uint8_t* row = mask.row(y);
  // In the first and last row the clamped neighbour is the row itself, which holds no ring value
  // where the pixel is set.
  const uint8_t* above = mask.row(clampIndex(y - 1, mask.height));
  const uint8_t* below = mask.row(clampIndex(y + 1, mask.height));
  const auto rule = [](uint8_t, uint8_t pixel, uint8_t up, uint8_t down, uint8_t left, uint8_t right) {
    const bool besideRing = (up == kMaskRing) | (down == kMaskRing) | (left == kMaskRing) | (right == kMaskRing);
    return setIf((pixel == kMaskSet) & besideRing);
  };
  if (mask.width > 2) updateRow(frontier + 1, mask.width - 2, rule, row + 1, above + 1, below + 1, row, row + 2);
  // The end columns lack a neighbour on one side, so they are marked whenever set. A needless seed
  // merely grows nothing.
  for (int x : {0, mask.width - 1}) frontier[x] = setIf(row[x] == kMaskSet);
}

}  // namespace

std::span<const BlobRun> BlobSet::runsOfRow(int y) const {
  if (count < 0 || y < 0 || y >= rows) return {};
  return {runs.data() + rowStarts[y], runs.data() + rowStarts[y + 1]};
}

int32_t BlobSet::labelAt(int x, int y) const {
  const std::span<const BlobRun> row = runsOfRow(y);
  // The runs of a row are sorted and disjoint, which allows a binary search. With runs [2, 5) and
  // [8, 9), x = 5 finds the second, which begins later, so the label is 0.
  const auto run = std::partition_point(row.begin(), row.end(), [x](const BlobRun& each) { return each.end <= x; });
  return run != row.end() && run->begin <= x ? run->label : 0;
}

BlobSet createBlobSet(MemHandle mem, int32_t capacity) {
  return {.mem = mem,
          .capacity = capacity,
          .blobs = Buffer<BlobRecord>(mem),
          .runs = Buffer<BlobRun>(mem),
          .rowStarts = Buffer<int32_t>(mem)};
}

// Keeps the memory handle and the capacity, so the set can be labelled again.
void freeBlobSet(BlobSet& set) { set = createBlobSet(set.mem, set.capacity); }

Status labelBlobs(BlobSet& set, ConstMask mask, Connectivity connectivity, uint8_t value, Relabel relabel) {
  constexpr int64_t kUsualRunsPerRow = 8;
  set.scanWidth = mask.width;
  set.rows = mask.height;
  set.blobs.clear();
  set.runs.clear();
  if (failed(set.rowStarts.assign(mask.height + 1, 0)) || failed(set.runs.reserve(kUsualRunsPerRow * mask.height))) {
    return failLabelling(set, kNoRoomForRuns);
  }
  Equivalences labels(set.mem);
  for (int y = 0; y < mask.height; ++y) {
    if (failed(appendRuns(mask.row(y), mask.width, value, set.runs))) return failLabelling(set, kNoRoomForRuns);
    // Taken after appendRuns, which may move the buffer; labelRow adds no runs. In row 0 both
    // pointers are equal, so nothing lies above.
    BlobRun* above = set.runs.data() + set.rowStarts[std::max(y - 1, 0)];
    BlobRun* row = set.runs.data() + set.rowStarts[y];
    if (failed(labelRow({row, set.runs.end()}, {above, row}, connectivity, set.capacity, labels))) {
      return failLabelling(set, kNoRoomForLabels);
    }
    // Must precede the next row, whose labelling looks up the labels above it: label 0 has no
    // entry.
    const BlobRun* end = std::remove_if(row, set.runs.end(), [](const BlobRun& run) { return run.label == 0; });
    set.runs.truncate(end - set.runs.data());
    set.rowStarts[y + 1] = set.runs.count();
  }
  if (failed(measureBlobs(set, labels, relabel))) return failLabelling(set, kNoRoomForLabels);
  set.count = set.blobs.count();
  return Status::kOk;
}

void compactBlobs(BlobSet& set) { removeMarkedBlobs(set, 0); }

int filterBlobs(BlobSet& set, const BlobSizeLimits& limits, Relabel relabel) {
  for (BlobRecord& blob : set.blobs) {
    const bool fits = blob.area >= limits.minArea && blob.area <= limits.maxArea &&
                      std::min(blob.box.width(), blob.box.height()) >= limits.minSide &&
                      std::max(blob.box.width(), blob.box.height()) <= limits.maxSide;
    if (!fits) blob.index = kDroppedBlob;
  }
  // Without relabelling the marked records stay and are still counted until compactBlobs removes
  // them.
  if (relabel == Relabel::kYes) removeMarkedBlobs(set, kDroppedBlob);
  return set.count;
}

Status fillBlobHoles(const BlobSet* set, Mask mask) {
  if (set == nullptr || mask.width < set->scanWidth || mask.height < set->rows) return Status::kBadArgument;
  for (int32_t label = 1; label <= set->count; ++label) {
    const InclusiveRect& box = set->blobs[label - 1].box;
    markBetweenRowEnds(*set, label, box, mask);
    markBetweenColumnEnds(*set, label, box, mask);
    // Marks from both directions reach 2 * 64 = 128. Reducing the box to set and clear here keeps
    // one blob's marks from adding to the next one's.
    updatePixels(mask.crop(toExclusive(box)), [](uint8_t pixel) { return setIf(pixel >= 2 * kEnclosedOneWay); });
  }
  return Status::kOk;
}

Status labelsToMask(const BlobSet& set, Mask mask) { return paintLabels(set, mask, kMaskSet, kMaskClear); }

Status labelsToInverseMask(const BlobSet& set, Mask mask) { return paintLabels(set, mask, kMaskClear, kMaskSet); }

int growFromSeeds(MemHandle mem, Mask mask, ConstMask guide, int tolerance, const ImageRect* rect) {
  // Cropping both planes to one area gives them common coordinates and confines the growth to it.
  const ImageRect area = clipTo(areaOf(guide, rect), mask.bounds());
  mask = mask.crop(area);
  guide = guide.crop(area);
  Buffer<Position> pending(mem);
  Buffer<uint8_t> frontier(mem);
  if (mask.empty() || failed(pending.allocate(int64_t{mask.width} * mask.height))) return 0;
  if (failed(frontier.assign(mask.width, kMaskClear))) return 0;

  int count = 0;
  withWideVectors([&] {
    for (int y = 0; y < mask.height; ++y) {
      // Built after the floods of earlier rows, so it sees what they grew into this one. Pixels
      // grown into the row later need no mark, since the flood that set them also went on from
      // them.
      markFrontier(mask, y, frontier.data());
      for (int x = 0; x < mask.width;) {
        const int seed = findValue(frontier.data(), x, mask.width, kMaskSet);
        const int end = std::min(seed + 1, mask.width);
        // Counts up to and including the seed before flooding from it. Pixels grown ahead of the
        // scan count again when it meets them: one set pixel followed by two ring pixels that both
        // grow gives 1 + 2 + 2 = 5.
        count += countSet(mask.row(y) + x, end - x);
        x = end;
        if (seed < mask.width) count += floodRing(mask, guide, tolerance, {seed, y}, pending.data());
      }
    }
  });
  return count;
}

}  // namespace zelvorin::fusion
