/*
 * Builds an image by looking up, for each destination pixel, a source position in a map. remap
 * checks the map types, picks one kernel by interpolation and depth, and hands out the
 * destination's rows in stripes. A stripe samples straight from maps that are already in the
 * fixed-point form the kernels read; otherwise it goes block by block, passing each piece through
 * convertMaps first. convertMaps is also a public conversion in its own right, with one loop for
 * each direction. The stripes share one RemapJob, which they only read.
 */
#include "qel/geometry/remap.h"

#include "qel/geometry/remap_kernels.h"
#include "qel/kernel_support.h"
#include "runtime/wide_vectors.h"

// The logged conditions spell each map type out as depth | (channels - 1) << 3.
#define TEXT_16UC1 "((2) | ((1 - 1) << 3))"
#define TEXT_16SC1 "((3) | ((1 - 1) << 3))"
#define TEXT_16SC2 "((3) | ((2 - 1) << 3))"
#define TEXT_32FC1 "((5) | ((1 - 1) << 3))"
#define TEXT_32FC2 "((5) | ((2 - 1) << 3))"

namespace zelvorin::qel {
namespace {

// These texts repeat the conditions tested in remap and convertMaps by hand. Nothing ties them
// together, so a change to a condition needs the same change here.
constexpr char kRemapTypesText[] =
    "(m1type == " TEXT_16SC2 " && (m2type == " TEXT_16UC1
    " || interpolation == INTER_LINEAR)) || "
    "(m1type == " TEXT_32FC1 " && (m2type == " TEXT_32FC1 ")) || (m1type == " TEXT_32FC2 ")";
constexpr char kConvertInputTypesText[] =
    "(m1type == " TEXT_16SC2 " && (nninterpolate || m2type == " TEXT_16UC1 " || m2type == " TEXT_16SC1
    ")) || "
    "(m2type == " TEXT_16SC2 " && (nninterpolate || m1type == " TEXT_16UC1 " || m1type == " TEXT_16SC1
    ")) || "
    "(m1type == " TEXT_32FC1 " && m2type == " TEXT_32FC1 ") || (m1type == " TEXT_32FC2 " && !m2->data)";
constexpr char kConvertOutputTypeText[] =
    "dstm1type == " TEXT_16SC2 " || dstm1type == " TEXT_32FC1 " || dstm1type == " TEXT_32FC2;

bool holdsFractions(const Mat& map) { return map.type() == k16U || map.type() == k16S; }

// NaN lies as far outside as can be.
int roundPosition(float position) { return std::isnan(position) ? INT32_MIN : roundTo(position); }

// Calls body(y, xs, ys, stride) with the coordinates of each row of a float map in either form.
template <typename MapRef, typename Body>
void forEachFloatRow(MapRef& first, MapRef& second, const Body& body) {
  // `second` is not touched for an interleaved map, so it may be empty then. The stride is passed
  // as a type, which gives the body a compile-time constant for each layout.
  for (int y = 0; y < first.rows; ++y) {
    auto* xs = first.template ptr<float>(y);
    if (first.type() == k32FC2) {
      body(y, xs, xs + 1, std::integral_constant<int, 2>());
    } else {
      body(y, xs, second.template ptr<float>(y), std::integral_constant<int, 1>());
    }
  }
}

void floatToWholePixels(const Mat& first, const Mat& second, Mat& xy) {
  forEachFloatRow(first, second, [&](int y, const float* xs, const float* ys, auto stride) {
    int16_t* out = xy.ptr<int16_t>(y);
    for (int i = 0; i < xy.cols; ++i) {
      // Positions beyond 16 bits stick at the limits: 40000 becomes 32767, and NaN becomes -32768
      // by way of INT32_MIN.
      out[2 * i] = saturate<int16_t>(roundPosition(xs[i * stride]));
      out[2 * i + 1] = saturate<int16_t>(roundPosition(ys[i * stride]));
    }
  });
}

void floatToFixedPoint(const Mat& first, const Mat& second, Mat& xy, Mat& fxy) {
  constexpr int kMask = kFractionSteps - 1;
  forEachFloatRow(first, second, [&](int y, const float* xs, const float* ys, auto stride) {
    int16_t* whole = xy.ptr<int16_t>(y);
    uint16_t* fractions = fxy.ptr<uint16_t>(y);
    for (int i = 0, width = xy.cols; i < width; ++i) {
      // Rounds to 1/32 pixel before splitting, so a fraction that rounds up carries into the whole
      // part. 2.75 gives 88, which is whole 2 and fraction 24.
      const int fixedX = roundPosition(xs[i * stride] * kFractionSteps);
      const int fixedY = roundPosition(ys[i * stride] * kFractionSteps);
      // The arithmetic shift floors and the mask matches it below zero: -0.25 gives -8, stored as
      // whole -1 and fraction 24, or -1 + 24/32.
      whole[2 * i] = saturate<int16_t>(fixedX >> kFractionBits);
      whole[2 * i + 1] = saturate<int16_t>(fixedY >> kFractionBits);
      fractions[i] = static_cast<uint16_t>((fixedY & kMask) << kFractionBits | (fixedX & kMask));
    }
  });
}

// An empty `fxy` means whole pixels.
void fixedPointToFloat(const Mat& xy, const Mat& fxy, Mat& first, Mat& second) {
  // The modulo strips the y bits from a packed entry. For 536, x takes 536 % 32 = 24, or 0.75, and
  // y takes 536 >> 5 = 16, or 0.5.
  const auto coordinate = [](int whole, int steps) {
    return static_cast<float>(whole) + static_cast<float>(steps % kFractionSteps) / kFractionSteps;
  };
  forEachFloatRow(first, second, [&](int y, float* xs, float* ys, auto stride) {
    const int16_t* whole = xy.ptr<int16_t>(y);
    for (int i = 0; i < xy.cols; ++i) {
      const int fraction = fxy.empty() ? 0 : fxy.ptr<uint16_t>(y)[i];
      const float sourceY = coordinate(whole[2 * i + 1], fraction >> kFractionBits);
      xs[i * stride] = coordinate(whole[2 * i], fraction);
      ys[i * stride] = sourceY;
    }
  });
}

void copyMaps(const Mat& positions, const Mat& companion, Mat& dstmap1, Mat& dstmap2) {
  positions.copyTo(dstmap1);
  if (!companion.empty() && !dstmap2.empty() && companion.type() == dstmap2.type()) {
    companion.copyTo(dstmap2);
  } else {
    dstmap2.fillBytes(0);
  }
}

// One call of remap. Exactly one of the two kernels is set.
struct RemapJob {
  Mat src;
  Mat dst;
  Mat map1;
  Mat map2;
  NearestKernel nnfunc;
  BilinearKernel ifunc;
  BorderType borderType;
  Scalar borderValue;

