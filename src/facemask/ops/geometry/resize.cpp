/*
 * Resizes, pads, shifts and zooms 8-bit matrices. The public resizes fix a channel count and a
 * number of fraction bits for one shared bilinear loop, which works in integers and goes back from
 * each destination pixel to four source samples. The moves return a status, while the resizes just
 * return. The shift and the zoom overwrite their input, so both clone it first and read from the
 * clone.
 */
#include "facemask/ops/geometry/resize.h"

#include "facemask/ops/pixels.h"
#include "runtime/numeric.h"

namespace zelvorin::facemask {
namespace {

// Two neighbouring samples and the weight of the second. On the last sample the two are one.
struct Tap {
  int first;
  int second;
  int weight;
};

// The step is rounded down before it is multiplied, so positions never run ahead of the exact
// ratio. From 4 samples to 8 with 7 fraction bits the step is 64: index 3 gives position 192,
// which is first 1 and weight 64.
Tap tapOf(int index, int sourceLength, int destinationLength, int fractionBits) {
  const int64_t position = index * ((int64_t{sourceLength} << fractionBits) / destinationLength);
  const auto first = static_cast<int>(position >> fractionBits);
  return {first, std::min(first + 1, sourceLength - 1), static_cast<int>(position & ((1 << fractionBits) - 1))};
}

void resizeBilinear(const MaskMatrix& source, const MaskMatrix& destination, int channels, int fractionBits) {
  if (source.empty() || destination.empty() || std::min(source.channels, destination.channels) < channels) return;
  // The two weights add up to 1 << fractionBits. Mixing down and then across scales a sample by
  // that twice, hence the final shift by 2 * fractionBits. Even with 8 bits, 255 << 16 fits an
  // int.
  const auto mix = [=](int a, int b, int weight) { return a * ((1 << fractionBits) - weight) + b * weight; };
  for (int y = 0; y < destination.height; ++y) {
    const Tap down = tapOf(y, source.height, destination.height, fractionBits);
    const auto sample = [&](int x, int channel) {
      const int byte = x * source.channels + channel;
      return mix(source.row(down.first)[byte], source.row(down.second)[byte], down.weight);
    };
    for (int x = 0; x < destination.width; ++x) {
      const Tap across = tapOf(x, source.width, destination.width, fractionBits);
      for (int channel = 0; channel < channels; ++channel) {
        const int sum = mix(sample(across.first, channel), sample(across.second, channel), across.weight);
        destination.row(y)[x * destination.channels + channel] = static_cast<uint8_t>(sum >> 2 * fractionBits);
      }
    }
  }
}

}  // namespace

void resizeMatrixBilinear(const MaskMatrix& source, const MaskMatrix& destination) {
  resizeBilinear(source, destination, 1, 7);
}

void resizeMatrixBilinear3(const MaskMatrix& source, const MaskMatrix& destination) {
  resizeBilinear(source, destination, 3, 7);
}

void resizeMatrixBilinear3Q8(const MaskMatrix& source, const MaskMatrix& destination) {
  resizeBilinear(source, destination, 3, 8);
}

MaskStatus padOrCropMatrix(const MaskMatrix* destination, const MaskMatrix* source, uint8_t fill) {
  if (destination == nullptr || source == nullptr) return MaskStatus::kNullArgument;
  if (destination->channels != source->channels) return MaskStatus::kBadValue;
  const Plane<uint8_t> to = destination->plane();
  // The fill has to come before the copy, which would otherwise be painted over. With equal sizes
  // the copy covers everything.
  if (!sameSize(*source, *destination)) fillPlane(to, fill);
  copyPlane(source->plane(), to.crop(clipTo(source->plane().bounds(), to.bounds())));
  return MaskStatus::kOk;
}

MaskStatus shiftMatrix(MemHandle mem, const MaskMatrix* mask, int64_t dx, int64_t dy) {
  if (mask == nullptr) return MaskStatus::kNullArgument;
  OwnedMatrix before(mem);
  RETURN_IF_FAILED(before.clone(*mask));
  copyShifted(before->plane(), mask->plane(), dx, dy);
  return MaskStatus::kOk;
}

MaskStatus zoomMatrix(MemHandle mem, const MaskMatrix* mask, Point centre, Point offset, float factor) {
  if (mask == nullptr) return MaskStatus::kNullArgument;
  // Written as a negation so that NaN is refused as well.
  if (!(factor > 0)) return MaskStatus::kBadValue;
  OwnedMatrix before(mem);
  RETURN_IF_FAILED(before.clone(*mask));
  const int64_t stepQ16 = truncateTo(65536 / factor);
  const auto sourceOf = [=](int64_t position, int64_t middle, int64_t moved) {
    // Undoes the offset, then shrinks the distance to the centre. With centre 10, offset 3 and
    // factor 2 the step is 32768, so position 17 reads from 10 + (4 * 32768 >> 16) = 12.
    return saturate<int>(middle + (saturate<int>(position - moved - middle) * stepQ16 >> 16));
  };
  forEachPixel(mask->bounds(), [&](int x, int y) {
    const Point from = {sourceOf(x, centre.x, offset.x), sourceOf(y, centre.y, offset.y)};
    mask->row(y)[x] = mask->bounds().contains(from.x, from.y) ? before->row(from.y)[from.x] : 0;
  });
  return MaskStatus::kOk;
}

}  // namespace zelvorin::facemask
