/*
 * Converts the elements of a matrix to another depth, scaling and shifting them if asked.
 * convertTo picks a kernel by source depth, target depth and whether scaling is needed, then calls
 * it through a pointer. The kernels share one signature, so the plain ones take alpha and beta but
 * ignore them.
 */
#include "qel/pixel/convert.h"

#include "qel/pixel/elementwise.h"

namespace zelvorin::qel {
namespace {

using ConvertKernel = void (*)(const Mat& src, Mat& dst, double alpha, double beta);

template <typename To, typename From>
To convertValue(From value) {
  // This branch yields a float whatever To is. convertKernel pairs double arithmetic with float
  // targets only, so the two must stay in step.
  if constexpr (std::is_same_v<From, double>) {
    return saturateToFloat(value);
  } else {
    return toElement<To>(static_cast<float>(value));
  }
}

template <typename From, typename To>
void convertPlain(const Mat& src, Mat& dst, double /*alpha*/, double /*beta*/) {
  transformElements<From, To>(src, dst, [](From value) { return convertValue<To>(value); });
}

template <typename From, typename To>
void convertScaled(const Mat& src, Mat& dst, double alpha, double beta) {
  // Float arithmetic serves the sources that a float holds exactly.
  using Work = std::conditional_t<std::is_same_v<From, int32_t> || std::is_same_v<From, double>, double, float>;
  // Narrowing alpha and beta once, before the loop, keeps double arithmetic out of the float
  // kernels.
  const auto narrow = [](double value) -> Work { return std::is_same_v<Work, float> ? saturateToFloat(value) : value; };
  transformElements<From, To>(src, dst, [scale = narrow(alpha), shift = narrow(beta)](From value) {
    return convertValue<To>(static_cast<Work>(value) * scale + shift);
  });
}

template <typename From>
ConvertKernel kernelToFloat(bool scaled) {
  return scaled ? convertScaled<From, float> : convertPlain<From, float>;
}

// Null for a conversion that is not served.
ConvertKernel convertKernel(int from, int to, bool scaled) {
  if (to == k8U && from == k32F && !scaled) return convertPlain<float, uint8_t>;
  if (to == k8U && from == k16S && scaled) return convertScaled<int16_t, uint8_t>;
  if (to != k32F) return nullptr;
  switch (from) {
    case k8U: return kernelToFloat<uint8_t>(scaled);
    case k8S: return kernelToFloat<int8_t>(scaled);
    case k16U: return kernelToFloat<uint16_t>(scaled);
    case k16S: return kernelToFloat<int16_t>(scaled);
    case k32S: return kernelToFloat<int32_t>(scaled);
    // Unscaled float to float never gets here, because convertTo has already served it with
    // copyTo.
    case k32F: return convertScaled<float, float>;
    case k64F: return kernelToFloat<double>(scaled);
    default: return nullptr;
  }
}

}  // namespace

void convertTo(const Mat& src, Mat& dst, int rtype, double alpha, double beta) {
  constexpr double kEpsilon = std::numeric_limits<double>::epsilon();
  // The low three bits give the depth. Channels in rtype are ignored, since dst takes the channel
  // count of src.
  const int depth = rtype & 7;
  // Differences below about 2.2e-16 count as no scaling, so a beta of 1e-17 is dropped.
  const bool scaled = !(std::abs(alpha - 1) < kEpsilon && std::abs(beta) < kEpsilon);
  if (depth == src.depth() && !scaled) return src.copyTo(dst);

  // The kernel must read from the returned matrix and not from src, because dst may be src and
  // change its type here.
  const Mat source = createApartFrom(src, dst, src.size(), makeType(depth, src.channels()));
  const ConvertKernel func = convertKernel(source.depth(), depth, scaled);
  // For example, k8U to k8U with alpha 2 has no kernel and stops here.
  QEL_ASSERT(func != 0);
  func(source, dst, alpha, beta);
}

}  // namespace zelvorin::qel
