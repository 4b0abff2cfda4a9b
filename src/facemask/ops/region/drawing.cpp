/*
 * Draws lines and outlines and fills connected areas of 8-bit masks. PixelMatch picks the pixels
 * and PixelPaint writes them, except in the scan fill, which takes two plain values. The hull
 * finds the box of the matching pixels and links the outermost ones on its four sides through
 * drawChain and drawLine. The flood fill keeps a stack of single points, while scanFillRegion
 * hands a crop of the region to SpanFill, which keeps a stack of row spans. Both fills narrow the
 * mask's region to what they touched.
 */
#include "facemask/ops/region/drawing.h"

#include <cstdlib>

#include "facemask/ops/pixels.h"

namespace zelvorin::facemask {
namespace {

// Calls plot(x, y) for the columns of a line that lie below `length`. The ends' columns must differ.
template <typename Plot>
void walkColumns(Point from, Point to, int length, Plot plot) {
  // With the ends in ascending order `run` is positive, and a line gives the same pixels whichever
  // end comes first.
  if (from.x > to.x) std::swap(from, to);
  const int64_t run = int64_t{to.x} - from.x;
  const int64_t rise = int64_t{to.y} - from.y;
  // Clamping the columns here bounds the work by `length`, however far outside the ends lie. The
  // other axis is left for `plot` to check.
  for (int x = std::max(from.x, 0); x <= std::min(to.x, length - 1); ++x) {
    // One division of the whole sum, in 64 bits, drops the fraction: from (0, 0) to (4, 2), column
    // 3 gives 6 / 4 = 1.
    plot(x, static_cast<int>(((int64_t{x} - from.x) * rise + from.y * run) / run));
  }
}

// Follows the outermost matching pixels from a vertex on the top or bottom row to `lastRow`. `side` is the outermost
// column, and `inwards` the step away from it.
void drawChain(Plane<uint8_t> area, Point vertex, int lastRow, int side, int inwards, const PixelMatch& match,
               const PixelPaint& paint) {
  const int rowStep = lastRow > vertex.y ? 1 : -1;
  for (int y = vertex.y; y != lastRow;) {
    y += rowStep;
    // Multiplying by `inwards` lets one test serve both directions. The search ends at the
    // vertex's own column, so a new vertex is as far out as the last or further. A row without a
    // match in that range is skipped, and the next line spans it.
    for (int x = side; (vertex.x - x) * inwards >= 0; x += inwards) {
      if (!match(area.at(x, y))) continue;
      drawLine(area, vertex, {x, y}, paint);
      vertex = {x, y};
      break;
    }
  }
}

// A rectangle inside the region, from relative to mask coordinates.
ImageRect placedIn(const ImageRect& region, const InclusiveRect& box) {
  // Adding the region's corner to all four sides keeps the box inclusive until toExclusive
  // converts it.
  return toExclusive({region.left + box.left, region.top + box.top, region.left + box.right, region.top + box.bottom});
}

// A waiting span takes three stack elements: its first column, its last column, and its row
// multiplied by the direction of the search. It describes where the parent's span lies over a row
// still to be searched, not pixels already known to match.
class SpanFill {
 public:
  SpanFill(Plane<uint8_t> area, uint8_t oldValue, uint8_t newValue, std::span<int64_t> stack)
      : area_(area), oldValue_(oldValue), newValue_(newValue), stack_(stack) {}

  const PixelSpread& run(Point seed) {
    // The count includes the seed, hence the + 1: a seed in column 5 with columns 3 to 5 filled
    // gives 5 + 1 - 3 = 3.
    const int left = seed.x + 1 - fillFrom(seed.x, seed.y, -1, 0);
    const int right = seed.x + fillFrom(seed.x + 1, seed.y, 1, area_.width - 1);
    push(left, right, seed.y + 1, 1);
    push(left, right, seed.y - 1, -1);
    while (used_ > 0) {
      used_ -= 3;
      // Row 0 cannot carry a sign, but it is only ever reached going up, so reading zero as -1 is
      // right.
      const auto signedRow = static_cast<int>(stack_[used_ + 2]);
      fillRow(static_cast<int>(stack_[used_]), static_cast<int>(stack_[used_ + 1]), std::abs(signedRow),
              signedRow > 0 ? 1 : -1);
    }
    return written_;
  }

