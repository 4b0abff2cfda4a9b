// From the bytes that the camera service hands over to the record that the library works with.
#pragma once

#include <cstdint>

#include "calib/blob/cali_block.h"
#include "calib/blob/cali_status.h"

namespace zelvorin::calib {

struct CaliBlob {
  const void* data = nullptr;
  int32_t size = 0;  // bytes
};

constexpr int32_t kMagicContainerType = 1;  // a container whose first entry starts with the magic value
constexpr int32_t kModuleByLengthType = 2;  // one of the seven module layouts that their length tells apart
constexpr int32_t kModuleBlobType = 36;     // the 760-byte module layout, the only one the exported interface takes

// Writes all of `record` but its current sizes. Any other type with bit 5 set is unusable; every remaining type selects
// a float layout or a container by the blob's length.
//
// A failure usually leaves in `record` whatever could be read, zeros at the least. The record stays untouched after a
// null pointer, any failure of kModuleByLengthType, and a wrong length or bad header of kModuleBlobType.
CaliStatus unpackCaliBlob(const CaliBlob* blob, PairCaliRecord* record, int32_t type);

}  // namespace zelvorin::calib
