#pragma once

namespace zelvorin::qel {

// When an iteration stops.
struct TermCriteria {
  static constexpr int kCount = 1;     // maxCount applies
  static constexpr int kAccuracy = 2;  // epsilon applies

  int type = 0;  // one of the flags or both
  int maxCount = 0;
  double epsilon = 0;
};

// Caps the limits that apply and gives the others their defaults. Criteria that make no sense are fatal.
void check(TermCriteria& criteria, int defaultMaxCount, int maxMaxCount, double defaultEps, double maxEps);

}  // namespace zelvorin::qel
