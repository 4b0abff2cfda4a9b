// Aligned blocks, and the arena that holds all working images of an engine.
#pragma once

#include <cstdint>
#include <memory>

#include "runtime/memory.h"

namespace zelvorin::face {

constexpr uint32_t kBlockAlignment = 32;
constexpr uint32_t kMaxAlignedBytes = 0x40000000;

// Uninitialised memory at a multiple of 32; null above kMaxAlignedBytes or when the manager has no room.
void* alignedAlloc32(uint32_t size, MemHandle mem);

// Frees the held block and clears the holder. A null holder, a null block and a misaligned address are left alone.
void alignedFree32(void** holder, MemHandle mem);
inline void freeAlignedIf(void** holder, MemHandle mem) { alignedFree32(holder, mem); }

// One block handed out front to back. Nothing is given back until the whole arena goes.
struct FaceArena {
  uint8_t* data = nullptr;
  MemHandle mem = kHeap;
  int32_t used = 0;  // bytes, a multiple of 4
  int32_t capacity = 0;
  void* lastOverflow = nullptr;  // the newest of a chain of blocks that did not fit
};

// Null for a capacity below 1 or when memory runs out. The bytes are not cleared.
FaceArena* createFaceArena(int32_t capacity, MemHandle mem);

// Memory at a multiple of 4. What does not fit comes from a separate block, which is freed with the arena.
void* faceArenaAlloc(uint32_t size, FaceArena& arena);

void freeFaceArena(FaceArena** holder);

struct FaceArenaDeleter {
  void operator()(FaceArena* arena) const { freeFaceArena(&arena); }
};
using OwnedArena = std::unique_ptr<FaceArena, FaceArenaDeleter>;

}  // namespace zelvorin::face