 private:
  // Fills from x towards `last` while the old value lasts, and returns how many pixels.
  int fillFrom(int x, int y, int step, int last) {
    int count = 0;
    // The range test has to come before the pixel is read, because callers may start one column
    // outside the area, as with left - 1 when left is 0.
    for (; (last - x) * step >= 0 && area_.at(x, y) == oldValue_; x += step, ++count) {
      area_.at(x, y) = newValue_;
      written_.add(x, y);
    }
    return count;
  }

  // The row's sign on the stack is the direction in which the search goes on.
  void push(int left, int right, int y, int direction) {
    // Spans go on only while more than three elements are free, so a stack of 9 holds two.
    if (y < 0 || y >= area_.height || used_ + 3 >= stack_.size()) return;
    for (const int value : {left, right, y * direction}) stack_[used_++] = value;
  }

  void fillRow(int left, int right, int y, int direction) {
    // What juts out beyond the parent's span may also lead back past it.
    const auto pushOverhang = [&](int first, int last) {
      if (last >= first) push(first, last, y + direction, direction);
      // A single overhanging pixel needs no search back: the pixel facing it in the parent's row
      // either stopped the parent's span or is filled anyway.
      if (last > first) push(first, last, y - direction, -direction);
    };
    // The search starts beside the parent's span whether or not the span's end pixel matches in
    // this row, which is how the fill passes diagonally. If nothing is filled, the first column
    // exceeds the last and nothing is pushed.
    pushOverhang(left - fillFrom(left - 1, y, -1, 0), left - 1);
    pushOverhang(right + 1, right + fillFrom(right + 1, y, 1, area_.width - 1));
    // Splits the part under the parent into runs. For columns 2 to 8 with a different value in 5,
    // it pushes 2 to 4, then the loop's own step skips 5, and it pushes 6 to 8.
    for (int x = left; x <= right; ++x) {
      const int count = fillFrom(x, y, 1, right);
      if (count > 0) push(x, x + count - 1, y + direction, direction);
      x += count;
    }
  }

