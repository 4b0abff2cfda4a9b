// What the exported functions cannot reach: the two paths behind the handle's switches, and the rarer formats.
#include "enhance/luma_detail.h"
#include "tests/support/images.h"
#include "tests/zoom/phone.h"
#include "zoom/handle.h"

namespace zelvorin::test {
namespace {

TEST(PassThrough, NeedsAllZoomListsAndARequestThreePixelsInsideAnEdge) {
  Phone phone;
  // Set after open(), since opening again makes a new handle on which the flag would have to be
  // set anew.
  phone.open()->passThroughFlag = true;
  Shot shot = phone.rampShot(kWide, 2.5);
  Rect* crops[3];
  // Without zoom lists, processing and the zoom query both answer 5, so the lists have to come
  // first.
  EXPECT_EQ(shot.process(phone.handle), 5);
  EXPECT_EQ(MVN_ZLVRN_GetZoomVal(phone.handle, viewAt(2), crops), 5);

  const Rect whole = viewAt(1);
  // One entry per camera is enough, here the whole active array.
  const ZoomList lists[] = {{1, &whole}, {1, &whole}, {1, &whole}};
  ASSERT_EQ(MVN_ZLVRN_SetZoomList(phone.handle, lists), ZLVRN_OK);

  // 45 of the reference camera's 80 degrees begin at column 875 of 4000.
  for (const auto& [left, camera] : {std::pair{877, kTele}, {878, kWide}, {879, kTele}, {3, kWide}}) {
    shot.rects[0] = {left, 0, left + 1599, 1199};
    ASSERT_EQ(shot.process(phone.handle), ZLVRN_OK);
    // The chroma mark tells which camera's image was copied: 60 for wide, 70 for tele.
    EXPECT_EQ(shot.outFrame.chroma().at(0, 0), Phone::markOf(camera)) << left;
  }
}

TEST(WideImageCache, HoldsTheEnhancedWideImageOfEachSize) {
  Phone phone;
  phone.open()->cachedWideFlag = true;
  // A reference, so it follows the handle's record when the second round, 120 pixels wide instead
  // of 160, needs a cache of another size.
  const PlanarImage& cached = phone.handle->cachedWide.image();
  for (const int width : {160, 120}) {
    phone.cameras[kWide].width = width;
    Shot shot = phone.rampShot(kWide, 1);
    WaveTexture().render(shot.frames[kWide].luma());
    shot.process(phone.handle);
    ASSERT_EQ(cached.width, width);

    const sim::Frame expected(width, 120);
    const enhance::FilterParams params;
    ASSERT_EQ(enhance::enhanceLumaDetail(kHeap, &shot.frames[kWide].image(), &params, &expected.image()), Status::kOk);
    EXPECT_TRUE(imagesMatch(cached, expected.image()));
  }
}

TEST(CopyPassThrough, CopiesEveryLayoutIntoATighterImage) {
  for (const uint32_t format : {0x302, 0x501, 0x601, 0x602, 0x603, 0x604, 0x701, 0x801}) {
    const TestImage source = randomImage(22, 10, 1, format, 7);
    TestImage copy(22, 10, format, 1);
    Image record = {format,
                    22,
                    10,
                    {copy->plane[0], copy->plane[1], copy->plane[2]},
                    {copy->pitch[0], copy->pitch[1], copy->pitch[2]}};
    // The rows of the source have more padding than those of the copy, so copying by the source's
    // pitch would spill over; the padding check below would notice.
    ASSERT_EQ(zoom::copyPassThrough(source.get(), &record), Status::kOk) << format;
    EXPECT_TRUE(imagesMatch(viewOf(record), *source)) << format;
    EXPECT_TRUE(copy.paddingIntact()) << format;
  }
}

}  // namespace
}  // namespace zelvorin::test
