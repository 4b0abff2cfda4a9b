#pragma once

#include <cstdint>

// For status enumerations, which clang-format 14 scrambles when the attribute is spelled out.
#define NODISCARD [[nodiscard]]

// The runtime is the vocabulary of every layer above it, so its namespace is inline: `Status`, `Plane` and
// `PlanarImage` need no prefix anywhere in the library.
namespace zelvorin::inline runtime {

// The result of the pipeline's operations. The values cross the exported interface.
enum class NODISCARD Status : int32_t {
  kOk = 0,
  kFailed = 1,  // nothing to do, or a failure that has no code of its own
  kBadArgument = 2,
  kUnsupported = 3,  // an unsupported format, or input too degenerate to work on
  kOutOfMemory = 4,
  kBadState = 5,
  kThreadFailed = 8193,
};

// True unless `status` is the zero of its enumeration, which means success in every status type of the library.
template <typename AnyStatus>
constexpr bool failed(AnyStatus status) {
  return status != AnyStatus{};
}

}  // namespace zelvorin::inline runtime

#define RETURN_IF_FAILED(expression)                                                       \
  do {                                                                                     \
    if (const auto outcome_ = (expression); ::zelvorin::failed(outcome_)) return outcome_; \
  } while (false)
