// The first measurements of how the two aligned images differ.
#include "fusion/stages/first_differences.h"

#include "fusion/masks/detail_filter.h"
#include "fusion/masks/difference_maps.h"
#include "tests/fusion/work_engine.h"
#include "tests/support/images.h"

namespace zelvorin::fusion {
namespace {

using test::planesMatch;
using test::randomImage;
using test::TestImage;

// The local differences, one pixel around, of the detail that the band filter leaves of each image.
TEST(FirstDifferences, CompareTheDetailOfBothImagesOnePixelAround) {
  const TestImage reference = randomImage(70, 46, 1);
  const TestImage aligned = randomImage(70, 46, 2);
  TestImage diff(70, 46);
  ASSERT_EQ(prepareFusionImages(kHeap, *reference, *aligned, *diff.fill(0)), Status::kOk);

  TestImage referenceDetail(70, 46);
  TestImage alignedDetail(70, 46);
  TestImage expected(70, 46);
  ASSERT_EQ(bandFilterParallel4(kHeap, reference->luma(), referenceDetail->luma()), Status::kOk);
  ASSERT_EQ(bandFilterParallel4(kHeap, aligned->luma(), alignedDetail->luma()), Status::kOk);
  ASSERT_EQ(runBandsParallel4(kHeap, referenceDetail->luma(), alignedDetail->luma(), expected.fill(0)->luma(), 1),
            Status::kOk);
  EXPECT_TRUE(planesMatch(diff->luma(), expected->luma()));
}

// The detail of the full-size crops, over windows 5 rows high, at half the work size; equal where it is not measured.
TEST(FirstDifferences, CompareTheDetailOfTheCropsOverFiveRows) {
  const OwnedEngine engine = makeWorkEngine(64, 48);
  const TestImage wider = randomImage(128, 96, 3);
  const TestImage narrower = randomImage(128, 96, 4);
  runDetailDiffWorker(*engine, *wider, *narrower);
  engine->detailWorker.join();

  TestImage expected(32, 24);
  detailDiffMapParallel(wider->luma(), narrower->luma(), 5, expected.fill(kEqualDetail)->luma());
  EXPECT_TRUE(planesMatch(engine->detailDiffHalf->luma(), expected->luma()));
}

}  // namespace
}  // namespace zelvorin::fusion
