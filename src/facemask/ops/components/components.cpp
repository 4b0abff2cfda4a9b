/*
 * Finds the connected components of the pixels that differ from a background value, and uses them
 * to fill holes, to keep one component of a mask, and to count a component's pixels in a
 * rectangle. A LabelForest scans the source into provisional labels and numbers the components
 * from 1; a second pass over the runs writes those numbers and gathers box, count and centre. The
 * first row and column get no label. The last ones widen the boxes but stay out of counts and
 * centres. Source and label map must have the same element width.
 */
#include "facemask/ops/components/components.h"

#include <algorithm>

#include "facemask/ops/components/label_forest.h"
#include "facemask/ops/pixels.h"
#include "runtime/numeric.h"

namespace zelvorin::facemask {
namespace {

// One provisional label for this many pixels, and at least kMinLabelCapacity.
constexpr int64_t kPixelsPerLabel = 32;
// This minimum governs masks of up to 32,768 pixels; one of 640 x 480 gets 9,600 labels.
constexpr int64_t kMinLabelCapacity = 1024;

// The pixels that may get a label.
ImageRect labelledArea(const MaskMatrix& mask) { return clipTo({1, 1, mask.width, mask.height}, mask.bounds()); }

// Calls visit(left, right, y) for every stretch of a row of the area that differs from the background; `right` is
// exclusive.
template <typename Element, typename Visit>
void forEachRun(Plane<const Element> pixels, Element background, ImageRect area, Visit visit) {
  // With left beyond right, the searches below would start behind their end and run on.
  if (area.empty()) return;
  const auto isSet = [background](Element value) { return value != background; };
  for (int y = area.top; y < area.bottom; ++y) {
    const Element* const row = pixels.row(y);
    const Element* const end = row + area.right;
    // Two searches alternate, one for the start of a run and one for its end. For the row 0 0 7 9
    // 0 7 with background 0 and an area from column 1 they visit (2, 4) and (5, 6); 7 and 9 share
    // a run because values are compared with the background alone.
    for (const Element* first = std::find_if(row + area.left, end, isSet); first != end;) {
      const Element* const last = std::find(first, end, background);
      visit(static_cast<int>(first - row), static_cast<int>(last - row), y);
      first = std::find_if(last, end, isSet);
    }
  }
}

template <typename Element>
MaskStatus labelElements(MemHandle mem, const MaskMatrix* source, Element background, const MaskMatrix* labelMap,
                         Components* components) {
  if (source == nullptr || labelMap == nullptr || components == nullptr) return MaskStatus::kNullArgument;
  // Clearing first means that a mismatch in size, a failed scan or a source without components
  // leaves no records of an earlier call.
  components->clear();
  if (!sameSize(*source, *labelMap)) return MaskStatus::kBadValue;
  const Plane<const Element> pixels = source->plane<Element>();
  const Plane<Element> labels = labelMap->plane<Element>();
  fillPlane(labels, background);

  LabelForest forest(mem);
  const int64_t capacity = std::max(int64_t{pixels.width} * pixels.height / kPixelsPerLabel, kMinLabelCapacity);
  const MaskStatus scanned = forest.scan(pixels, background, labels, capacity);
  // Finding nothing is a success with zero records.
  if (scanned == MaskStatus::kNoComponent) return MaskStatus::kOk;
  RETURN_IF_FAILED(scanned);
  const int count = forest.number();
  if (count == 0) return MaskStatus::kOk;

  Buffer<std::array<int64_t, 2>> sums(mem);
  RETURN_IF_FAILED(allocated(sums.assign(count, {})));
  RETURN_IF_FAILED(allocated(
      components->assign(count, {.label = 0, .box = {pixels.width, pixels.height, 0, 0}, .count = 0, .centre = {}})));
  forEachRun(pixels, background, labelledArea(*source), [&](int left, int right, int y) {
    // A run is connected, so the label of its first pixel stands for the whole run. It has to be
    // read before the fill below replaces the provisional labels with the final number.
    const int number = forest.componentOf(labels.at(left, y));
    ComponentRecord& component = (*components)[number - 1];
    // The two ends are enough to cover a run, since it lies in one row. This comes before the
    // return so that the box takes in the last row.
    growToCover(component.box, left, y);
    growToCover(component.box, right - 1, y);
    if (y == pixels.height - 1) return;
    // Cuts off the last column: a run from 5 up to 100 in a width of 100 gets length 94 and ends
    // at column 98. A run of just the last pixel gets length 0 and adds nothing.
    const int length = std::min(right, pixels.width - 1) - left;
    std::fill_n(labels.row(y) + left, length, static_cast<Element>(number));
    component.count += length;
    // The sum of consecutive columns in closed form: left 3 and length 4 give (6 + 3) * 4 / 2 =
    // 18, which is 3 + 4 + 5 + 6. The product is even for any length, so the halving is exact.
    sums[number - 1][0] += (2 * int64_t{left} + length - 1) * length / 2;
    sums[number - 1][1] += int64_t{y} * length;
  });
  for (int index = 0; index < count; ++index) {
    ComponentRecord& component = (*components)[index];
    component.label = index + 1;
    // A component that lies wholly in the last row or column has a box but no counted pixels; its
    // centre stays zero instead of being divided by zero.
    if (component.count == 0) continue;
    component.centre = {static_cast<int>(sums[index][0] / component.count),
                        static_cast<int>(sums[index][1] / component.count)};
  }
  return MaskStatus::kOk;
}

// A label can equal the background's value, so the source has to tell the two apart.
template <typename Element>
bool belongsTo(const ComponentRecord& component, const MaskMatrix& source, Element background, const MaskMatrix& labels,
               int x, int y) {
  return x > 0 && y > 0 && source.row<Element>(y)[x] != background &&
         labels.row<Element>(y)[x] == static_cast<Element>(component.label);
}

// Adds x / count and y / count pixel by pixel, so float rounding can move the truncated result
// away from the integer mean. The interior holds just the pixels that the count covers, which also
// means that a count of zero is not divided by.
Point centreInFloats(const ComponentRecord& component, const MaskMatrix& source, uint64_t background,
                     const MaskMatrix& labels) {
  float meanX = 0;
  float meanY = 0;
  forEachPixel(clipInclusive(component.box, interiorOf(source.bounds(), 1)), [&](int x, int y) {
    if (!belongsTo(component, source, background, labels, x, y)) return;
    meanX += static_cast<float>(x) / static_cast<float>(component.count);
    meanY += static_cast<float>(y) / static_cast<float>(component.count);
  });
  return {truncateTo(meanX), truncateTo(meanY)};
}

// Here `value` is what the holes contain. With 0 the background becomes 255, so the components are
// the stretches of 0, and the enclosed ones are set to 255. The mask must have 32-bit elements.
MaskStatus fillHoles(MemHandle mem, const MaskMatrix& mask, int value, const MaskMatrix* allowed) {
  constexpr int kBorderPixels = 2;
  const auto background = static_cast<uint32_t>(255 - value);
  OwnedMatrix labels(mem);
  RETURN_IF_FAILED(labels.create(mask.width, mask.height, 32));
  Components holes(mem);
  RETURN_IF_FAILED(labelComponents(mem, &mask, background, labels.get(), &holes));
  // Two pixels are needed because the first row and column get no label: a region open at the top
  // has a box that starts in row 1, and a margin of one would take it for enclosed.
  const ImageRect enclosed = interiorOf(mask.bounds(), kBorderPixels);
  for (const ComponentRecord& hole : holes) {
    const ImageRect box = toExclusive(hole.box);
    // Clipping leaves a box unchanged exactly when it lies wholly inside, so a hole that reaches
    // into the margin is skipped.
    if (clipTo(box, enclosed) != box) continue;
    forEachPixel(box, [&](int x, int y) {
      if (allowed != nullptr && allowed->row(y)[x] != kFace) return;
      // The box of one hole can contain parts of another, hence the test of each pixel's label.
      if (belongsTo(hole, mask, background, *labels, x, y)) mask.row<uint32_t>(y)[x] = kFace;
    });
  }
  return MaskStatus::kOk;
}

// Each component is weighed against the best so far, so the order of the records matters. Against
// a best of 1000 pixels, one of 2000 wins wherever it lies, one of 900 wins if its centre is
// nearer to the middle of the face, and one of 700 loses. Before there is a best, the count is
// compared with 1, so a component without counted pixels is not chosen and cannot become a
// divisor.
const ComponentRecord* bestComponent(const Components& components, const MaskMatrix& mask, const ImageRect& face) {
  constexpr float kClearlyLarger = 1.8f;
  constexpr float kSimilar = 0.8f;
  const Point middle = middleOf(face);
  const ComponentRecord* best = nullptr;
  int64_t bestDistance = squaredLength({mask.width, mask.height});
  for (const ComponentRecord& component : components) {
    const int64_t distance = squaredLength(middle - component.centre);
    const float ratio = static_cast<float>(component.count) / static_cast<float>(best != nullptr ? best->count : 1);
    if (ratio >= kClearlyLarger || (ratio > kSimilar && distance < bestDistance)) {
      best = &component;
      bestDistance = distance;
    }
  }
  return best;
}

// The labelling works on a copy because labelComponents64 writes to its source. The mask thus
// stays unchanged when no component is chosen, and `kept` is then zeroed. The label map takes the
// mask's bit depth, as the labellers read both with one element type.
template <typename Element, typename Labeller>
MaskStatus keepBest(MemHandle mem, const MaskMatrix& mask, Element background, Labeller label, Element outside,
                    KeptComponent& kept, const ImageRect& face) {
  kept = {};
  OwnedMatrix copy(mem);
  OwnedMatrix labels(mem);
  RETURN_IF_FAILED(copy.clone(mask));
  RETURN_IF_FAILED(labels.create(mask.width, mask.height, mask.bits));
  Components components(mem);
  RETURN_IF_FAILED(label(mem, copy.get(), background, labels.get(), &components));
  const ComponentRecord* best = bestComponent(components, mask, face);
  if (best == nullptr) return MaskStatus::kOk;

  kept.box = best->box;
  forEachPixel(mask.bounds(), [&](int x, int y) {
    const bool chosen = belongsTo(*best, *copy, background, *labels, x, y);
    mask.row<Element>(y)[x] = chosen ? kFace : outside;
    kept.pixels += chosen;
  });
  return MaskStatus::kOk;
}

}  // namespace

MaskStatus labelComponents(MemHandle mem, const MaskMatrix* source, uint32_t background, const MaskMatrix* labels,
                           Components* components) {
  return labelElements(mem, source, background, labels, components);
}

// Labels like the 32-bit version, then replaces the integer centres by those summed in floats.
MaskStatus labelComponents64(MemHandle mem, const MaskMatrix* source, uint64_t background, const MaskMatrix* labels,
                             Components* components) {
  RETURN_IF_FAILED(labelElements(mem, source, background, labels, components));
  for (ComponentRecord& component : *components) {
    component.centre = centreInFloats(component, *source, background, *labels);
  }
  if (source->empty()) return MaskStatus::kOk;
  // The source itself is changed here: its first row and column become background. A caller that
  // still needs them has to pass a copy.
  fillPlane(source->plane<uint64_t>().crop({0, 0, source->width, 1}), background);
  fillPlane(source->plane<uint64_t>().crop({0, 0, 1, source->height}), background);
  return MaskStatus::kOk;
}

MaskStatus fillEnclosedHoles(MemHandle mem, const MaskMatrix* mask, int value) {
  if (mask == nullptr) return MaskStatus::kNullArgument;
  return fillHoles(mem, *mask, value, nullptr);
}

MaskStatus fillEnclosedHolesMasked(MemHandle mem, const MaskMatrix* mask, int value, const MaskMatrix* allowed) {
  if (mask == nullptr || allowed == nullptr) return MaskStatus::kNullArgument;
  if (!sameSize(*mask, *allowed)) return MaskStatus::kBadValue;
  return fillHoles(mem, *mask, value, allowed);
}

MaskStatus keepBestComponent(MemHandle mem, const MaskMatrix& mask, uint32_t background, KeptComponent& kept,
                             const ImageRect& face) {
  return keepBest(mem, mask, background, labelComponents, uint32_t{0}, kept, face);
}

MaskStatus keepBestComponent64(MemHandle mem, const MaskMatrix& mask, uint64_t background, KeptComponent& kept,
                               const ImageRect& face) {
  // Pixels outside the chosen component become 64 here, not 0 as in the 32-bit version.
  return keepBest(mem, mask, background, labelComponents64, uint64_t{64}, kept, face);
}

MaskStatus MaskComponents::reserve(int width, int height) {
  RETURN_IF_FAILED(widened_.create(width, height, 32));
  return labels_.create(width, height, 32);
}

MaskStatus MaskComponents::label(const MaskMatrix& mask) {
  const auto fits = [&](const OwnedMatrix& matrix) {
    return matrix && matrix->width == mask.width && matrix->height == mask.height;
  };
  // The widened copy is given up at the end of each completed call, so a later call comes through
  // reserve again, even for a mask of the same size.
  if (!fits(widened_) || !fits(labels_)) RETURN_IF_FAILED(reserve(mask.width, mask.height));
  matrixChannelToInt(mask, *widened_);
  RETURN_IF_FAILED(labelComponents(mem_, widened_.get(), kBackground, labels_.get(), &records_));
  // The status is held back so that the widened copy is released even if this allocation fails.
  const MaskStatus status = allocated(dropped_.assign(records_.count(), false));
  widened_ = OwnedMatrix(mem_);  // only the labelling reads it
  return status;
}

// Needs an earlier successful label(), whose label map it reads. Unlabelled pixels hold 0 there
// and the numbers start at 1, so the label alone tells them apart.
int64_t MaskComponents::countInside(const ComponentRecord& component, const ImageRect& rect) const {
  const ImageRect area = clipTo(rect, labels_->bounds());
  int64_t count = 0;
  for (int y = area.top; y < area.bottom; ++y) {
    const int32_t* row = labels_->row<int32_t>(y);
    count += std::count(row + area.left, row + area.right, component.label);
  }
  return count;
}

}  // namespace zelvorin::facemask
