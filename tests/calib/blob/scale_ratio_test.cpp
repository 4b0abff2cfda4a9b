#include "calib/blob/scale_ratio.h"

#include <gtest/gtest.h>

#include <bit>

#include "calib/blob/rectify_params.h"

namespace zelvorin::calib {
namespace {

// Ideal lenses in the ratio 2.5; the wider camera now delivers half its calibrated width.
PairCaliRecord idealPair() {
  PairCaliRecord record;
  record.widerCalibrated = record.narrowerCalibrated = record.narrowerCurrent = {4000, 3000};
  record.widerCurrent = {2000, 1500};
  record.widerLens = record.narrowerLens = {0, 0, 400000, 300000};
  record.wider = {1200, 1200, 2000, 1500};
  record.narrower = {3000, 3000, 2000, 1500};
  return record;
}

TEST(ScaleRatio, FollowsTheLensesOrFallsBack) {
  using Record = PairCaliRecord;
  const struct {
    const char* name;
    void (*change)(Record&);
    double expected;
    double tolerance = 1e-4;
  } cases[] = {
      {"ideal", [](Record&) {}, 1.25},
      {"negligible odd term",
       [](Record& r) {
         r.widerLens.odd = {0.0001f, 0, 0.5f};
       },
       1.25},
      // The centre lies at x = 1/3 in the wider camera, whose lens moves it 1200 * 0.09 / 27 = 4 pixels to the right.
      {"radial", [](Record& r) { r.wider.cx = 1600, r.widerLens.k1 = 0.09f; }, 2000.0 / (1600 - 8)},
      // Here the shift is 1200 * p2 * 3 / 9, or 25 pixels to the left.
      {"negative tangential", [](Record& r) { r.wider.cx = 1600, r.widerLens.heightField -= 0.0625f; },
       2000.0 / (1600 + 50)},
      {"projected",
       [](Record& r) {
         r.narrowerLens.odd[1] = 0.0002f, r.rotation = {0.01f, 0.01f, 0.02f};
       },
       1.25, 0.005},
      // The corners lie at a radius of 5/6, which this lens enlarges by 5 %.
      {"projected through a lens", [](Record& r) { r.widerLens.odd[0] = 0.06f; }, 1.25 / 1.05, 0.001},
      {"corner outside", [](Record& r) { r.widerLens.odd[0] = 0.06f, r.wider.cx = 500, r.narrower.fy = 3600; }, 1.375},
      {"far from the focal ratio", [](Record& r) { r.widerLens.odd[0] = -0.5f; }, 1.25},
      {"no vertical focal length", [](Record& r) { r.wider.fy = 0; }, 2.5},
      // Every term of the shift is infinite with the same sign, so the closed form gives 0 and not NaN.
      {"infinite shift",
       [](Record& r) {
         r.narrower = {3000, 0, 1990, 1490}, r.narrowerLens = {1, 1, 400000.25f, 300000.25f, 1};
       },
       0.625},
      {"no current size", [](Record& r) { r.narrowerCurrent = {}; }, 1},
  };
  for (const auto& c : cases) {
    PairCaliRecord record = idealPair();
    c.change(record);
    EXPECT_NEAR(calibratedScaleRatio(2000, 1500, record), c.expected, c.tolerance) << c.name;
  }
}

TEST(RectifyParams, PackingPutsEveryWordInItsPlace) {
  std::array<float, 42> fields;
  for (size_t i = 0; i < fields.size(); ++i) fields[i] = static_cast<float>(i);
  auto record = std::bit_cast<PairCaliRecord>(fields);
  record.widerCalibrated = {1, 2};
  record.narrowerCalibrated = {3, 4};
  record.narrowerCurrent.width = 0;
  std::array<float, 50> words;
  words.fill(-1);
  auto params = std::bit_cast<RectifyParams>(words);
  packRectifyRecord(record, params);

  const auto degrees = [](double radians) { return static_cast<float>(radians * -180 / 3.14); };
  words = {34, 35,  36,  37, 0,  22, 23,         26,         300,         400, 30,  31,  32, 33, 0,  14, 15,
           18, 100, 200, 8,  9,  10, degrees(8), degrees(9), degrees(10), -11, -12, -13, -1, -1, -1, 27, 28,
           29, 19,  20,  21, -1, -1, -1,         -1,         -1,          -1,  -1,  -1,  -1, 38, 39, -1};
  EXPECT_EQ(std::bit_cast<decltype(words)>(params), words);
  EXPECT_EQ(record.widerCurrent, (CaliSize{1, 2}));
  EXPECT_EQ(record.narrowerCurrent, (CaliSize{3, 4}));
}

}  // namespace
}  // namespace zelvorin::calib
