// The ten cascades of an engine, and the trained tables that the library carries.
#pragma once

#include <array>

#include "face/cascade/point_cascade.h"
#include "face/cascade/rect_cascade.h"

namespace zelvorin::face {

// The files of face/models, which the build embeds. The number is the pose; 2 mirrors 1, and 4 mirrors 3.
extern const ModelTable pointModel0, pointModel1, pointModel2, pointModel3, pointModel4;
extern const ModelTable rectModel0, rectModel1, rectModel2, rectModel3, rectModel4;

// By pose.
struct ModelTables {
  std::array<ModelTable, kPoseCount> point, rect;
};

ModelTables builtInTables();

// Finds the tables in ten records of an int32 length and that many bytes. False when the buffer is too short.
[[nodiscard]] bool splitModelRecords(ModelTable records, ModelTables& tables);

// By pose.
struct CascadeSet {
  std::array<Owned<PointCascade>, kPoseCount> point;
  std::array<Owned<RectCascade>, kPoseCount> rect;
};

// The tables must outlive the cascades. False when memory runs out, or a table is malformed or has too few stages.
[[nodiscard]] bool loadCascades(MemHandle mem, const ModelTables& tables, CascadeSet& cascades);

}  // namespace zelvorin::face
