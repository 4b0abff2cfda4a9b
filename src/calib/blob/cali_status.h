#pragma once

#include <cstdint>

#include "runtime/status.h"

namespace zelvorin::calib {

// The result of everything that reads or writes calibration data. The values cross the exported interface.
enum class NODISCARD CaliStatus : int32_t {
  kOk = 0,
  kNothingUsable = 1,
  kRejected = 2,     // a bad argument, or data that fails a check
  kWrongLength = 3,  // of a blob of kModuleBlobType
  kOutOfMemory = 4,
  kContainerFull = 9,
  kNoSuchEntry = 0x8000,
  kEntryTooLong = 0x8001,  // for the caller's buffer
};

}  // namespace zelvorin::calib
