/*
 * Resizes planar and packed images by precomputed taps, which give for each output row and column
 * the two source positions and the weight between them. An entry point clips the rectangle, checks
 * the layouts, maps both axes and only then starts the bands, so errors in the arguments surface
 * before a pixel is written. The bands read the same taps and write separate rows. Luma and
 * full-size chroma are interpolated and subsampled chroma is picked from the nearest sample, while
 * the mask resizer takes maxima over the same taps.
 */
#include "align/resize/bilinear.h"

#include <algorithm>
#include <cstring>

#include "align/resize/resize_taps.h"
#include "runtime/bands.h"
#include "runtime/image_copy.h"

namespace zelvorin::align {
namespace {

// Holds its own copies of the image records, so that adoptLayout can relabel the source without
// touching the caller's. Both taps must be mapped before a band runs.
struct Resize {
  Resize(MemHandle manager, const PlanarImage& from, const PlanarImage& to)
      : mem(manager), src(from), dst(to), columns(manager), rows(manager) {}

  MemHandle mem;
  PlanarImage src;  // in the format of dst
  PlanarImage dst;
  ResizeTaps columns;
  ResizeTaps rows;
};

// Compares the format without its low byte, and so relies on the planar families being numbered in
// one run from I420 to NV12.
bool hasLumaPlane(uint32_t format) {
  const uint32_t family = format >> 8;
  return family >= (ZQ_COLOR_FMT_I420 >> 8) && family <= (ZQ_COLOR_FMT_NV12 >> 8);
}

// Relabels the source with the destination's format, where the planes that are read have the same layout.
Status adoptLayout(Resize& resize) {
  const uint32_t from = resize.src.format;
  const uint32_t to = resize.dst.format;
  // A gray destination has only plane 0 filled, so the source's chroma layout does not matter
  // there.
  const bool compatible =
      from == to || (to == ZQ_COLOR_FMT_GRAY && hasLumaPlane(from)) || (isNv12OrNv21(from) && isNv12OrNv21(to));
  if (!compatible || resize.dst.bounds().empty()) return Status::kBadArgument;
  resize.src.format = to;
  return Status::kOk;
}

// Clips the caller's rectangle, if any, and returns the area to resize.
template <typename Rect>
Rect clipInPlace(Rect* rect, const PlanarImage& src) {
  using Coordinate = decltype(Rect::left);
  const Rect whole{0, 0, static_cast<Coordinate>(src.width), static_cast<Coordinate>(src.height)};
  // A rectangle wholly outside comes back empty: left 700 and right 800 on a width of 640 become
  // 700 and 640. A NaN edge is the first argument of std::max and std::min and so survives them,
  // which lets the caller detect it.
  if (rect == nullptr) return whole;
  *rect = {std::max(rect->left, whole.left), std::max(rect->top, whole.top), std::min(rect->right, whole.right),
           std::min(rect->bottom, whole.bottom)};
  return *rect;
}

Status mapCorners(Resize& resize, const CropRect& area) {
  RETURN_IF_FAILED(resize.columns.mapCorners(area.left, area.right, resize.dst.width, resize.src.width));
  return resize.rows.mapCorners(area.top, area.bottom, resize.dst.height, resize.src.height);
}

// The bands start on multiples of four rows, so no two share a row of subsampled chroma.
RowRange bandOf(const PlanarImage& dst, int index) {
  const RowRange band = proportionalBand({0, dst.height}, index);
  // Begin and end are rounded the same way, so neighbouring bands still meet: an edge at row 270
  // moves to 268 for both. The last band keeps its end, or the final rows of a height that is no
  // multiple of four would be lost.
  return {band.begin & ~3, index == kBandCount - 1 ? band.end : band.end & ~3};
}

// Uses the taps of the full image, so it suits only planes of that size: plane 0 and the chroma of
// YUV444P.
void interpolatePlane(const Resize& resize, int plane, RowRange band, RowInterpolator& interpolator) {
  const Plane<const uint8_t> src = resize.src.bytes(plane);
  const Plane<uint8_t> dst = resize.dst.bytes(plane);
  const ResizeTaps& rows = resize.rows;
  for (int y = band.begin; y < band.end; ++y) {
    interpolator.interpolate(src.row(rows.first(y)), src.row(rows.second(y)), rows.fraction(y), dst.row(y));
  }
}

// Copies the chroma nearest to each group's first pixel. The plane has kBytes for every two columns, and a row for
// every 2^rowShift rows. A last pixel without a partner has no chroma of its own, and takes its neighbour's.
template <int kBytes>
void copyNearestChroma(const Resize& resize, int plane, int rowShift, RowRange band) {
  const Plane<const uint8_t> src = resize.src.bytes(plane);
  const Plane<uint8_t> dst = resize.dst.bytes(plane);
  // An odd source width has a last column without a whole group. At width 641 the last group is
  // 319, and column 640 would otherwise select group 320.
  const int lastGroup = resize.src.width / 2 - 1;
  if (lastGroup < 0 || src.empty()) return;
  const int groups = dst.width / kBytes;
  for (int y = band.begin >> rowShift; y < band.end >> rowShift; ++y) {
    // The taps count luma rows, so a chroma row is scaled up for the lookup and the answer scaled
    // down again. With a shift of 1, chroma row 10 asks for luma row 20, and if its nearest source
    // row is 31 it reads chroma row 15.
    const uint8_t* in = src.row(std::min(resize.rows.nearest(y << rowShift) >> rowShift, src.height - 1));
    const auto nearestTo = [&](int group) {
      return in + kBytes * std::min(resize.columns.nearest(2 * group) >> 1, lastGroup);
    };
    uint8_t* __restrict out = dst.row(y);
    for (int group = 0; group < groups; ++group) std::memcpy(out + kBytes * group, nearestTo(group), kBytes);
    if (dst.width % kBytes != 0) out[dst.width - 1] = *nearestTo(groups);
  }
}

void resizeYuyv(const Resize& resize, RowRange band) {
  constexpr int kUnit = ResizeTaps::kUnitFraction;
  const Plane<const uint8_t> src = resize.src.bytes(0);
  const ResizeTaps& columns = resize.columns;
  const int lastPair = resize.src.width / 2 - 1;
  for (int y = band.begin; y < band.end; ++y) {
    const uint8_t* upper = src.row(resize.rows.first(y));
    const uint8_t* lower = src.row(resize.rows.second(y));
    const uint8_t* nearest = src.row(resize.rows.nearest(y));
    const int down = resize.rows.fraction(y);
    // Blends vertically first and leaves the result scaled by kUnit, so that rounding down happens
    // once, after the horizontal blend.
    const auto lumaAt = [&](int column) { return upper[2 * column] * (kUnit - down) + lower[2 * column] * down; };
    uint8_t* out = resize.dst.bytes(0).row(y);
    for (int x = 0; x < columns.count(); ++x) {
      const int across = columns.fraction(x);
      const int sum = lumaAt(columns.first(x)) * (kUnit - across) + lumaAt(columns.second(x)) * across;
      // The shift removes both weightings, which takes a unit of 256 on each axis. Between 100 and
      // 200 at a fraction of 64 across, the sum is 32000 * 256 and the result 125.
      out[2 * x] = static_cast<uint8_t>(sum >> 16);
      // Rounding x down to even makes both pixels of a pair read the same source pair, so their
      // two chroma bytes belong together. For x = 7 the lookup uses column 6; if its nearest
      // source column is 13, that is pair 6, and the byte is 24 + 2 + 1 = 27.
      if (lastPair >= 0) out[2 * x + 1] = nearest[4 * std::min(columns.nearest(x & ~1) / 2, lastPair) + x % 2 * 2 + 1];
    }
  }
}

// The cases that break have dealt with chroma, if any, and share the luma pass after the switch.
// Packed YUYV returns early because its luma is already done. All bands see the same format, so an
// unsupported one leaves the whole destination unwritten.
Status scaleThreadMainB(const Resize& resize, RowRange band, RowInterpolator& interpolator) {
  switch (resize.dst.format) {
    case ZQ_COLOR_FMT_GRAY: break;
    case ZQ_COLOR_FMT_YUV444P:
      for (int plane : {1, 2}) interpolatePlane(resize, plane, band, interpolator);
      break;
    case ZQ_COLOR_FMT_NV12:
    case ZQ_COLOR_FMT_NV21: copyNearestChroma<2>(resize, 1, 1, band); break;
    case ZQ_COLOR_FMT_NV16: copyNearestChroma<2>(resize, 1, 0, band); break;
    case ZQ_COLOR_FMT_I420:
      for (int plane : {1, 2}) copyNearestChroma<1>(resize, plane, 1, band);
      break;
    case ZQ_COLOR_FMT_YUYV: resizeYuyv(resize, band); return Status::kOk;
    default: return Status::kUnsupported;
  }
  interpolatePlane(resize, 0, band, interpolator);
  return Status::kOk;
}

// Needs mapped columns, since the interpolators are allocated for them. Each band has its own
// interpolator and so shares no working state with the others.
Status interpolateBands(const Resize& resize) {
  BandInterpolators interpolators;
  RETURN_IF_FAILED(allocateInterpolators(resize.mem, resize.columns, interpolators));
  return tryJobs(kBandCount,
                 [&](int index) { return scaleThreadMainB(resize, bandOf(resize.dst, index), interpolators[index]); });
}

// Uses only the two positions per axis and ignores the fractions, so a single 255 among the four
// gives 255 even where its weight would be small.
void scaleThreadMain(const Resize& resize, RowRange band) {
  const ResizeTaps& columns = resize.columns;
  for (int y = band.begin; y < band.end; ++y) {
    const uint8_t* upper = resize.src.luma().row(resize.rows.first(y));
    const uint8_t* lower = resize.src.luma().row(resize.rows.second(y));
    uint8_t* __restrict out = resize.dst.luma().row(y);
    for (int x = 0; x < columns.count(); ++x) {
      const int left = columns.first(x);
      const int right = columns.second(x);
      out[x] = std::max(std::max(upper[left], upper[right]), std::max(lower[left], lower[right]));
    }
  }
}

bool isSizeOf(const ImageRect& area, const PlanarImage& image) {
  return area.width() == image.width && area.height() == image.height;
}

}  // namespace

Status resizeBilinearRect(MemHandle mem, const PlanarImage& src, const PlanarImage& dst, ImageRect* rect) {
  const ImageRect area = clipInPlace(rect, src);
  if (area.empty()) return Status::kBadArgument;
  Resize resize(mem, src, dst);
  RETURN_IF_FAILED(adoptLayout(resize));
  // At equal size the centres map one to one, so interpolation would only reproduce the source
  // pixels.
  if (isSizeOf(area, dst)) return copyPlanarImageRect(&dst, nullptr, &resize.src, &area);

  RETURN_IF_FAILED(resize.columns.mapCentres(area.left, area.right, dst.width, src.width));
  RETURN_IF_FAILED(resize.rows.mapCentres(area.top, area.bottom, dst.height, src.height));
  return interpolateBands(resize);
}

Status resizeBilinearCrop(MemHandle mem, const PlanarImage& src, const PlanarImage& dst, CropRect* rect) {
  const CropRect area = clipInPlace(rect, src);
  if (!(area.left < area.right && area.top < area.bottom)) return Status::kBadArgument;  // NaN too
  Resize resize(mem, src, dst);
  RETURN_IF_FAILED(adoptLayout(resize));
  RETURN_IF_FAILED(mapCorners(resize, area));
  return interpolateBands(resize);
}

Status scaleWithWorkers(MemHandle mem, const PlanarImage& src, const PlanarImage& dst, ImageRect* rect) {
  const ImageRect area = clipInPlace(rect, src);
  if (area.empty()) return Status::kBadArgument;
  // Other formats pass only when the area can be copied unscaled, as taking maxima makes sense for
  // a mask but not for chroma.
  if (dst.format != ZQ_COLOR_FMT_GRAY && !isSizeOf(area, dst)) return Status::kUnsupported;
  Resize resize(mem, src, dst);
  RETURN_IF_FAILED(adoptLayout(resize));
  if (isSizeOf(area, dst)) return copyPlanarImageRect(&dst, nullptr, &resize.src, &area);

  RETURN_IF_FAILED(mapCorners(resize, {static_cast<float>(area.left), static_cast<float>(area.top),
                                       static_cast<float>(area.right), static_cast<float>(area.bottom)}));
  runBands({0, dst.height}, [&](RowRange band) { scaleThreadMain(resize, band); });
  return Status::kOk;
}

}  // namespace zelvorin::align
