// The stripe bodies behind resizeAreaFast and resizeArea.
#pragma once

#include "qel/alloc.h"
#include "qel/mat.h"

namespace zelvorin::qel {

// The share `alpha` of source element `si` in destination element `di`.
struct AreaTabEntry {
  int si;
  int di;
  float alpha;
};

// The entries of one axis of `cn` channels, ordered by destination. Every destination has at least one.
Vector<AreaTabEntry> computeResizeAreaTab(int ssize, int dsize, int cn, double scale);

struct AreaTables {
  AreaTables(const Mat& src, Size dsize, double scale_x, double scale_y);

  Vector<AreaTabEntry> xtab;
  Vector<AreaTabEntry> ytab;
  Vector<int> rowTabStart;  // each destination row's first entry in ytab, then the end of ytab
};

using AreaFastKernel = void (*)(const Mat& src, Mat& dst, Size box, Range rows);
using AreaKernel = void (*)(const Mat& src, Mat& dst, const AreaTables& tables, Range rows);

// Null for a depth that is not served.
AreaFastKernel areaFastKernel(int depth);
AreaKernel areaKernel(int depth);

}  // namespace zelvorin::qel
