// Zeroed arrays indexed as table[row][column], the rows lying back to back from table[0].
#pragma once

#include <cstdint>

#include "runtime/memory.h"

namespace zelvorin::inline runtime {

// Null when there is no room.
uint8_t** alloc2DBytes(int rows, int cols, MemHandle mem);
int32_t** alloc2DInts(int rows, int cols, MemHandle mem);

// A null table is ignored. The row count is not used.
void free2DBytes(uint8_t** table, int rows, MemHandle mem);
void free2DInts(int32_t** table, int rows, MemHandle mem);

}  // namespace zelvorin::inline runtime
