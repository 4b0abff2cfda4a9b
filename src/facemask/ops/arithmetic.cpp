/*
 * Applies one operation to the bytes at the same position of its operands, after checking that the
 * sizes agree. The two-operand functions share one loop and differ in the operation they hand to
 * it.
 */
#include "facemask/ops/arithmetic.h"

#include "facemask/ops/pixels.h"

namespace zelvorin::facemask {
namespace {

// Operands are widened to int and the cast keeps the low byte: 200 + 100 gives 44, and 10 - 20
// gives 246. Both are read before the write at the same position, which is why the destination may
// be an operand.
template <typename Operation>
MaskStatus combine(const MaskMatrix* a, const MaskMatrix* b, const MaskMatrix* destination, Operation operation) {
  if (a == nullptr || b == nullptr || destination == nullptr) return MaskStatus::kBadValue;
  if (!sameSize(*a, *b) || !sameSize(*a, *destination)) return MaskStatus::kBadValue;
  forEachPixel(a->bounds(), [&](int x, int y) {
    destination->row(y)[x] = static_cast<uint8_t>(operation(a->row(y)[x], b->row(y)[x]));
  });
  return MaskStatus::kOk;
}

}  // namespace

MaskStatus matrixSubtractBytes(const MaskMatrix* a, const MaskMatrix* b, const MaskMatrix* destination) {
  return combine(a, b, destination, [](int first, int second) { return first - second; });
}

MaskStatus matrixAddBytes(const MaskMatrix* a, const MaskMatrix* b, const MaskMatrix* destination) {
  return combine(a, b, destination, [](int first, int second) { return first + second; });
}

MaskStatus matrixMinBytes(const MaskMatrix* a, const MaskMatrix* b, const MaskMatrix* destination) {
  return combine(a, b, destination, [](int first, int second) { return std::min(first, second); });
}

MaskStatus matrixInvertBytes(const MaskMatrix* source, const MaskMatrix* destination) {
  if (source == nullptr || destination == nullptr) return MaskStatus::kBadValue;
  if (!sameSize(*source, *destination) || source->channels != destination->channels) return MaskStatus::kBadValue;
  // Walks the plane rather than the pixels, so that the bytes of every channel are inverted; hence
  // the channel counts must match.
  forEachPixel(source->plane().bounds(),
               [&](int x, int y) { destination->row(y)[x] = static_cast<uint8_t>(255 - source->row(y)[x]); });
  return MaskStatus::kOk;
}

}  // namespace zelvorin::facemask
