/*
 * Checks the calls that tell a camera app what each camera should crop or deliver for a requested
 * view; no image is processed. A test sets up the fixture's simulated phone, opens it, and asks
 * for crops through zoomVal or for image windows and zooms through queryWindows. The order
 * matters: sizes changed later reach the library only through another open or
 * MVN_ZLVRN_SetImageSize. The tele camera lies 1.6 * 2 = 3.2 beyond the ultra-wide one, and many
 * expected numbers come from dividing by 1.6 or 3.2.
 */
#include <cmath>
#include <vector>

#include "tests/support/faults.h"
#include "tests/zoom/phone.h"

namespace zelvorin::test {
namespace {

using Rects = std::array<Rect, 3>;
using Zooms = std::array<float, 3>;

// Images as large as the sensors, with ratios 1.6 and 2, and requests measured on the ultra-wide camera.
class ZoomQueries : public testing::Test {
 protected:
  // Set before a test opens the phone; a test that measures on another camera overrides it first.
  ZoomQueries() { phone.param.referenceCamera = kUltraWide; }

  Rects zoomVal(const Rect& request) {
    Rect* crops[3] = {};
    // GoogleTest's ASSERT macros cannot be used in a function that returns a value, so a refusal
    // is thrown. The crops are then copied out of the library's memory, and a later query cannot
    // change them.
    if (MVN_ZLVRN_GetZoomVal(phone.handle, request, crops) != ZLVRN_OK) throw std::runtime_error("refused");
    return {*crops[0], *crops[1], *crops[2]};
  }

  // Sets `windows` and `zooms`.
  int32_t queryWindows(const Rect& request, int camera = 0, int shiftX = 0, int shiftY = 0) {
    current[0] = request;
    Rect* rects[3] = {};
    float* values[3] = {};
    const int32_t status =
        MVN_ZLVRN_GetInputCropROI(phone.handle, current, nullptr, camera, shiftX, shiftY, rects, values);
    // The pointers are followed only after success. After a refusal `windows` and `zooms` still
    // hold the previous answer.
    for (int i = 0; i < 3 && status == ZLVRN_OK; ++i) {
      windows[i] = *rects[i];
      zooms[i] = *values[i];
    }
    return status;
  }

  // The zoom of the ultra-wide camera, or of the wide one, for a request.
  float zoomFor(double request, int camera = kUltraWide) {
    EXPECT_EQ(queryWindows(viewAt(request)), ZLVRN_OK);
    return zooms[camera];
  }

