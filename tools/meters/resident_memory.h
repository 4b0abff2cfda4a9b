// What the process holds, as the system counts it.
#pragma once

#include <string>

namespace zelvorin::meters {

// The value of the first "key: value" line of a file in /proc; empty when there is none.
std::string procValue(const char* path, const std::string& key);

// How far the process's resident memory has risen, at most, since the meter was made. Only one meter at a time can be
// right, since making one resets the system's count of the peak.
class MemoryMeter {
 public:
  MemoryMeter();
  double peakMegabytes() const;

 private:
  double startMegabytes_;
};

}  // namespace zelvorin::meters
