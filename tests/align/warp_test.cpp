#include <cmath>
#include <functional>

#include "align/warp/flow_remap.h"
#include "align/warp/mesh_warp.h"
#include "tests/support/faults.h"
#include "tests/support/images.h"

namespace zelvorin::align {
namespace {

using test::imagesMatch;
using test::planesMatch;
using test::randomImage;
using test::TestImage;

template <typename T>
PlaneBuffer<T> tabulate(int width, int height, const std::function<T(int x, int y)>& valueAt) {
  PlaneBuffer<T> table;
  EXPECT_EQ(table.allocate(width, height), Status::kOk);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) table.row(y)[x] = valueAt(x, y);
  }
  return table;
}

PlaneBuffer<float> uniformMap(int width, int height, float value) {
  return tabulate<float>(width, height, [=](int, int) { return value; });
}

using Mapping = std::function<double(int x, int y)>;

PlaneBuffer<int32_t> meshOf(const PlanarImage& dst, int shift, const Mapping& source) {
  return tabulate<int32_t>(gridVertexCount(dst.width, shift), gridVertexCount(dst.height, shift), [&](int x, int y) {
    return static_cast<int32_t>(std::lround(16 * source(x << shift, y << shift)));
  });
}

// A slight turn and zoom that is exact in sixteenths at every vertex.
double affineX(int x, int y) { return 3.25 + x * 33 / 32.0 + y / 64.0; }
double affineY(int x, int y) { return 6.5 - x / 64.0 + y * 31 / 32.0; }

double smooth(double x, double y) { return 128 + 60 * std::sin(x / 9) + 60 * std::cos(y / 7 + x / 23); }

PlaneBuffer<uint8_t> smoothImage(int width, int height, const Mapping& sourceX, const Mapping& sourceY) {
  return tabulate<uint8_t>(width, height, [&](int x, int y) {
    return static_cast<uint8_t>(std::lround(smooth(sourceX(x, y), sourceY(x, y))));
  });
}

double sameX(int x, int) { return x; }
double sameY(int, int y) { return y; }

TEST(Warps, FollowAnAffineField) {
  PlaneBuffer<uint8_t> src = smoothImage(140, 110, sameX, sameY);
  const PlaneBuffer<uint8_t> expected = smoothImage(120, 90, affineX, affineY);
  const PlanarImage source = grayImageOver(src.view());

  TestImage meshed(120, 90);
  ASSERT_EQ(meshWarp(&source, meshed.get(), meshOf(*meshed, 4, affineX).data(), meshOf(*meshed, 4, affineY).data(), 4),
            Status::kOk);
  EXPECT_TRUE(planesMatch(meshed->luma(), expected.view(), 2));

  const auto flowX = tabulate<float>(140, 110, [](int x, int y) { return static_cast<float>(affineX(x, y) - x); });
  const auto flowY = tabulate<float>(140, 110, [](int x, int y) { return static_cast<float>(affineY(x, y) - y); });
  const OwnedTaskPool pool(TaskPool_Create(kHeap, 4));
  TestImage remapped(120, 90);
  remapByFlow(source, *remapped, flowX.view(), flowY.view(), nullptr, pool.get());
  EXPECT_TRUE(planesMatch(remapped->luma(), expected.view(), 2));
}

TEST(FlowRemap, SamplesOnlyAPixelInsideTheSource) {
  const TestImage src = randomImage(23, 17, 1);
  TestImage dst = randomImage(23, 17, 2);
  TestImage expected = dst.clone();
  PlaneBuffer<float> flowX = uniformMap(23, 17, 0);
  PlaneBuffer<float> flowY = uniformMap(23, 17, 0);
  const ImageRect interior{1, 1, 22, 16};
  copyPlane(src->luma().crop(interior), expected->luma().crop(interior));
  int x = 1;
  for (float wild : {-0.001f, NAN, INFINITY, -1e30f}) {
    flowX.row(3)[x] = flowY.row(1)[x] = wild;
    for (int y : {1, 3}) expected->luma().at(x, y) = dst->luma().at(x, y);
    ++x;
  }
  const ImageRect tooLarge{-5, -5, 99, 99};
  remapByFlow(*src, *dst, flowX.view(), flowY.view(), &tooLarge, nullptr);
  EXPECT_TRUE(imagesMatch(*dst, *expected));
}

TEST(FlowRemap, TruncatesItsWeightsToSevenBits) {
  const TestImage src = randomImage(23, 17, 7);
  TestImage dst(23, 17);
  remapByFlow(*src, *dst, uniformMap(23, 17, 37.9f / 128).view(), uniformMap(23, 17, 101.9f / 128).view(), nullptr,
              nullptr);
  const Plane<const uint8_t> in = src->luma();
  for (int y = 1; y < 15; ++y) {
    for (int x = 1; x < 21; ++x) {
      const int sum =
          (in.at(x, y) * 91 + in.at(x + 1, y) * 37) * 27 + (in.at(x, y + 1) * 91 + in.at(x + 1, y + 1) * 37) * 101;
      ASSERT_EQ(dst->luma().at(x, y), sum / (128 * 128));
    }
  }
}

TEST(ValidWarpRect, ShrinksToWhereTheMapsSampleInside) {
  TestImage mask(60, 40);
  mask.fill(1);
  const auto validFor = [&](float x, float y) {
    return findValidWarpRect(uniformMap(60, 40, x).view(), uniformMap(60, 40, y).view(), mask->luma());
  };
  EXPECT_EQ(validFor(0, 0), (ImageRect{4, 4, 55, 35}));
  EXPECT_EQ(validFor(-6.5f, 3), (ImageRect{11, 4, 56, 32}));
  EXPECT_EQ(validFor(5, -2), (ImageRect{4, 6, 50, 36}));
}

