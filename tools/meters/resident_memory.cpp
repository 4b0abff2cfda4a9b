/*
 * Reads the process's own memory figures: construction resets the system's peak and then notes the
 * current resident size, and the peak read later is given relative to that.
 */
#include "tools/meters/resident_memory.h"

#include <malloc.h>

#include <fstream>
#include <stdexcept>

namespace zelvorin::meters {
namespace {

// The file counts in units of 1024 bytes and the result in millions of bytes: 1000 gives 1.024.
double statusMegabytes(const char* key) { return std::stod(procValue("/proc/self/status", key)) * 1024 / 1e6; }

}  // namespace

std::string procValue(const char* path, const std::string& key) {
  std::ifstream file(path);
  for (std::string line; std::getline(file, line);) {
    if (line.starts_with(key)) return line.substr(line.find_first_not_of(" \t:", key.size()));
  }
  return {};
}

MemoryMeter::MemoryMeter() {
  // Otherwise what is measured could live unseen in pages that the heap has kept.
  malloc_trim(0);
  constexpr int kResetPeak = 5;
  if (!(std::ofstream("/proc/self/clear_refs") << kResetPeak << std::flush)) {
    throw std::runtime_error("cannot reset the peak of resident memory");
  }
  startMegabytes_ = statusMegabytes("VmRSS");
}

double MemoryMeter::peakMegabytes() const { return statusMegabytes("VmHWM") - startMegabytes_; }

}  // namespace zelvorin::meters
