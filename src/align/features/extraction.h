// Finds, describes and matches the features of two gray images of one size.
#pragma once

#include <array>

#include "align/features/descriptors.h"
#include "align/motion/match_list.h"

namespace zelvorin::align {

// Keypoint i is described by row i.
struct Features {
  Buffer<Keypoint> keypoints;
  DescriptorArray descriptors;
};

struct FeaturesOfPair {
  std::array<Features, 2> images;
  int firstCountOfSecond = 0;  // corners of the second image at the threshold that the first one settled on
};

// Adapts the corner threshold until each image has `targetCount` corners, give or take 50, and describes those clear
// of the border. `offset` is added to the keypoints. On kOutOfMemory there are none.
Status detectAndDescribe(MemHandle mem, const PlanarImage& first, const PlanarImage& second, Keypoint offset,
                         int targetCount, FeaturesOfPair& features);

// Fills `list` with the best 100 matches (50 for narrow images), all accepted: the reference positions in `first` and
// the matched ones in `second`. Four bands are searched on a thread each. kUnsupported for fewer than 8 features in
// either image or fewer than 5 matches; kBadArgument for different sizes, kOutOfMemory or kThreadFailed.
Status extractFeaturesParallel(MemHandle mem, const PlanarImage& first, const PlanarImage& second, MatchList& list);

}  // namespace zelvorin::align