  // Declared before `phone`, which is built from it; members are initialised in this order.
  const sim::Phone rig{kActiveWidth, kActiveHeight, 2, 1.6};
  Phone phone{rig};
  // The request comes first, then each camera's own crop, here the whole sensor. An empty crop
  // marks a camera that delivers nothing.
  Rect current[4] = {{}, viewAt(1), viewAt(1), viewAt(1)};
  Rects windows = {};
  Zooms zooms = {};
};

testing::AssertionResult showsZoom(const Rect& crop, double zoom, int activeWidth = kActiveWidth,
                                   int activeHeight = kActiveHeight) {
  const Rect wanted = sim::viewOfZoom(activeWidth, activeHeight, zoom);
  const int error = std::max({std::abs(crop.left - wanted.left), std::abs(crop.top - wanted.top),
                              std::abs(crop.right - wanted.right), std::abs(crop.bottom - wanted.bottom)});
  // Each edge may be off by one pixel, to allow for rounding.
  return error <= 1 ? testing::AssertionSuccess() : testing::AssertionFailure() << crop << " instead of " << wanted;
}

TEST_F(ZoomQueries, EachCameraCropsWhatIsLeftOfTheZoom) {
  phone.open();
  // Each camera crops by the request over its distance from the ultra-wide one, but the narrower
  // two by no less than 1: for 8 that is 8, 8 / 1.6 = 5 and 8 / 3.2 = 2.5.
  const std::pair<double, Zooms> cases[] = {
      {1.25, {1.25, 1, 1}}, {2, {2, 1.25, 1}}, {8, {8, 5, 2.5}}, {0.5, {0.5, 1, 1}}};
  for (const auto& [request, expected] : cases) {
    const Rects crops = zoomVal(viewAt(request));
    for (int camera = 0; camera < 3; ++camera) EXPECT_TRUE(showsZoom(crops[camera], expected[camera])) << request;
  }
  // The request lies in a corner, yet the crop of the same size is centred: only the size of a
  // request counts.
  EXPECT_EQ(zoomVal({0, 0, 1999, 1499})[0], (Rect{1000, 750, 2999, 2249}));
  EXPECT_EQ(zoomVal({0, 0, 1999, 999})[0], (Rect{1000, 750, 2999, 2249})) << "the wider axis decides";
  EXPECT_EQ(zoomVal({0, 0, 999, 1499})[0], (Rect{1000, 750, 2999, 2249}));
  EXPECT_EQ(zoomVal({0, 0, 1999, 1503})[0], (Rect{1000, 750, 2999, 2249})) << "nearly equal axes go by the width";
  EXPECT_EQ(zoomVal({})[0], Rect{});
}

TEST_F(ZoomQueries, CropsSnapDownToTheInstalledLists) {
  phone.open();
  const Rect supported[] = {viewAt(1.25), viewAt(2), viewAt(4)};
  // A count without rectangles and a negative count both stand for no list.
  const ZoomList lists[] = {{3, supported}, {5, nullptr}, {-1, supported}};
  ASSERT_EQ(MVN_ZLVRN_SetZoomList(phone.handle, lists), ZLVRN_OK);
  // The entry with the largest zoom not above the request is taken, so 1.99 gives 1.25. A request
  // below the first entry gets the first, and one above the last gets the last.
  const std::pair<double, int> cases[] = {{1, 0}, {1.99, 0}, {2, 1}, {3.9, 1}, {9, 2}};
  for (const auto& [request, entry] : cases) EXPECT_EQ(zoomVal(viewAt(request))[0], supported[entry]) << request;
  EXPECT_TRUE(showsZoom(zoomVal(viewAt(4))[kWide], 2.5)) << "a camera without a list crops freely";

  const ZoomList single[] = {{}, {1, supported + 1}, {}};
  EXPECT_EQ(MVN_ZLVRN_SetZoomList(phone.handle, single), ZLVRN_NOTHING_TO_DO);
  const Rects crops = zoomVal(viewAt(2.5));
  EXPECT_TRUE(showsZoom(crops[kUltraWide], 2.5)) << "the earlier list is gone";
  // Cropping freely would give 2.5 / 1.6, about 1.56. The list's only entry, 2, is used even
  // though it is tighter than that.
  EXPECT_EQ(crops[kWide], supported[1]) << "the single entry is installed all the same";

  MVN_ZLVRN_SetImageSize(phone.handle, phone.sizes.data(), ZLVRN_ZOOM_MODE_FIRST_ENTRY);
  // In this mode a camera shows the first entry of its list whatever the request, and nothing when
  // it has no list. The installed list outlives the change of mode.
  EXPECT_EQ(zoomVal(viewAt(8)), (Rects{Rect{}, supported[1], Rect{}}));

  MVN_ZLVRN_SetImageSize(phone.handle, phone.sizes.data(), 0);
  Rect* untouched[3] = {};
  EXPECT_EQ(MVN_ZLVRN_GetZoomVal(phone.handle, viewAt(2), untouched), ZLVRN_UNSUPPORTED);
  EXPECT_EQ(untouched[0], nullptr);
}

TEST_F(ZoomQueries, GeneratesListsInEvenSteps) {
  phone.open();
  // A list runs from 1 to the largest zoom and ends exactly there: with steps of 0.1 up to 1.33
  // the entry 1.3 gives way to 1.33. A largest zoom below 1 is the only entry. Steps that are
  // zero, not a number or too small to change 1 give an empty list.
  const struct {
    float step, maxZoom;
    std::vector<double> zooms;
    int activeWidth = kActiveWidth, activeHeight = kActiveHeight;
  } cases[] = {
      {0.5f, 3, {1, 1.5, 2, 2.5, 3}},
      {0.1f, 1.33f, {1, 1.1, 1.2, 1.33}},
      {0.5f, 0.8f, {0.8}},
      {0.5f, 0, {}},
      {0, 3, {}},
      {1e-30f, 3, {}},
      {NAN, 3, {}},
      // On 501 rows the crop at 1.001 is as tall as the whole view, and goes; the one at 1.002 is a row shorter, which
      // is the step, and stays. The same holds across 501 columns.
      {0.001f, 1.002f, {1, 1.002}, kActiveWidth, 501},
      {0.001f, 1.002f, {1, 1.002}, 501, kActiveHeight},
  };
  for (const auto& [step, maxZoom, expected, activeWidth, activeHeight] : cases) {
    phone.sizes[kUltraWide].activeWidth = activeWidth;
    phone.sizes[kUltraWide].activeHeight = activeHeight;
    ASSERT_EQ(MVN_ZLVRN_SetImageSize(phone.handle, phone.sizes.data(), ZLVRN_ZOOM_MODE_PER_CAMERA), ZLVRN_OK);
    const float steps[] = {step, 1, 1};
    const float maxZooms[] = {maxZoom, 2, 2};
    ZoomList* lists = nullptr;
    ASSERT_EQ(MVN_ZLVRN_SetZoomListByPrecision(phone.handle, steps, maxZooms, &lists), ZLVRN_OK);
    ASSERT_EQ(lists[0].count, std::ssize(expected)) << step << " to " << maxZoom;
    for (int i = 0; i < lists[0].count; ++i)
      EXPECT_TRUE(showsZoom(lists[0].rects[i], expected[i], activeWidth, activeHeight));
  }
  // Only one camera has a largest zoom here, and there is nowhere to return the lists.
  const float maxZooms[] = {2, 0, 0};
  EXPECT_EQ(MVN_ZLVRN_SetZoomListByPrecision(phone.handle, Zooms{0.5, 0.5, 0.5}.data(), maxZooms, nullptr),
            ZLVRN_NOTHING_TO_DO);
}

TEST_F(ZoomQueries, FineGeneratedListsRepeatNoCropAndCanBeInstalled) {
  // The body runs again and again with an allocation failing, so each step must cope with a fault.
  // Every run has a phone of its own, since initialisation itself may be what fails.
  const int faults = failEachAllocation([&](const AllocationFault& fault) {
    Phone own(rig);
    if (MVN_ZLVRN_Init(&own.handle, &own.param) != ZLVRN_OK) return;
    MVN_ZLVRN_SetImageSize(own.handle, own.sizes.data(), ZLVRN_ZOOM_MODE_PER_CAMERA);
    ZoomList* lists = nullptr;
    ASSERT_EQ(MVN_ZLVRN_SetZoomListByPrecision(own.handle, Zooms{2e-4f, 1, 1}.data(), Zooms{2, 2, 2}.data(), &lists),
              0);
    EXPECT_EQ(MVN_ZLVRN_SetZoomList(own.handle, lists), ZLVRN_OK);
    // Both list calls must succeed even when memory ran out, but the lists' contents are checked
    // only in a run without a fault.
    if (fault.struck()) return;

    // Steps of 0.0002 from 1 to 2 make 5000 zooms, while the crop's height only falls from 3000 to
    // 1500 rows. Many zooms round to the same crop, and those must be left out.
    EXPECT_GT(lists[0].count, 700);
    for (int i = 1; i < lists[0].count; ++i) {
      const Rect& crop = lists[0].rects[i];
      const Rect& before = lists[0].rects[i - 1];
      ASSERT_LT(crop.right - crop.left, before.right - before.left);
      ASSERT_LT(crop.bottom - crop.top, before.bottom - before.top);
    }
  });
  EXPECT_GE(faults, 12);
}

TEST_F(ZoomQueries, MappedRatiosMoveTheCameraChanges) {
  phone.open();
  ASSERT_EQ(MVN_ZLVRN_SetMappedFOVRatio(phone.handle, Zooms{2, 0, 2.5}.data()), ZLVRN_OK);
  // The cameras seem to change at 2 and 2 * 2.5 = 5, while they really change at 1.6 and 3.2. In
  // between the zoom is interpolated: 4 is two thirds of the way from 2 to 5 and gives 1.6 + 1.6 *
  // 2 / 3 = 2.6667. 7.28 at 8 lies on the line from 3.2 at 5 to 10 at 10.
  const std::pair<double, double> cases[] = {{1, 1},   {1.25, 1.15}, {2, 1.6}, {4, 2.6667},
                                             {5, 3.2}, {8, 7.28},    {20, 20}};
  for (const auto& [seen, real] : cases) EXPECT_NEAR(zoomFor(seen), real, 0.005) << seen;

  MVN_ZLVRN_SetMappedFOVRatio(phone.handle, Zooms{2, 0, 0}.data());
  EXPECT_NEAR(zoomFor(4), 3.2, 0.005) << "an unset ratio is the real one";
  MVN_ZLVRN_SetImageSize(phone.handle, phone.sizes.data(), ZLVRN_ZOOM_MODE_PER_CAMERA);
  // Setting the sizes also drops the mapped ratios.
  EXPECT_NEAR(zoomFor(4), 4, 0.005);
}

TEST_F(ZoomQueries, RequestsAreMeasuredOnTheReferenceCamera) {
  phone.param.referenceCamera = kTele;
  phone.open();
  // Zoom 2 on the tele camera is 2 * 3.2 on the ultra-wide one.
  EXPECT_NEAR(zoomFor(2), 6.4, 0.005);
  EXPECT_TRUE(showsZoom(zoomVal(viewAt(2))[kUltraWide], 2)) << "the crop query applies no chain";

  phone.param.referenceCamera = kWide;
  phone.open();
  EXPECT_NEAR(zoomFor(0.8), 1.28, 0.005);
  ASSERT_EQ(MVN_ZLVRN_SetMinViewRatio(phone.handle, 0.5f), ZLVRN_OK);
  EXPECT_NEAR(zoomFor(0.5), 1, 0.005);
  // The smallest view, 0.5, now means the whole ultra-wide image. From there to 1 the zoom is
  // interpolated between 1 and 1.6, so 0.8 gives 1 + 0.6 * 0.6 = 1.36. From 1 upwards nothing
  // changes.
  EXPECT_NEAR(zoomFor(0.8), 1.36, 0.005);
  EXPECT_NEAR(zoomFor(2), 3.2, 0.005);

  MVN_ZLVRN_Uninit(&phone.handle);
  ASSERT_EQ(MVN_ZLVRN_Init(&phone.handle, &phone.param), ZLVRN_OK);
  EXPECT_EQ(queryWindows(viewAt(2)), ZLVRN_UNSUPPORTED) << "there are no ratios before the sizes";
}

TEST_F(ZoomQueries, OnlyAPairWithoutCalibrationGoesByItsFieldsOfView) {
  phone.param.caliBlobUwWSize = 0;
  const struct {
    float ultraWide, wide, tele;
    double ratio;
  } cases[] = {{80.9f, 45.9f, 20, 2.0258}, {10, 5, 2, 1}};
  for (const auto& [ultraWide, wide, tele, ratio] : cases) {
    phone.param.fovUltraWide = ultraWide;
    phone.param.fovWide = wide;
    phone.param.fovTele = tele;
    phone.open();
    // The ultra-wide zoom is 8, so dividing it by the wide camera's zoom gives back the ratio in
    // use.
    EXPECT_NEAR(8 / zoomFor(8, kWide), ratio, 0.001);
    // The wide and tele pair still has its calibration, so its ratio stays 2 whatever the fields
    // of view say.
    EXPECT_NEAR(zooms[kWide] / zooms[kTele], 2, 0.002);
  }

  // Less than a degree counts as no field of view, and as no camera.
  phone.param.fovUltraWide = 120;
  phone.param.fovWide = phone.param.fovTele = 0.5f;
  phone.open();
  EXPECT_TRUE(showsZoom(zoomVal(viewAt(2))[kWide], 2));
  EXPECT_EQ(queryWindows(viewAt(2)), ZLVRN_UNSUPPORTED);
}

TEST_F(ZoomQueries, WindowsAreEvenExclusiveAndStayInsideTheImage) {
  // The far edges are exclusive. A window scales with the image and its edges are made even: at a
  // width of 4004 the edges 1001 and 3003 become 1000 and 3002. A shift is subtracted. The near
  // edge is first held inside the image, then the far edge is cut: a shift of -1000 moves the rows
  // to 1750 and 3250, which ends at 3000.
  const struct {
    uint32_t imageWidth;
    int shiftX, shiftY;
    Rect window;
  } cases[] = {
      {4000, 0, 0, {1000, 750, 3000, 2250}},
      {4004, 0, 0, {1000, 750, 3002, 2250}},
      {4006, 0, 0, {1002, 750, 3004, 2250}},
      {4000, 11, -10, {988, 760, 2988, 2260}},
      {4000, 5000, -1000, {0, 1750, 2000, 3000}},
      {4000, INT32_MIN, INT32_MAX, {4000, 0, 4000, 1500}},
      {10000, 0, 0, {}},
  };
  // A camera without a crop gets an empty window and a zoom of 0.
  current[1 + kTele] = {};
  for (const auto& [imageWidth, shiftX, shiftY, window] : cases) {
    phone.sizes[kUltraWide].imageWidth = imageWidth;
    phone.open();
    ASSERT_EQ(queryWindows(viewAt(2), kUltraWide, shiftX, shiftY), ZLVRN_OK);
    EXPECT_EQ(windows[kUltraWide], window);
    EXPECT_FLOAT_EQ(zooms[kUltraWide], 2);
    EXPECT_NEAR(windows[kWide].left + windows[kWide].right, 4000, 2) << "only the named camera moves";
    EXPECT_EQ(windows[kTele], Rect{});
    EXPECT_EQ(zooms[kTele], 0);
  }
}

TEST_F(ZoomQueries, ConvertsRectanglesAndShifts) {
  phone.sizes = {{{4000, 3000, 4000, 3000}, {10000, 9000, 4000, 3000}, {2000, 1500, 4000, 3000}}};
  phone.open();
  Rect rect = {100, 200, 3099, 2399};
  Rect* const rects[] = {&rect, nullptr, nullptr};
  ASSERT_EQ(MVN_ZLVRN_ConvertCropROIForDC(phone.handle, rects, 0, 3840, 2160, &rect), ZLVRN_OK);
  // The origin moves to a centred area of 3840 by 2160: (4000 - 3840) / 2 = 80 and (3000 - 2160) /
  // 2 = 420 are subtracted. The size is kept, an edge may become negative, and the result may
  // overwrite the input.
  EXPECT_EQ(rect, (Rect{20, -220, 3019, 1979}));

  const auto convert = [&](int camera) {
    std::array<int32_t, 3> result = {0, 101, -51};
    result[0] = MVN_ZLVRN_ConvertImageShiftFromActiveRangeToFectchWin(phone.handle, camera, &result[1], &result[2]);
    return result;
  };
  // Division cuts towards zero, so -51 / 2 gives -25.
  EXPECT_EQ(convert(kWide), (std::array{0, 50, -25})) << "2.5 counts as 2";
  EXPECT_EQ(convert(kTele), (std::array{0, 202, -102})) << "the image is larger than the sensor";
  phone.sizes[kWide].imageHeight = 0;
  phone.open();
  // A refusal leaves both shifts as they were.
  EXPECT_EQ(convert(kWide), (std::array{2, 101, -51}));
}

}  // namespace
}  // namespace zelvorin::test
