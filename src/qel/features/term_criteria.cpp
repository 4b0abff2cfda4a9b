/*
 * Normalises criteria in place, so that code running afterwards can read both maxCount and epsilon
 * without looking at type, which keeps its value.
 */
#include "qel/features/term_criteria.h"

#include <algorithm>

#include "qel/error.h"

namespace zelvorin::qel {

void check(TermCriteria& criteria, int defaultMaxCount, int maxMaxCount, double defaultEps, double maxEps) {
  if ((criteria.type & ~(TermCriteria::kCount | TermCriteria::kAccuracy)) != 0) {
    QEL_ERROR(kBadArgument, "Unknown type of term criteria");
  }

  if (criteria.type & TermCriteria::kCount) {
    if (criteria.maxCount < 1) {
      QEL_ERROR(kBadArgument, "Iterations flag is set and maximum number of iterations is <= 0");
    }
    criteria.maxCount = std::min(criteria.maxCount, maxMaxCount);
  } else {
    // The default is taken as it is, without the cap of maxMaxCount.
    criteria.maxCount = defaultMaxCount;
  }

  if (criteria.type & TermCriteria::kAccuracy) {
    // Zero is accepted here, unlike for maxCount, which must be at least 1.
    if (criteria.epsilon < 0) QEL_ERROR(kBadArgument, "Accuracy flag is set and epsilon is < 0");
    criteria.epsilon = std::min(criteria.epsilon, maxEps);
  } else {
    criteria.epsilon = defaultEps;
  }

  if (criteria.type == 0) {
    QEL_ERROR(kBadArgument, "Neither accuracy nor maximum iterations number flags are set in criteria type");
  }
}

}  // namespace zelvorin::qel