TEST(ValidWarpRect, ZeroesMaskedEntriesAndOutliers) {
  TestImage mask(60, 40);
  mask.fill(1)->luma().at(9, 9) = 0;
  PlaneBuffer<float> mapX = uniformMap(60, 40, 1);
  PlaneBuffer<float> mapY = uniformMap(60, 40, 1);
  mapX.row(10)[10] = 5;
  mapX.row(11)[10] = -5.1f;
  mapY.row(12)[10] = NAN;
  // Once all three references are masked, every later entry is an outlier.
  for (int x : {0, 30, 59}) mask->luma().at(x, 20) = 0;

  findValidWarpRect(mapX.view(), mapY.view(), mask->luma());
  EXPECT_EQ(mapX.row(9)[9], 0);
  EXPECT_EQ(mapX.row(10)[10], 5);
  EXPECT_EQ(mapY.row(11)[10], 0);
  EXPECT_EQ(mapY.row(12)[10], 0);
  EXPECT_EQ(mapX.row(20)[58], 1);
  EXPECT_EQ(mapX.row(21)[5], 0);
}

// One pixel of a mesh warp, with weights of `bits` bits.
uint8_t warpedAt(Plane<const uint8_t> src, Plane<const int32_t> gridX, Plane<const int32_t> gridY, int shift, int x,
                 int y, int bits) {
  const auto position = [&](Plane<const int32_t> grid, int length) {
    const int column = x >> shift;
    const int row = y >> shift;
    const double fx = std::ldexp(x, -shift) - column;
    const double fy = std::ldexp(y, -shift) - row;
    const double exact = (grid.at(column, row) * (1 - fx) + grid.at(column + 1, row) * fx) * (1 - fy) +
                         (grid.at(column, row + 1) * (1 - fx) + grid.at(column + 1, row + 1) * fx) * fy;
    return std::ldexp(std::floor(std::ldexp(std::clamp(exact / 16, 0.0, length - 1.0), bits)), -bits);
  };
  const double sourceX = position(gridX, src.width);
  const double sourceY = position(gridY, src.height);
  double value = 0;
  for (int row = static_cast<int>(sourceY); row <= std::ceil(sourceY); ++row) {
    for (int column = static_cast<int>(sourceX); column <= std::ceil(sourceX); ++column) {
      value += src.at(column, row) * (1 - std::abs(column - sourceX)) * (1 - std::abs(row - sourceY));
    }
  }
  return static_cast<uint8_t>(value);
}

TEST(MeshWarp, MatchesThePerPixelDefinitionOnWildMeshes) {
  const TestImage src = randomImage(97, 61, 3, ZQ_COLOR_FMT_GRAY, 2);
  const ImageRect rect{3, 5, 500, 70};
  const ImageRect clipped{3, 5, 125, 70};
  std::mt19937 random(4);
  for (int shift : {2, 3, 4, 5}) {
    TestImage dst = randomImage(125, 83, 5, ZQ_COLOR_FMT_NV21, 1);
    TestImage expected = dst.clone();
    const auto anywhereNear = [&](int length) {
      return [&random, length](int, int) { return random() % (16 * (length + 8)) / 16.0 - 4; };
    };
    PlaneBuffer<int32_t> gridX = meshOf(*dst, shift, anywhereNear(97));
    PlaneBuffer<int32_t> gridY = meshOf(*dst, shift, anywhereNear(61));
    gridX.row(1)[1] = gridY.row(1)[2] = INT32_MAX;
    gridX.row(1)[2] = gridY.row(2)[2] = INT32_MIN;

    for (int y = clipped.top; y < clipped.bottom; ++y) {
      for (int x = clipped.left; x < clipped.right; ++x) {
        const bool inWholeGroup = shift >= 3 && x >= 8 && x < 120;
        expected->luma().at(x, y) =
            warpedAt(src->luma(), gridX.view(), gridY.view(), shift, x, y, inWholeGroup ? 8 : 4);
      }
    }
    ImageRect written;
    ASSERT_EQ(meshWarp(src.get(), dst.get(), gridX.data(), gridY.data(), shift, &rect, &written), Status::kOk);
    EXPECT_TRUE(imagesMatch(*dst, *expected)) << shift;
    EXPECT_EQ(written, clipped);
    EXPECT_TRUE(dst.paddingIntact());
  }
}

TEST(MeshWarp, CopiesThroughTheIdentityAndReportsFailures) {
  const TestImage src = randomImage(64, 48, 6);
  TestImage dst(64, 48);
  const PlaneBuffer<int32_t> gridX = meshOf(*dst, 4, sameX);
  const PlaneBuffer<int32_t> gridY = meshOf(*dst, 4, sameY);
  ASSERT_EQ(meshWarp(src.get(), dst.get(), gridX.data(), gridY.data(), 4), Status::kOk);
  EXPECT_TRUE(imagesMatch(*dst, *src));

  const TestImage planar(64, 48, ZQ_COLOR_FMT_YUV444P);
  EXPECT_EQ(meshWarp(src.get(), planar.get(), gridX.data(), gridY.data(), 4), Status::kUnsupported);
  EXPECT_EQ(meshWarp(src.get(), dst.get(), gridX.data(), nullptr, 4), Status::kBadArgument);
  const test::ThreadStartFault thirdThread(2);
  EXPECT_EQ(meshWarp(src.get(), dst.get(), gridX.data(), gridY.data(), 4), Status::kThreadFailed);
}

}  // namespace
}  // namespace zelvorin::align
