/*
 * Hands out aligned blocks and arena memory on top of allocateBlock and freeBlock. An arena is a
 * single block with its FaceArena in front; requests advance `used`, and those that do not fit
 * become aligned blocks chained through `lastOverflow`. Pointers from an arena end with
 * freeFaceArena, which releases the chain and then the arena.
 */
#include "face/memory/face_arena.h"

#include "runtime/numeric.h"

namespace zelvorin::face {
namespace {

// Room in front of an aligned block for the rounding and for the address that the manager gave.
constexpr uint32_t kLeadBytes = 48;
constexpr uint32_t kLargeBlockBytes = 4096;

uintptr_t misalignment(const void* address) { return reinterpret_cast<uintptr_t>(address) % kBlockAlignment; }

// Each overflow block starts with the address of the one before it.
void* allocateOverflow(uint32_t size, FaceArena& arena) {
  // Tested before the addition, which could wrap: 0xFFFFFFF0 + 32 would ask for 16 bytes.
  if (size > kMaxAlignedBytes) return nullptr;
  auto* block = static_cast<uint8_t*>(alignedAlloc32(size + kBlockAlignment, arena.mem));
  if (block == nullptr) return nullptr;
  storeUnaligned(block, std::exchange(arena.lastOverflow, block));
  return block + kBlockAlignment;
}

}  // namespace

void* alignedAlloc32(uint32_t size, MemHandle mem) {
  if (size > kMaxAlignedBytes) return nullptr;
  const uint32_t slack = kLeadBytes + (size >= kLargeBlockBytes ? kBlockAlignment : 0);
  auto* raw = static_cast<uint8_t*>(allocateBlock(mem, size + slack));
  if (raw == nullptr) return nullptr;
  // Moves back by at most 31 from raw + 48, leaving at least 17 bytes in front for the address
  // stored below. A raw address 8 past a multiple of 32 gives raw + 24.
  uint8_t* aligned = raw + kLeadBytes - misalignment(raw + kLeadBytes);
  storeUnaligned<void*>(aligned - sizeof(void*), raw);
  return aligned;
}

void alignedFree32(void** holder, MemHandle mem) {
  if (holder == nullptr || *holder == nullptr || misalignment(*holder) != 0) return;
  const auto* aligned = static_cast<uint8_t*>(std::exchange(*holder, nullptr));
  freeBlock(mem, loadUnaligned<void*>(aligned - sizeof(void*)));
}

FaceArena* createFaceArena(int32_t capacity, MemHandle mem) {
  if (capacity <= 0) return nullptr;
  auto* block = static_cast<uint8_t*>(allocateBlock(mem, int64_t{capacity} + int64_t{sizeof(FaceArena)}));
  if (block == nullptr) return nullptr;
  return new (block) FaceArena{.data = block + sizeof(FaceArena), .mem = mem, .capacity = capacity};
}

void* faceArenaAlloc(uint32_t size, FaceArena& arena) {
  // Rounded in 64 bits, so a size near 2^32 cannot wrap to a small one. An overflow leaves `used`
  // alone, and later, smaller requests can still fit.
  const int64_t rounded = alignUp<int64_t>(size, 4);
  if (arena.capacity - arena.used < rounded) return allocateOverflow(size, arena);
  return arena.data + std::exchange(arena.used, arena.used + static_cast<int32_t>(rounded));
}

void freeFaceArena(FaceArena** holder) {
  if (holder == nullptr || *holder == nullptr) return;
  FaceArena* arena = std::exchange(*holder, nullptr);
  while (void* block = arena->lastOverflow) {
    // The link lies inside the block, so it must be read before the block is freed.
    arena->lastOverflow = loadUnaligned<void*>(block);
    alignedFree32(&block, arena->mem);
  }
  freeBlock(arena->mem, arena);
}

}  // namespace zelvorin::face