  Plane<uint8_t> area_;
  uint8_t oldValue_;
  uint8_t newValue_;
  std::span<int64_t> stack_;
  size_t used_ = 0;
  PixelSpread written_;
};

}  // namespace

void drawLine(Plane<uint8_t> mask, Point from, Point to, const PixelPaint& paint) {
  const auto plot = [&](int x, int y) {
    // walkColumns clips only the axis it walks, so the other coordinate may still lie outside.
    if (mask.bounds().contains(x, y)) paint(mask.at(x, y));
  };
  if (std::abs(int64_t{to.y} - from.y) < std::abs(int64_t{to.x} - from.x)) {
    // A flat line is walked by columns. Steep and exactly diagonal ones are walked by rows, with x
    // and y swapped on the way in and back again in the lambda. Coinciding ends reach neither
    // call, which would divide by a run of zero.
    walkColumns(from, to, mask.width, plot);
  } else if (from.y != to.y) {
    walkColumns({from.y, from.x}, {to.y, to.x}, mask.height, [&](int y, int x) { plot(x, y); });
  }
}

int64_t replaceRegionValues(const RegionMask& mask, const PixelMatch& match, const PixelPaint& paint) {
  int64_t count = 0;
  forEachPixel(mask.clippedRegion(), [&](int x, int y) {
    if (!match(mask.plane().at(x, y))) return;
    paint(mask.plane().at(x, y));
    ++count;
  });
  return count;
}

void drawRegionHull(const RegionMask& mask, const PixelMatch& match, const PixelPaint& paint) {
  const Plane<uint8_t> area = mask.plane().crop(mask.clippedRegion());
  const ImageRect all = toExclusive(spreadOf(area, match).box);
  if (all.empty()) return;
  // Narrows one edge of the box to the stretch from its first to its last matching pixel.
  const auto matchesIn = [&](const ImageRect& line) { return placedIn(line, spreadOf(area.crop(line), match).box); };
  const ImageRect top = matchesIn({all.left, all.top, all.right, all.top + 1});
  const ImageRect bottom = matchesIn({all.left, all.bottom - 1, all.right, all.bottom});
  const ImageRect left = matchesIn({all.left, all.top, all.left + 1, all.bottom});
  const ImageRect right = matchesIn({all.right - 1, all.top, all.right, all.bottom});
  // All four stretches are measured before any is painted. Painting covers whole stretches,
  // including pixels between the ends that do not match.
  for (const ImageRect& side : {top, bottom, left, right})
    forEachPixel(side, [&](int x, int y) { paint(area.at(x, y)); });

  // Each chain starts at an end of the top or bottom stretch and runs to the nearer end of the
  // left or right one. The - 1 turns an exclusive edge into the last column or row.
  drawChain(area, {top.left, top.top}, left.top, left.left, 1, match, paint);
  drawChain(area, {bottom.left, bottom.top}, left.bottom - 1, left.left, 1, match, paint);
  drawChain(area, {top.right - 1, top.top}, right.top, right.left, -1, match, paint);
  drawChain(area, {bottom.right - 1, bottom.top}, right.bottom - 1, right.left, -1, match, paint);
}

int64_t floodFillRegion(MemHandle mem, RegionMask& mask, Point seed, const PixelMatch& match, PixelPaint paint) {
  const ImageRect region = mask.clippedRegion();
  if (!region.contains(seed.x, seed.y)) return 0;
  const int64_t capacity = int64_t{region.width()} * region.height();
  Buffer<Point> stack(mem);
  if (failed(stack.reserve(capacity))) {
    mask.region = placedIn(region, {});
    return 0;
  }

  InclusiveRect box = {seed.x, seed.y, seed.x, seed.y};
  int64_t count = 0;
  stack.appendReserved(seed);
  while (!stack.empty()) {
    const Point at = stack[stack.size() - 1];
    stack.truncate(stack.size() - 1);
    uint8_t& pixel = mask.plane().at(at.x, at.y);
    if (!match(pixel)) continue;
    // `paint` is this call's own copy, so carrying the callback's result forward does not reach
    // the caller.
    paint.value = paint.valueFor(pixel);
    const auto value = static_cast<uint8_t>(paint.value);
    // A pixel that already holds the new value is neither counted nor spread from. With a plain
    // value, this ends the fill even when painted pixels still match.
    if (std::exchange(pixel, value) == value) continue;
    growToCover(box, at.x, at.y);
    ++count;
    // Up to four points are appended below without a further check, so that much of the reserved
    // space must be left. The pixel itself has been painted by then.
    if (stack.count() >= capacity - 4) continue;
    for (const Point step : {Point{-1, 0}, Point{1, 0}, Point{0, -1}, Point{0, 1}}) {
      if (region.contains(at.x + step.x, at.y + step.y)) stack.appendReserved(at + step);
    }
  }
  mask.region = toExclusive(box);
  return count;
}

int64_t scanFillRegion(RegionMask& mask, Point seed, uint8_t oldValue, uint8_t newValue, std::span<int64_t> stack) {
  const ImageRect region = mask.clippedRegion();
  // The bounds are tested before the seed's pixel is read.
  if (oldValue == newValue || !region.contains(seed.x, seed.y) || mask.plane().at(seed.x, seed.y) != oldValue) return 0;
  SpanFill fill(mask.plane().crop(region), oldValue, newValue, stack);
  // SpanFill works in coordinates of the crop, so the seed is moved by the region's corner, and
  // placedIn moves the box back.
  const PixelSpread& written = fill.run(seed - Point{region.left, region.top});
  mask.region = placedIn(region, written.box);
  return written.count;
}

}  // namespace zelvorin::facemask
