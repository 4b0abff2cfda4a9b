// Converters from the byte layouts in which camera modules arrive from the factory to calibration containers.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "calib/blob/container.h"

namespace zelvorin::calib {

enum class ModuleLayout : int32_t {
  // These become one record.
  kEulerDoubles = 0,        // 512 bytes
  kVectorDoubles = 1,       // 528 bytes
  kQuarterTurnDoubles = 2,  // 512 bytes, calibrated with the image axes turned
  kMetricDoubles = 3,       // 512 bytes, with lengths on the sensor in place of pixels
  kFloatsByLength = 4,      // 1675, 2450, 3102, 3690, 3946, 4257 or 7988 bytes
  // These become module records.
  kThreeModuleBlocks = 5,  // 2300 bytes
  kOneModuleBlock = 6,     // 512 bytes
  // These become a bundle.
  kFloatsAsBundle = 100,  // 3102 bytes. The narrower camera gets the id 0, which the bundle's readers refuse.
  kCompactBundle = 101,   // 760 bytes
};

constexpr int kCompactBundleBytes = 760;

// Writes all 2048 bytes of `container`, or none. A source of the wrong length is kNothingUsable for the three blocks
// and the two bundles, and otherwise kRejected like every other fault.
CaliStatus convertVendorCali(ModuleLayout layout, ByteSpan source, std::span<uint8_t> container);
CaliStatus convertVendorCaliByLength(ByteSpan source, CaliContainer& container);

using ModuleRecord = std::array<double, 64>;

// `block` starts with 57 floats or more. The last nine doubles of `record` are left alone. The optional `ids` receive
// the floats 15, 16 and 3.
void moduleBlockToRecord(ByteSpan block, ModuleRecord& record, std::array<uint32_t, 3>* ids = nullptr);

}  // namespace zelvorin::calib
