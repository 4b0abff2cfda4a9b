#pragma once

#include <string>
#include <vector>

#include "tools/train_faces/family.h"

namespace zelvorin::train {

// A cascade to train, and the mirror image to derive from it.
struct Recipe {
  std::string name;
  std::string mirrorName;  // empty for a symmetric pose
  std::unique_ptr<Family> (*makeFamily)();
  uint32_t identifier;
  PoseRange pose;
  double missRate;    // the share of the held-out faces reaching a stage that it may reject
  bool refinesBoxes;  // verification takes the first hits that it meets, so windows beside a face must fail
  std::vector<int> stageSizes;
  std::vector<int> typeTotals;  // over all stages
};

struct TrainingOptions {
  uint64_t seed = 1;
  int regionsPerStage = 20000;  // how long to look for backgrounds that still pass
};

// Trains on the calling thread and prints a line per stage. The result depends on the arguments only.
std::vector<Stage> trainCascade(const Recipe& recipe, const TrainingData& data, const TrainingOptions& options);

}  // namespace zelvorin::train
