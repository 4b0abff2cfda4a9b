/*
 * Turns ten tables, built in or cut from one buffer, into five point and five rectangle cascades.
 * Each kind loads pose by pose, so that a mirrored pose finds its parent already there. Afterwards
 * the stage counts are trimmed and checked against the minimums.
 */
#include "face/cascade/cascade_set.h"

namespace zelvorin::face {
namespace {

// Verification leaves out a rectangle cascade's last stage, and the search asks whether a window failed after the
// sixth.
constexpr int kMinRectStages = 2;
constexpr int kMinPointStages = 7;
constexpr int kUnusedSideStages = 2;

template <typename AnyCascade, typename Load>
bool loadPoses(MemHandle mem, const std::array<ModelTable, kPoseCount>& tables, Load load,
               std::array<Owned<AnyCascade>, kPoseCount>& cascades) {
  for (int pose = 0; pose < kPoseCount; ++pose) {
    const bool mirrored = pose == kLookingLeft || pose == kRolledClockwise;
    // The parent lends its lookup tables and, to a point cascade, its feature parameters too, so
    // the poses must load in ascending order.
    const AnyCascade* parent = mirrored ? cascades[pose - 1].get() : nullptr;
    cascades[pose] = Owned<AnyCascade>(load(mem, parent, tables[pose], kScaleCount), {mem});
    if (!cascades[pose]) return false;
  }
  return true;
}

}  // namespace

ModelTables builtInTables() {
  return {{pointModel0, pointModel1, pointModel2, pointModel3, pointModel4},
          {rectModel0, rectModel1, rectModel2, rectModel3, rectModel4}};
}

bool splitModelRecords(ModelTable records, ModelTables& tables) {
  TableReader reader(records);
  for (auto* kind : {&tables.point, &tables.rect}) {
    for (ModelTable& table : *kind) {
      const auto length = reader.read<int32_t>();
      // After a failed read the length is 0 and this step fails as well, so one check covers both.
      // A negative length also fails here.
      const uint8_t* bytes = reader.take(length);
      if (!reader.ok()) return false;
      table = {bytes, static_cast<size_t>(length)};
    }
  }
  return true;
}

bool loadCascades(MemHandle mem, const ModelTables& tables, CascadeSet& cascades) {
  if (!loadPoses(mem, tables.point, loadPointCascade, cascades.point)) return false;
  if (!loadPoses(mem, tables.rect, loadRectCascade, cascades.rect)) return false;
  // Must precede the check below: a side table of 9 stages keeps 7 and passes, one of 8 keeps 6
  // and fails.
  for (const int pose : {kLookingRight, kLookingLeft}) cascades.point[pose]->stageCount -= kUnusedSideStages;
  for (int pose = 0; pose < kPoseCount; ++pose) {
    if (cascades.point[pose]->stageCount < kMinPointStages) return false;
    if (cascades.rect[pose]->stageCount < kMinRectStages) return false;
  }
  return true;
}

}  // namespace zelvorin::face
