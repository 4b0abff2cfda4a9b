/*
 * Checks how the exported functions treat their arguments: what Init accepts, which calls refuse
 * null pointers and bad indices, and which answers are fixed. Most tests change a Phone's
 * parameters, open it and compare status codes, with few pictures involved. The order matters,
 * since open() passes the parameters on and later changes to them need another Init. Phone's
 * destructor releases the handle, so a test may stop at any point without cleaning up.
 */
#include <cmath>
#include <cstring>
#include <functional>

#include "tests/support/faults.h"
#include "tests/zoom/phone.h"

namespace zelvorin::test {
namespace {

TEST(Init, ChecksFieldsOfViewAndCalibrations) {
  // Every change starts from the defaults of 120, 80 and 45 degrees. The angles may stay equal but
  // not grow from ultra-wide to tele. A blob counts as absent when its pointer is null or its size
  // is 0, and one present blob is enough. A blob that is present but too short is refused even
  // though the other two are good.
  const struct {
    const char* what;
    std::function<void(InitParam&)> change;
    int32_t status;
  } cases[] = {
      {"equal neighbours", [](InitParam& p) { p.fovTele = p.fovWide; }, ZLVRN_OK},
      {"tele wider than wide", [](InitParam& p) { p.fovTele = 90; }, ZLVRN_BAD_ARGUMENT},
      {"wide wider than ultra-wide", [](InitParam& p) { p.fovWide = 121; }, ZLVRN_BAD_ARGUMENT},
      {"no tele", [](InitParam& p) { p.fovTele = 0; }, ZLVRN_BAD_ARGUMENT},
      {"NaN", [](InitParam& p) { p.fovUltraWide = NAN; }, ZLVRN_BAD_ARGUMENT},
      {"one blob", [](InitParam& p) { p.caliBlobUwW = nullptr, p.caliBlobUwTSize = 0; }, ZLVRN_OK},
      {"no blob", [](InitParam& p) { p.caliBlobUwWSize = p.caliBlobUwTSize = p.caliBlobWTSize = 0; },
       ZLVRN_BAD_ARGUMENT},
      {"a short blob", [](InitParam& p) { p.caliBlobWTSize = 759; }, ZLVRN_BAD_ARGUMENT},
  };
  // Counted after the table is built, because its std::function objects may own heap memory. Each
  // Phone dies at the end of its round, so the count must come back to this value whether Init
  // succeeded or not.
  const int64_t blocks = liveHeapBlocks();
  for (const auto& [what, change, status] : cases) {
    Phone phone;
    change(phone.param);
    EXPECT_EQ(MVN_ZLVRN_Init(&phone.handle, &phone.param), status) << what;
    // The handle is set exactly when the status is ZLVRN_OK, so a caller may test either one.
    EXPECT_EQ(phone.handle != nullptr, status == ZLVRN_OK) << what;
  }
  EXPECT_EQ(liveHeapBlocks(), blocks);
}

TEST(Init, WithoutParametersReleasesTheHandle) {
  Phone phone;
  phone.open();
  // Init on a live handle with null parameters reports an error, yet it also releases the handle
  // and clears the pointer. The Uninit calls that follow show that a null handle and a null
  // pointer to one are both accepted.
  EXPECT_EQ(MVN_ZLVRN_Init(&phone.handle, nullptr), ZLVRN_BAD_ARGUMENT);
  EXPECT_EQ(phone.handle, nullptr);
  EXPECT_EQ(MVN_ZLVRN_Uninit(&phone.handle), ZLVRN_OK);
  EXPECT_EQ(MVN_ZLVRN_Uninit(nullptr), ZLVRN_OK);
}

TEST(Init, LeavesNothingBehindWhenMemoryRunsOut) {
  const int faults = failEachAllocation([](const AllocationFault&) {
    Phone phone;
    // No particular status is required, only that status and handle agree whichever allocation
    // failed.
    const int32_t status = MVN_ZLVRN_Init(&phone.handle, &phone.param);
    EXPECT_EQ(phone.handle != nullptr, status == ZLVRN_OK);
  });
  // Guards against a test that passes because hardly any allocation was made to fail.
  EXPECT_GE(faults, 5);
}

TEST(Interface, RefusesNullPointersAndBadIndices) {
  Phone phone;
  ZoomFusionHandle* const handle = phone.open();
  const float ones[] = {1, 1, 1};
  Rect rects[4] = {viewAt(2), viewAt(1), viewAt(1), viewAt(1)};
  Rect* rectPointers[3] = {};
  float* zooms[3] = {};
  Image* images[3] = {};
  const FrameParam param = {};
  int32_t shift = 0;
  void* data = nullptr;
  uint64_t sizes[6];

  // The calls run in the order written, as a braced list guarantees, and all those with a handle
  // share the same one. With three cameras, index 3 is the first one out of range.
  // ConvertCropROIForDC is refused once for index -1 and once for index 1, whose rectangle pointer
  // is null.
  const int32_t statuses[] = {
      MVN_ZLVRN_Init(nullptr, &phone.param),
      MVN_ZLVRN_SetImageSize(nullptr, phone.sizes.data(), 3),
      MVN_ZLVRN_SetImageSize(handle, nullptr, 3),
      MVN_ZLVRN_SetZoomList(handle, nullptr),
      MVN_ZLVRN_SetZoomListByPrecision(handle, ones, nullptr, nullptr),
      MVN_ZLVRN_SetMinViewRatio(nullptr, 0.5f),
      MVN_ZLVRN_SetMinViewRatio(handle, 0.0001f),
      MVN_ZLVRN_SetMinViewRatio(handle, NAN),
      MVN_ZLVRN_SetMappedFOVRatio(handle, nullptr),
      MVN_ZLVRN_SetSimulationDump(handle, 1, nullptr),
      MVN_ZLVRN_GetZoomVal(handle, rects[0], nullptr),
      MVN_ZLVRN_GetInputCropROI(handle, nullptr, nullptr, 0, 0, 0, rectPointers, zooms),
      MVN_ZLVRN_GetInputCropROI(handle, rects, nullptr, 0, 0, 0, rectPointers, nullptr),
      MVN_ZLVRN_ConvertImageShiftFromActiveRangeToFectchWin(handle, 3, &shift, &shift),
      MVN_ZLVRN_ConvertImageShiftFromActiveRangeToFectchWin(handle, 0, &shift, nullptr),
      MVN_ZLVRN_ConvertCropROIForDC(handle, rectPointers, -1, 10, 10, rects),
      MVN_ZLVRN_ConvertCropROIForDC(handle, rectPointers, 1, 10, 10, rects),
      MVN_ZLVRN_Process(handle, images, rects, &param, nullptr),
      MVN_ZLVRN_GetMetaData(handle, &data, nullptr),
      MVN_ZLVRN_GetCaliInfo(nullptr, sizes),
  };
  // The loop variable has to be a reference: its distance from the start of the array is the
  // number of the failing call, which a copy could not give.
  for (const int32_t& status : statuses) EXPECT_EQ(status, ZLVRN_BAD_ARGUMENT) << "call " << &status - statuses;
}

TEST(Interface, RefusesRequestsWithoutAReferenceCamera) {
  // -1 and 3 lie just outside the valid indices 0 to 2, and INT32_MAX would overflow if anything
  // were added to it before the check.
  for (const int32_t reference : {-1, 3, INT32_MAX}) {
    Phone phone;
    // Built while the reference camera is still valid, because emptyShot() uses it as an index
    // into `cameras`. open() expects Init to accept the bad value, so the refusal comes only with
    // the requests.
    Shot shot = phone.rampShot(kWide, 1);
    phone.param.referenceCamera = reference;
    ZoomFusionHandle* const handle = phone.open();
    Rect* rects[3];
    float* zooms[3];
    EXPECT_EQ(MVN_ZLVRN_GetZoomVal(handle, viewAt(2), rects), ZLVRN_BAD_ARGUMENT);
    EXPECT_EQ(MVN_ZLVRN_GetInputCropROI(handle, shot.rects.data(), nullptr, 0, 0, 0, rects, zooms), ZLVRN_BAD_ARGUMENT);
    EXPECT_EQ(shot.process(handle), ZLVRN_BAD_ARGUMENT);
  }
}

TEST(Interface, TranslatesBetweenIdsAndIndices) {
  Phone phone;
  // Both outer cameras now have the id 13, and 12 belongs to none. The lookup by id has to settle
  // on one of the two.
  phone.param.cameraIdUltraWide = phone.param.cameraIdTele;
  ZoomFusionHandle* const handle = phone.open();
  EXPECT_EQ(MVN_ZLVRN_GetCamraID(handle, kWide), 10u);
  EXPECT_EQ(MVN_ZLVRN_GetCamraID(handle, 3), 0xFFFFFFFF);
  EXPECT_EQ(MVN_ZLVRN_GetCamraID(nullptr, 0), 0xFFFFFFFF);
  EXPECT_EQ(MVN_ZLVRN_GetCameraType(handle, 10), kWide);
  EXPECT_EQ(MVN_ZLVRN_GetCameraType(handle, 13), kTele) << "a shared id belongs to the later camera";
  EXPECT_EQ(MVN_ZLVRN_GetCameraType(handle, 11), ZLVRN_CAMERA_NONE);
  EXPECT_EQ(MVN_ZLVRN_GetCameraType(handle, -1), ZLVRN_CAMERA_NONE);
}

TEST(Interface, GivesItsFixedAnswers) {
  const VersionInfo& version = *MVN_ZLVRN_GetVersion();
  EXPECT_EQ(std::tuple(version.codebase, version.major, version.minor, version.build), std::tuple(1, 2, 12523, 358));
  EXPECT_STREQ(version.version, "Morvane_Zelvorin_1.2.125231001.358_#21220-3-B32706");
  EXPECT_STREQ(version.buildDate, "01/28/2020");
  EXPECT_EQ(MVN_ZLVRN_GetVersionStatus(), 128);
  // The OR is zero only if both functions return zero.
  EXPECT_EQ(MVN_ZLVRN_GetDebugInfo() | MVN_ZLVN_SetDump(), 0);
  // Called with a null handle, so the answer cannot depend on one.
  for (const auto correction : {MVN_ZLVRN_SetDCCaliData, MVN_ZLVRN_SetDCCaliMapInfo, MVN_ZLVRN_SetDCFrameInfo2,
                                MVN_ZLVRN_EnableDistortionCorrection}) {
    EXPECT_EQ(correction(nullptr, 1, 2.0), ZLVRN_UNSUPPORTED);
  }
}

TEST(CaliInfo, ListsTheNarrowerCameraFirstAndZerosForAMissingPair) {
  // The first camera has the shorter focal length and so the wider view; its size must therefore
  // come second in the answer.
  const sim::CalibrationBlob blob = sim::calibrate(sim::Camera(4000, 3000, 3000), sim::Camera(3264, 2448, 5000));
  CaliBlob blobs[3] = {};
  std::array<uint64_t, 6> sizes;
  // The 7s show whether anything was written. After two refused calls the first entry must still
  // hold one.
  sizes.fill(7);
  EXPECT_EQ(MVN_ZLVRN_GetCaliInfo(blobs, sizes.data()), ZLVRN_NOTHING_TO_DO);

  // Too short for a calibration. Here that gives ZLVRN_UNSUPPORTED, whereas Init answers a short
  // blob with ZLVRN_BAD_ARGUMENT.
  blobs[1] = {blob.data(), 700};
  EXPECT_EQ(MVN_ZLVRN_GetCaliInfo(blobs, sizes.data()), ZLVRN_UNSUPPORTED);
  EXPECT_EQ(sizes[0], 7u);

  blobs[1].size = blob.size();
  ASSERT_EQ(MVN_ZLVRN_GetCaliInfo(blobs, sizes.data()), ZLVRN_OK);
  // Each pair fills two entries, so blob 1 lands in entries 2 and 3. An entry packs the width into
  // the low 32 bits and the height into the high ones; the shift binds tighter than the OR.
  EXPECT_EQ(sizes, (std::array<uint64_t, 6>{0, 0, 3264 | 2448ull << 32, 4000 | 3000ull << 32, 0, 0}));
}

}  // namespace
}  // namespace zelvorin::test