  // The kernels read k16SC2 positions, and the bilinear one also needs k16U fractions. Maps in
  // another form must go through convertMaps before sample is called.
  bool mapsAreReady() const { return map1.type() == k16SC2 && (nnfunc || map2.type() == k16U); }

  void sample(const Rect& block, const Mat& xy, const Mat& fxy) const {
    // A view into dst, so what the kernel writes lands in the destination itself. `xy` and `fxy`
    // are indexed from the block's corner, not the image's.
    Mat out(dst, block);
    if (nnfunc) {
      nnfunc(src, out, xy, borderType, borderValue);
    } else {
      ifunc(src, out, xy, fxy, borderType, borderValue);
    }
  }
};

Mat blockOf(const Mat& map, const Rect& block) { return map.empty() ? Mat() : Mat(map, block); }

// Small enough for a block's converted maps to stay in the cache while it is sampled.
Size blockSizeFor(Size image) {
  constexpr int kMaxPixels = 16384;
  constexpr int kMaxRows = 128;
  const int rows = std::min(kMaxRows, image.height);
  // Low images get wider blocks: a height of 20 allows 16384 / 20 = 819 columns, while 128 rows or
  // more allow 128. The height must not be zero; remap ensures this by refusing an empty map1.
  return {std::min(kMaxPixels / rows, image.width), rows};
}

void remapBlockBody(const RemapJob& job, Range rows) {
  if (job.mapsAreReady()) {
    const Rect stripe{0, rows.start, job.dst.cols, rows.size()};
    return job.sample(stripe, Mat(job.map1, stripe), blockOf(job.map2, stripe));
  }

  const bool nearest = job.nnfunc != nullptr;
  // remap accepts an interleaved map1 whatever map2 holds, but convertMaps expects no second map
  // beside it. Nearest sampling therefore leaves map2 out.
  const bool ignoreMap2 = nearest && job.map1.type() == k32FC2;
  const Size full = blockSizeFor(job.dst.size());
  Mat xy;
  Mat fxy;
  for (int y = rows.start; y < rows.end; y += full.height) {
    for (int x = 0; x < job.dst.cols; x += full.width) {
      // Blocks at the right and bottom are cut to what is left: a width of 300 with full blocks of
      // 128 gives 128, 128 and 44.
      const Rect block{x, y, std::min(full.width, job.dst.cols - x), std::min(full.height, rows.end - y)};
      convertMaps(Mat(job.map1, block), ignoreMap2 ? Mat() : blockOf(job.map2, block), xy, fxy, k16SC2, nearest);
      job.sample(block, xy, fxy);
    }
  }
}

}  // namespace

void convertMaps(const Mat& map1, const Mat& map2, Mat& dstmap1, Mat& dstmap2, int dstm1type, bool nninterpolate) {
  const auto isFixedPoint = [&](const Mat& whole, const Mat& fractions) {
    return whole.type() == k16SC2 && (nninterpolate || holdsFractions(fractions));
  };
  if (!(isFixedPoint(map1, map2) || isFixedPoint(map2, map1) || (map1.type() == k32F && map2.type() == k32F) ||
        (map1.type() == k32FC2 && !map2.data))) {
    failAssertion(kConvertInputTypesText, QEL_HERE);
  }
  // The companion holds the fractions, or the y of a float pair. These copies outlive outputs that are also inputs.
  const bool swapped = isFixedPoint(map2, map1);
  const Mat positions = swapped ? map2 : map1;
  const Mat companion = swapped ? map1 : map2;
  const int from = positions.type();
  // Only a separate x map cannot do without its companion, which holds y. An interleaved map has
  // none, and fixed point may lack one under nninterpolate.
  QEL_ASSERT(companion.sameSize(positions) || (companion.empty() && from != k32F));

  if (dstm1type <= 0) dstm1type = from == k16SC2 ? k32FC2 : k16SC2;
  if (dstm1type != k16SC2 && dstm1type != k32F && dstm1type != k32FC2) failAssertion(kConvertOutputTypeText, QEL_HERE);

  Mat spare;
  // Lets the code below write a second map without asking each time whether the caller wants it.
  Mat& second = dstmap2.isUnwanted() ? spare : dstmap2;
  dstmap1.create(positions.size(), dstm1type);
  // These two forms are complete in one map, so a second map left from earlier use is dropped.
  if (dstm1type == k32FC2 || (dstm1type == k16SC2 && nninterpolate)) {
    second.release();
  } else {
    second.create(positions.size(), dstm1type == k16SC2 ? k16U : k32F);
  }

  if (from == dstm1type) {
    copyMaps(positions, companion, dstmap1, second);
  } else if (from == k16SC2) {
    // An empty Mat tells fixedPointToFloat to take the fractions as zero. A companion of any other
    // type must not get there, since its elements would be read as uint16_t.
    const bool dropFractions = !holdsFractions(companion) || (nninterpolate && dstm1type == k32FC2);
    fixedPointToFloat(positions, dropFractions ? Mat() : companion, dstmap1, second);
  } else if (dstm1type != k16SC2) {
    QEL_ERROR(kNotImplemented, "%s", "");  // from one float form to the other
  } else if (nninterpolate) {
    floatToWholePixels(positions, companion, dstmap1);
  } else {
    withWideVectors([&] { floatToFixedPoint(positions, companion, dstmap1, second); });
  }
}

void remap(const Mat& src, Mat& dst, const Mat& map1, const Mat& map2, Interpolation interpolation,
           BorderType borderType, const Scalar& borderValue) {
  QEL_ASSERT(!map1.empty() && (map2.empty() || map2.size() == map1.size()));
  if (!((map1.type() == k16SC2 && (map2.type() == k16U || interpolation == INTER_LINEAR)) ||
        (map1.type() == k32F && map2.type() == k32F) || map1.type() == k32FC2)) {
    failAssertion(kRemapTypesText, QEL_HERE);
  }

  RemapJob job{{}, {}, map1, map2, nullptr, nullptr, borderType, borderValue};
  // Kernels read the source at arbitrary positions while they write dst, so the two must not share
  // pixels. From here on the job's `src` is the one to read, not the parameter.
  job.src = createApartFrom(src, dst, map1.size(), src.type());
  job.dst = dst;
  if (interpolation == INTER_NEAREST) {
    const NearestKernel nnfunc = job.nnfunc = nearestKernel(dst.depth());
    QEL_ASSERT(nnfunc != 0);
  } else if (interpolation == INTER_LINEAR) {
    const BilinearKernel ifunc = job.ifunc = bilinearKernel(dst.depth());
    QEL_ASSERT(ifunc != 0);
    // The bilinear kernel reads a fraction for each pixel. A zero map stands in for the missing
    // one and also makes mapsAreReady true, so nothing is converted.
    if (job.map1.type() == k16SC2 && job.map2.empty()) {
      job.map2 = Mat(dst.size(), k16U);
      job.map2.fillBytes(0);
    }
  } else {
    QEL_ERROR(kBadArgument, "Unknown interpolation method");
  }
  // Each stripe writes only its own rows of dst.
  forRowStripes(dst.size(), [&](Range rows) { remapBlockBody(job, rows); });
}

}  // namespace zelvorin::qel
