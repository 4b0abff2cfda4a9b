// What the fuzzers change around the library to get more runs a second. Most of a short run would otherwise go into
// touching fresh pages.
#include <sanitizer/asan_interface.h>

#include <array>
#include <mutex>

extern "C" {

const char* __asan_default_options() {
  return "quarantine_size_mb=8:allocator_release_to_os_interval_ms=-1:clear_shadow_mmap_threshold=1000000000";
}

const char* __ubsan_default_options() { return "print_stacktrace=1"; }

// The linker sends the library's calls here. MVN_ZLVRN_Process pins itself to four processors, where all fuzzers would
// then crowd.
int __wrap_sched_setaffinity() { return 0; }

void* __real_MMemAlloc(void* manager, size_t size);
void __real_MMemFree(void* manager, void* block);
}

namespace {

// The sanitizer maps every large block afresh. These are kept instead, off limits while they are not in use.
struct KeptBlock {
  void* bytes = nullptr;
  size_t size = 0;
  bool inUse = false;
};

constexpr size_t kLeastKeptBytes = 16 << 20;
constexpr size_t kMostKeptBytes = 33 << 20;

std::mutex keptMutex;
std::array<KeptBlock, 4> keptBlocks;

}  // namespace

extern "C" void* __wrap_MMemAlloc(void* manager, size_t size) {
  if (manager == nullptr && size >= kLeastKeptBytes && size <= kMostKeptBytes) {
    const std::lock_guard lock(keptMutex);
    for (KeptBlock& kept : keptBlocks) {
      if (kept.bytes == nullptr) kept = {__real_MMemAlloc(nullptr, size), size};
      if (kept.inUse || kept.size != size) continue;
      kept.inUse = true;
      ASAN_UNPOISON_MEMORY_REGION(kept.bytes, size);
      return kept.bytes;
    }
  }
  return __real_MMemAlloc(manager, size);
}

extern "C" void __wrap_MMemFree(void* manager, void* block) {
  if (manager == nullptr && block != nullptr) {
    const std::lock_guard lock(keptMutex);
    for (KeptBlock& kept : keptBlocks) {
      if (kept.bytes != block) continue;
      kept.inUse = false;
      ASAN_POISON_MEMORY_REGION(block, kept.size);
      return;
    }
  }
  __real_MMemFree(manager, block);
}
