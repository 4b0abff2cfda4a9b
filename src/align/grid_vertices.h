#pragma once

namespace zelvorin::align {

// The vertices along `length` pixels of a motion grid or a warp mesh whose cells are 1 << shift pixels wide: one per
// cell, and the far corner of the last cell.
constexpr int gridVertexCount(int length, int shift) { return ((length - 1) >> shift) + 2; }

}  // namespace zelvorin::align
