#pragma once

// Put before a loop none of whose iterations reads or writes what another writes. The compiler then vectorises it
// without testing every pair of rows for overlap, which it gives up on in a loop over many rows.
#ifdef __clang__
#pragma clang diagnostic ignored "-Wpass-failed"  // a loop that stays scalar, as under the sanitizers, is no error
#define INDEPENDENT_ITERATIONS _Pragma("clang loop vectorize(assume_safety)")
#else
#define INDEPENDENT_ITERATIONS _Pragma("GCC ivdep")
#endif
