/*
 * Builds each table from two blocks, one of row pointers and one of elements, and frees both
 * through the table. The typed functions only forward to the templates.
 */
#include "runtime/array2d.h"

namespace zelvorin::inline runtime {
namespace {

template <typename T>
T** alloc2D(int rows, int cols, MemHandle mem) {
  // Even a table without rows has a slot 0, through which the elements are freed.
  auto** table = static_cast<T**>(allocateBlock(mem, std::max(rows, 1), sizeof(T*)));
  if (table == nullptr) return nullptr;
  // Set before the early return, since free2D reads slot 0 even when there are no rows.
  table[0] = nullptr;
  if (rows < 1) return table;

  const int64_t count = int64_t{rows} * cols;
  auto* elements = static_cast<T*>(allocateBlock(mem, count, sizeof(T)));
  if (elements == nullptr) {
    freeBlock(mem, table);
    return nullptr;
  }
  std::fill_n(elements, count, T{});
  // With 5 columns, table[2] is elements + 10.
  for (int y = 0; y < rows; ++y) table[y] = elements + ptrdiff_t{y} * cols;
  return table;
}

template <typename T>
void free2D(T** table, MemHandle mem) {
  if (table == nullptr) return;
  // The elements go first, because their address is stored in the table.
  freeBlock(mem, table[0]);
  freeBlock(mem, table);
}

}  // namespace

uint8_t** alloc2DBytes(int rows, int cols, MemHandle mem) { return alloc2D<uint8_t>(rows, cols, mem); }
int32_t** alloc2DInts(int rows, int cols, MemHandle mem) { return alloc2D<int32_t>(rows, cols, mem); }
void free2DBytes(uint8_t** table, int /*rows*/, MemHandle mem) { free2D(table, mem); }
void free2DInts(int32_t** table, int /*rows*/, MemHandle mem) { free2D(table, mem); }

}  // namespace zelvorin::inline runtime
