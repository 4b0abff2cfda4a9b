// Real-valued AdaBoost over lookup-table voters.
#pragma once

#include <span>
#include <vector>

#include "tools/train_faces/family.h"

namespace zelvorin::train {

// Chooses `quota[t - 1]` voters of each type t that tell the faces among the samples from the rest, and sorts them by
// type. The samples must be sorted by scale.
std::vector<Voter> boost(Family& family, std::span<const Sample> samples, std::vector<int> quota, Random& random);

// The sum of the votes on each sample, as the library forms it.
std::vector<int32_t> sumVotes(Family& family, std::span<const Sample> samples, std::span<const Voter> voters);

}  // namespace zelvorin::train
