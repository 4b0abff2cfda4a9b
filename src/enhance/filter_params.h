#pragma once

#include <cstdint>

#include "runtime/status.h"

namespace zelvorin::enhance {

// The settings of the detail enhancement, of which only the low 32 bits count. Sharpening reads none of them.
struct FilterParams {
  int64_t gain = 36;       // in 1/64: how much of a difference from its surroundings is added to a pixel
  int64_t secondGain = 6;  // the same in textured areas, for enhanceLumaDetailBoxStats
  int64_t cap = 20;        // about the most that is added, in grey levels
};

inline Status getFilterDefaults(FilterParams* params) {
  if (params == nullptr) return Status::kBadArgument;
  *params = {};
  return Status::kOk;
}

}  // namespace zelvorin::enhance
