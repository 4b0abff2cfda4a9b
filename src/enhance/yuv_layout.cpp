#include "enhance/yuv_layout.h"

#include <utility>

#include "runtime/numeric.h"

namespace zelvorin::enhance {
namespace {

Plane<uint8_t> bytesOf(const PlanarImage& image, int plane) {
  const FormatLayout layout = filterLayoutOf(image.format);
  if (plane >= layout.planes) return {};
  return {image.plane[plane], saturate<int>(layout.bytesOf(plane, image.width)), layout.rowsOf(plane, image.height),
          image.pitch[plane]};
}

// The U and V samples of one row of an image whose chroma has full height.
struct ChromaRow {
  const uint8_t* u;
  const uint8_t* v;
  ptrdiff_t step;
};

ChromaRow chromaRowOf(const PlanarImage& image, int y) {
  const uint8_t* first = bytesOf(image, 1).row(y);
  return image.format == kFormatI422 ? ChromaRow{first, bytesOf(image, 2).row(y), 1} : ChromaRow{first, first + 1, 2};
}

void convertToNv12(const PlanarImage& src, const PlanarImage& dst) {
  copyPlane(src.luma(), dst.luma());
  for (int y = 0; y < src.height / 2; ++y) {
    const ChromaRow from = chromaRowOf(src, 2 * y);
    uint8_t* to = dst.chroma().row(y);
    for (int pair = 0; pair < src.width / 2; ++pair) {
      *to++ = from.u[pair * from.step];
      *to++ = from.v[pair * from.step];
    }
  }
}

void convertToYuyv(const PlanarImage& src, const PlanarImage& dst) {
  for (int y = 0; y < src.height; ++y) {
    const uint8_t* luma = src.luma().row(y);
    const ChromaRow chroma = chromaRowOf(src, y);
    uint8_t* to = bytesOf(dst, 0).row(y);
    for (int pair = 0; pair < src.width / 2; ++pair) {
      *to++ = *luma++;
      *to++ = chroma.u[pair * chroma.step];
      *to++ = *luma++;
      *to++ = chroma.v[pair * chroma.step];
    }
  }
}

void copyAllPlanes(const PlanarImage& src, const PlanarImage& dst) {
  copyPlane(bytesOf(src, 0), bytesOf(dst, 0));
  copyChroma(src, dst);
}

bool isNv16OrNv61(uint32_t format) { return format == ZQ_COLOR_FMT_NV16 || format == kFormatNv61; }

}  // namespace

FormatLayout filterLayoutOf(uint32_t format) {
  switch (format) {
    case ZQ_COLOR_FMT_GRAY:
    case ZQ_COLOR_FMT_YUYV:
    case kFormatUyvy:
    case ZQ_COLOR_FMT_I420:
    case kFormatI422:
    case ZQ_COLOR_FMT_NV12:
    case ZQ_COLOR_FMT_NV21:
    case ZQ_COLOR_FMT_NV16: return layoutOf(format);
    case kFormatNv61: return layoutOf(ZQ_COLOR_FMT_NV16);
    default: return {};
  }
}

Status initPlanarImage(MemHandle mem, int width, int height, uint32_t format, PlanarImage* image) {
  if (image == nullptr || width < 1 || height < 1) return Status::kBadArgument;
  const int planes = filterLayoutOf(format).planes;
  if (planes == 0) return Status::kUnsupported;

  image->plane[0] = nullptr;
  PlanarImage shape;
  std::array<int, 3> rows;
  RETURN_IF_FAILED(
      planeLayout(&shape, width & ~1, height & ~1, format == kFormatNv61 ? ZQ_COLOR_FMT_NV16 : format, rows));
  const auto planeSize = [&](int i) { return int64_t{rows[i]} * shape.pitch[i]; };
  auto* next = static_cast<uint8_t*>(allocateBlock(mem, planeSize(0) + planeSize(1) + planeSize(2)));
  if (next == nullptr) return Status::kOutOfMemory;

  // A gray image has its other planes cleared; any other keeps what the record held there.
  for (int i = 0; i < (format == ZQ_COLOR_FMT_GRAY ? 3 : planes); ++i) {
    image->plane[i] = i < planes ? next : nullptr;
    image->pitch[i] = shape.pitch[i];
    next += planeSize(i);
  }
  image->format = format;
  image->width = shape.width;
  image->height = shape.height;
  return Status::kOk;
}

void releasePlanarImage(MemHandle mem, PlanarImage* image) {
  if (image != nullptr) freeBlock(mem, std::exchange(image->plane[0], nullptr));
}

void copyChroma(const PlanarImage& src, const PlanarImage& dst) {
  for (const int plane : {1, 2}) {
    const Plane<uint8_t> from = bytesOf(src, plane);
    const Plane<uint8_t> to = bytesOf(dst, plane);
    if (from.bounds() == to.bounds()) copyPlane(from, to);
  }
}

void swapUvBytes(const PlanarImage* image) {
  if (image == nullptr || filterLayoutOf(image->format).planes != 2) return;
  const Plane<uint8_t> chroma = bytesOf(*image, 1);
  for (int y = 0; y < chroma.height; ++y) {
    uint8_t* row = chroma.row(y);
    for (int x = 0; x + 1 < chroma.width; x += 2) std::swap(row[x], row[x + 1]);
  }
}

Status convertYuvLayout(const PlanarImage* dst, const PlanarImage* src) {
  if (dst == nullptr || src == nullptr || !sameSize(*dst, *src)) return Status::kBadArgument;
  const uint32_t from = src->format;
  const uint32_t to = dst->format;
  const bool fromFullHeightChroma = from == kFormatI422 || from == ZQ_COLOR_FMT_NV16;

  if (from == to) {
    if (filterLayoutOf(from).planes == 0 || from == ZQ_COLOR_FMT_GRAY) return Status::kUnsupported;
    copyAllPlanes(*src, *dst);
  } else if ((isNv12OrNv21(from) && isNv12OrNv21(to)) || (isNv16OrNv61(from) && isNv16OrNv61(to))) {
    copyAllPlanes(*src, *dst);
    swapUvBytes(dst);
  } else if (fromFullHeightChroma && isNv12OrNv21(to)) {
    convertToNv12(*src, *dst);
    if (to == ZQ_COLOR_FMT_NV21) swapUvBytes(dst);
  } else if (fromFullHeightChroma && to == ZQ_COLOR_FMT_YUYV) {
    convertToYuyv(*src, *dst);
  } else {
    return Status::kBadArgument;
  }
  return Status::kOk;
}

}  // namespace zelvorin::enhance
