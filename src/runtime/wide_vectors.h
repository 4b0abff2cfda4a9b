#pragma once

namespace zelvorin::inline runtime {

#if defined(__x86_64__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)

template <typename Kernel>
[[gnu::target("avx2,fma"), gnu::flatten]] void runWithAvx2(const Kernel& kernel) {
  kernel();
}

// Runs a hot loop with the widest vectors of this processor. The kernel, and all it calls that is visible in this
// source file, is compiled a second time for AVX2 and FMA; the results are the same either way. On arm64, whose
// baseline has NEON and FMA, it is a plain call. So it is under the sanitizers, which thereby test the plain twin.
template <typename Kernel>
void withWideVectors(const Kernel& kernel) {
  if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) {
    runWithAvx2(kernel);
  } else {
    kernel();
  }
}

#else

template <typename Kernel>
void withWideVectors(const Kernel& kernel) {
  kernel();
}

#endif

}  // namespace zelvorin::inline runtime
