/*
 * Labels connected components in two ways. labelRegions16 scans the mask once, joining the table
 * entries of the left and upper neighbours as they meet, and finally gives every merged entry the
 * data of its component. labelRegionComponents leaves the scan to LabelForest, then walks the map
 * again to turn its labels into component numbers and to collect boxes and counts.
 */
#include "facemask/ops/region/labelling.h"

#include "facemask/ops/components/label_forest.h"
#include "facemask/ops/pixels.h"
#include "runtime/numeric.h"

namespace zelvorin::facemask {
namespace {

constexpr uint16_t kTouchesBorder = LabelEntry16::kTouchesBorder;

// A merged entry holds the complement of the link of the entry that took it over.
LabelEntry16& rootOf(std::span<LabelEntry16> table, int index) {
  // An index stays below 16384 and the flag is the next bit, so a plain link is never negative as
  // int16_t and a complement always is. Link 3 becomes 0xFFFC, and its complement is 3 again.
  while (static_cast<int16_t>(table[index].link) < 0)
    index = static_cast<uint16_t>(~table[index].link) & ~kTouchesBorder;
  return table[index];
}

LabelEntry16& join(LabelEntry16& a, LabelEntry16& b) {
  if (&a == &b) return a;
  // The lower index wins, so links always lead downwards and cannot form a loop.
  LabelEntry16& kept = a.root() < b.root() ? a : b;
  LabelEntry16& merged = &kept == &a ? b : a;
  kept.count = saturate<int16_t>(kept.count + merged.count);
  kept.link |= merged.link & kTouchesBorder;
  // The flag must be taken over before this overwrites it. The complement includes the kept
  // entry's flag, which rootOf masks off.
  merged.link = static_cast<uint16_t>(~kept.link);
  return kept;
}

}  // namespace

int labelRegions16(Plane<const uint8_t> mask, const PixelMatch& match, Plane<int16_t> labels,
                   std::span<LabelEntry16> table) {
  // A larger index would run into the flag.
  const int capacity = static_cast<int>(std::min<size_t>(table.size(), kTouchesBorder));
  const ImageRect interior = interiorOf(mask.bounds(), 1);
  int used = 0;
  fillPlane(labels, 0);
  forEachPixel(mask.bounds(), [&](int x, int y) {
    if (!match(mask.at(x, y))) return;
    int left = x > 0 ? labels.at(x - 1, y) : 0;
    const int above = y > 0 ? labels.at(x, y - 1) : 0;
    if (left == 0 && above == 0) {
      if (used == capacity) return;
      table[used] = {0, static_cast<uint16_t>(used)};
      left = ++used;
    }
    // With only one labelled neighbour, or a new entry, both arguments are the same entry and join
    // returns it unchanged.
    LabelEntry16& root =
        join(rootOf(table, (left != 0 ? left : above) - 1), rootOf(table, (above != 0 ? above : left) - 1));
    if (!interior.contains(x, y)) root.link |= kTouchesBorder;
    root.count = saturate<int16_t>(root.count + 1);
    labels.at(x, y) = static_cast<int16_t>(root.root() + 1);
  });
  // Going down, the lower entries that a link leads through have not been rewritten yet. Roots are
  // assigned to themselves.
  for (int index = used - 1; index >= 0; --index) table[index] = rootOf(table, index);
  return used;
}

MaskStatus labelRegionComponents(MemHandle mem, const RegionMask* mask, uint8_t background, uint32_t* labels,
                                 Buffer<RegionComponent>* components) {
  constexpr int64_t kPixelsPerLabel = 32;
  constexpr int64_t kMinLabelLimit = 1000;
  if (mask == nullptr || mask->data == nullptr || labels == nullptr || components == nullptr) {
    return MaskStatus::kNothingToWorkOn;
  }
  const ImageRect region = mask->clippedRegion();
  const Plane<const uint8_t> pixels = mask->plane().crop(region);
  const Plane<uint32_t> map(labels, pixels.width, pixels.height);
  components->clear();

  LabelForest forest(mem);
  // A region of 640 x 480 may use 307200 / 32 = 9600 labels; one of 100 x 100 would get 312 and is
  // raised to 1000.
  const int64_t limit = std::max(int64_t{map.width} * map.height / kPixelsPerLabel, kMinLabelLimit);
  RETURN_IF_FAILED(forest.scan(pixels, background, map, limit));
  // The boxes start inverted, so the first pixel added sets all four sides.
  RETURN_IF_FAILED(allocated(components->assign(forest.number(), {{mask->width, mask->height, 0, 0}, 0})));
  forEachPixel({1, 1, map.width, map.height}, [&](int x, int y) {
    if (pixels.at(x, y) == background) return;
    // The map must hold the final number before it is used as an index; numbers start at 1, hence
    // the - 1 below.
    map.at(x, y) = forest.componentOf(map.at(x, y));
    RegionComponent& component = (*components)[map.at(x, y) - 1];
    growToCover(component.box, region.left + x, region.top + y);
    ++component.count;
  });
  return MaskStatus::kOk;
}

}  // namespace zelvorin::facemask
