#include "qel/parallel.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "qel/thread_pool.h"
#include "runtime/bands.h"
#include "runtime/numeric.h"
#include "runtime/thread_cache.h"

namespace zelvorin::qel {
namespace {

constexpr int kMaxPoolThreads = 4;

int initThreadPoolConfig() { return std::min(getCpuCount(), kMaxPoolThreads); }

const int kPoolSize = initThreadPoolConfig();  // fixed when the library is loaded

constinit std::atomic<bool> insideParallel = false;

// "4-7" is four processors; anything else is one.
int64_t countItem(const char* item) {
  char* rest = nullptr;
  const int64_t first = saturate<int32_t>(std::strtol(item, &rest, 10));
  return *rest == '-' ? saturate<int32_t>(std::strtol(rest + 1, nullptr, 10)) - first + 1 : 1;
}

}  // namespace

void parallel_for(int start, int end, ParallelBody body) {
  const int64_t count = int64_t{end} - start;
  if (ThreadCache::current() != nullptr && std::in_range<int>(count)) {
    return runJobs(
        static_cast<int>(count), [&](int offset) { body(start + offset); }, kPoolSize);
  }
  if (count >= 2 && !insideParallel.exchange(true)) {
    // The reference keeps the pool alive should another thread release it meanwhile.
    ThreadPool::instance()->run(start, end, body);
    insideParallel = false;
    return;
  }
  for (int index = start; index < end; ++index) body(index);
}

void forRowStripes(Size size, StripeBody body) {
  constexpr double kPixelsPerStripe = 65536;
  const int worthwhile = std::min(roundTo(static_cast<double>(size.area()) / kPixelsPerStripe), size.height);
  const int stripes = worthwhile >= 2 ? std::min(worthwhile, getNumThreads()) : 1;
  parallelStripes({0, size.height}, stripes, body);
}

int getNumThreads() { return insideParallel ? 1 : kPoolSize; }

int getPoolThreadCount() { return kPoolSize; }

void releaseThreadPool() { ThreadPool::releaseInstance(); }

int getCpuCount() {
  static const int count = countListedCpus("/sys/devices/system/cpu/possible");
  return count;
}

int countListedCpus(const char* path) {
  std::FILE* file = std::fopen(path, "r");
  if (file == nullptr) return 1;
  char line[2000];
  const bool read = std::fgets(line, sizeof(line), file) != nullptr;
  std::fclose(file);
  if (!read) return 1;

  int64_t count = countItem(line);
  for (const char* comma = std::strchr(line, ','); comma != nullptr; comma = std::strchr(comma + 1, ',')) {
    count += countItem(comma + 1);
  }
  return std::max(saturate<int>(count), 1);
}

}  // namespace zelvorin::qel
