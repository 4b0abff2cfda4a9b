// The first pass of 8-connected labelling, and the union-find table that it fills.
#pragma once

#include <cstdint>

#include "facemask/core/status.h"
#include "runtime/memory.h"

namespace zelvorin::facemask {

// A table holds the parent of every label. A parent is never larger than its child, and a root is its own parent.

template <typename Label>
Label ufRoot(const Label* parents, Label label) {
  while (parents[label] < label) label = parents[label];
  return label;
}

// Hangs every label on the way to the old root, and that too, directly under `root`.
template <typename Label>
void ufSetRoot(Label* parents, Label label, Label root) {
  while (parents[label] < label) label = std::exchange(parents[label], root);
  parents[label] = root;
}

// Joins two trees under the smaller of their roots, which it returns.
template <typename Label>
Label ufUnion(Label* parents, Label a, Label b) {
  const Label root = std::min(ufRoot(parents, a), ufRoot(parents, b));
  ufSetRoot(parents, b, root);
  ufSetRoot(parents, a, root);
  return root;
}

inline int64_t unionLabels(int64_t* parents, int64_t a, int64_t b) { return ufUnion(parents, a, b); }

class LabelForest {
 public:
  explicit LabelForest(MemHandle mem) : parents_(mem) {}

  // Gives a provisional label to every pixel that differs from the background, except in the first row and column,
  // which count as background. Other labels are not written. Stops with kNoComponent at label capacity - 1.
  template <typename Pixel, typename Label>
  MaskStatus scan(Plane<const Pixel> source, Pixel background, Plane<Label> labels, int64_t capacity) {
    RETURN_IF_FAILED(allocated(parents_.reserve(capacity)));
    parents_.appendReserved(0);
    int32_t* parents = parents_.data();
    for (int y = 1; y < source.height; ++y) {
      const auto labelAt = [&](int x, int row) {
        const bool set = row > 0 && x > 0 && x < source.width && source.row(row)[x] != background;
        return set ? static_cast<int32_t>(labels.row(row)[x]) : 0;
      };
      for (int x = 1; x < source.width; ++x) {
        if (source.row(y)[x] == background) continue;
        int32_t label = parents[labelAt(x, y - 1)];
        if (label == 0) {
          // The pixel above touches the other three neighbours. Without it the two sides may not be joined yet.
          const int32_t upperLeft = labelAt(x - 1, y - 1);
          const int32_t left = upperLeft != 0 ? upperLeft : labelAt(x - 1, y);
          const int32_t right = labelAt(x + 1, y - 1);
          label = left != 0 && right != 0 ? ufUnion(parents, right, left) : parents[std::max(left, right)];
        }
        if (label == 0) {
          label = parents_.count();
          if (label + 1 >= capacity) return MaskStatus::kNoComponent;
          parents_.appendReserved(label);
        }
        labels.row(y)[x] = static_cast<Label>(label);
      }
    }
    return MaskStatus::kOk;
  }

  // Numbers the components from 1, in the order of their first pixels, and returns how many there are. Call it once.
  int number() {
    int count = 0;
    for (int label = 1; label < parents_.count(); ++label) {
      parents_[label] = parents_[label] < label ? parents_[parents_[label]] : ++count;
    }
    return count;
  }

  // After number().
  int componentOf(int64_t provisionalLabel) const { return parents_[provisionalLabel]; }

 private:
  Buffer<int32_t> parents_;
};

}  // namespace zelvorin::facemask
