// What the trainer needs to know of a kind of feature. Values, normalisations and window tests are the library's own.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "face/cascade/point_cascade.h"
#include "face/cascade/rect_feature.h"
#include "runtime/independent_iterations.h"
#include "runtime/wide_vectors.h"
#include "tools/train_faces/samples.h"

namespace zelvorin::train {

// A rectangle feature of type 1 to 11, or a point feature of 1 to 4 pairs.
struct Feature {
  int type = 1;
  face::RectFeature rectangles;
  std::array<face::FeaturePoint, 2 * face::kPointTypeCount> points;
};

// The normalised values from `start` on, in units of 2^-28, fill the bins; `scale` is 6016 over their range.
struct Binning {
  int32_t start = 0;
  int32_t scale = 0;

  face::FeatureParams params() const { return {face::biasOf(start), scale}; }
};
constexpr double kValueUnit = 1 << 28;
constexpr double kScaleTimesRange = (face::kLutBins - 1) * 128;

using Lut = std::array<int16_t, face::kLutBins>;

struct Voter {
  Feature feature;
  Binning binning;
  Lut lut{};
};

struct Stage {
  std::vector<Voter> voters;  // sorted by type
  int32_t threshold = 0;

  template <size_t kTypes>
  std::array<int32_t, kTypes> typeCounts() const {
    std::array<int32_t, kTypes> counts{};
    for (const Voter& voter : voters) ++counts[voter.feature.type - 1];
    return counts;
  }
};

using Table = std::vector<uint8_t>;

template <typename Record>
void append(Table& table, const Record& record) {
  table.resize(table.size() + sizeof(Record));
  storeUnaligned(&table[table.size() - sizeof(Record)], record);
}

// Sets each out[i] to valueAt(i) in a loop that vectorises. valueAt must not read `out`.
template <typename T, typename ValueAt>
void generate(std::span<T> out, ValueAt valueAt) {
  withWideVectors([out, valueAt] {
    T* values = out.data();
    const size_t count = out.size();
    INDEPENDENT_ITERATIONS
    for (size_t i = 0; i < count; ++i) values[i] = static_cast<T>(valueAt(i));
  });
}

// The images of a region that the cascades read.
struct RegionImages {
  RegionImages();
  void show(const Region& region);
  face::IntegralImages integrals() const { return {*sums, *squares, *sums16}; }

  face::OwnedArena arena;
  face::ViewSet views;  // the first is the region itself
  face::FaceImage *sums, *squares, *sums16;
};

class Family {
 public:
  virtual ~Family() = default;

  virtual Feature randomFeature(int type, Random& random) const = 0;
  // A feature of the same type that differs by one small step.
  virtual Feature neighbour(const Feature& feature, Random& random) const = 0;
  virtual Table tableOf(uint32_t identifier, std::span<const Stage> stages, bool mirrored) const = 0;

  // The windows that a scan of a region tests, and the scale at which to show it a face.
  virtual std::vector<Window> scanWindows() const = 0;
  virtual int randomScaleIndex(Random& random) const = 0;
  // The windows that a stage must pass. Scales lie a factor of 1.2 apart, so the range is at least that wide.
  virtual SizeRange faceSizes(int stage) const = 0;

  // Scanning: the number of stages of the table that a window of the shown region passes; -1 when it is flat.
  virtual void useTable(Table table) = 0;
  virtual void show(const Region& region) = 0;
  virtual int stagesPassed(const Window& window) = 0;

  // Boosting: lays out samples, sorted by scale, so that one feature of all of them is a vector operation, and
  // returns their normalisations.
  virtual std::vector<int32_t> layOut(std::span<const Sample> samples) = 0;
  virtual void values(const Feature& feature, std::span<int32_t> ofEachSample) const = 0;
};

std::unique_ptr<Family> makeRectFamily();
std::unique_ptr<Family> makePointFamily();

}  // namespace zelvorin::train
