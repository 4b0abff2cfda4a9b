#include "tools/train_faces/family.h"

#include <stdexcept>

#include "face/engine/context.h"

namespace zelvorin::train {

using namespace face;

RegionImages::RegionImages() : arena(createFaceArena(1 << 18, kHeap)) {
  if (!arena) throw std::bad_alloc();
  constexpr int kViewBytes = alignUp(kRegionSide, 4) * kRegionSide;
  auto* block = static_cast<uint8_t*>(faceArenaAlloc(kViewCount * kViewBytes, *arena));
  std::fill_n(block, kViewCount * kViewBytes, 0);
  for (int level = 0; level < kViewCount; ++level) {
    views[level] =
        createFaceImageHeader({kRegionSide, kRegionSide}, FaceDepth::kU8, 1, block + level * kViewBytes, *arena);
  }
  sums = createFaceImage({kRegionSide + 1, kRegionSide + 1}, FaceDepth::kS32, 1, *arena);
  // Rows as long as a face engine working at the region's size gives its integrals, as the detector reads them.
  squares = createFaceImage({integralRowOf(kRegionSide), kRegionSide + 1}, FaceDepth::kS32, 1, *arena);
  sums16 = createFaceImage({integralRowOf(kRegionSide), kRegionSide + 1}, FaceDepth::kS16, 1, *arena);
}

void RegionImages::show(const Region& region) {
  copyPlane({region.data(), kRegionSide, kRegionSide}, views[0]->view());
}

}  // namespace zelvorin::train
