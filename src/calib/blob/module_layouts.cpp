/*
 * Turns one factory byte block into a calibration container. convertVendorCali checks the spans
 * and convert picks a converter by layout; that one fills a record, module records or a bundle and
 * has it written to a local container, which is copied out on success. Fields are read at fixed
 * byte offsets, so the source length must be matched before the first read. The double layouts
 * differ in rotation form and units, the float layouts in offsets and signs, which a table keyed
 * by length supplies.
 */
#include "calib/blob/module_layouts.h"

#include <algorithm>
#include <bit>
#include <numbers>
#include <utility>

#include "calib/blob/bundle.h"
#include "calib/blob/cali_record.h"
#include "calib/blob/rotation.h"

namespace zelvorin::calib {
namespace {

static_assert(!isHostBigEndian(), "the layouts are little-endian and are read as they lie");

// Copies the value out, since offsets such as 63 are not aligned for a float. The caller must make
// sure that offset + sizeof(T) lies within the source; the converters compare its length first.
template <typename T>
T fieldAt(ByteSpan source, size_t offset) {
  return loadUnaligned<T>(source.subspan(offset, sizeof(T)).data());
}

Vec3d negated(const Vec3d& v) { return {-v[0], -v[1], -v[2]}; }
double toDegrees(double radians) { return radians * 180 / std::numbers::pi; }

// The layouts of doubles

struct DoubleCamera {
  double fx, fy, cx, cy, skew, k1, k2, k3, p1, p2;
  std::array<double, 4> unused;
  double sensorWidth;  // in the unit of the metric layout's intrinsics
  double width, height;
  std::array<double, 11> reserved;

  // A size field carries two values in one number: the image side times kSizeFieldScale, plus a
  // tangential coefficient. p1 travels with the width and p2 with the height.
  StoredCamera<double> stored() const {
    return {fx, fy, cx, cy, skew, k1, k2, k3, p1 + kSizeFieldScale * width, p2 + kSizeFieldScale * height};
  }
};

// These 62 doubles take 496 bytes. They start at byte 0 of a 512-byte source and at byte 8 of a
// 528-byte one, which leaves 16 or 24 bytes unread at the end.
struct DoubleLayout {
  DoubleCamera narrower;
  DoubleCamera wider;
  Vec3d angles;  // Euler angles in degrees, but a rotation vector in kVectorDoubles
  Vec3d translation;

  CaliRecord stored(const Vec3d& rotation, const Vec3d& degrees) const {
    return {narrower.stored(), wider.stored(), rotation, degrees, translation, 0, 0, 0};
  }
};
static_assert(sizeof(DoubleLayout) == 62 * sizeof(double));

// Swapping the size fields moves p1 and p2 along with the sides. With width 4000, a principal
// point of (1990, 1510) becomes (1510, 2010). The plain width has to be passed in, because the
// record's own width field already has p1 mixed into it.
void turnAxes(StoredCamera<double>& camera, double width) {
  std::swap(camera.fx, camera.fy);
  std::swap(camera.widthField, camera.heightField);
  camera.cx = std::exchange(camera.cy, width - camera.cx);
}

CaliRecord quarterTurnRecord(const DoubleLayout& layout) {
  CaliRecord record = layout.stored(eulerToRotVecZYX(layout.angles), layout.angles);
  turnAxes(record.narrower, layout.narrower.width);
  turnAxes(record.wider, layout.wider.width);
  // Maps (1, 2, 3) to (2, -1, 3). The braces build the new vector from the old values before
  // anything is assigned. The turn follows the Euler conversion, so the layout's angles enter that
  // one unturned.
  for (Vec3d* v : {&record.rotation, &record.degrees, &record.translation}) *v = {(*v)[1], -(*v)[0], (*v)[2]};
  return record;
}

// The metric layout measures the principal point from the centre of the sensor.
CaliStatus metricToPixels(DoubleCamera& camera) {
  // A width between 0 and 1 truncates to 0 and is refused before it can become a divisor. A sensor
  // width of 0 is refused below for the same reason.
  const int32_t wholeWidth = truncateTo(camera.width);
  if (wholeWidth == 0) return CaliStatus::kRejected;
  const double pixelPitch = camera.sensorWidth / wholeWidth;
  if (pixelPitch == 0) return CaliStatus::kRejected;
  // With a sensor width of 8 and 4000 pixels the pitch is 0.002, so an fx of 6 becomes 3000 and a
  // cx of 0.1 becomes 50 + 2000 = 2050. Both axes share this pitch.
  camera.fx /= pixelPitch;
  camera.fy /= pixelPitch;
  camera.cx = camera.cx / pixelPitch + camera.width / 2;
  camera.cy = camera.cy / pixelPitch + camera.height / 2;
  return CaliStatus::kOk;
}

CaliStatus convertDoubles(ModuleLayout kind, ByteSpan source, CaliContainer& container) {
  const bool shifted = kind == ModuleLayout::kVectorDoubles;
  if (source.size() != (shifted ? 528 : 512)) return CaliStatus::kRejected;
  auto layout = fieldAt<DoubleLayout>(source, shifted ? sizeof(double) : 0);
  const auto write = [&](const CaliRecord& record) {
    return caliContainerWriteOne(kTagRecordB, bytesOf(record), container);
  };
  switch (kind) {
    // eulerToRotVec describes the transposed product, and negating a rotation vector inverts the
    // rotation, so the record gets that of Rx Ry Rz itself. The degrees go in unchanged.
    case ModuleLayout::kEulerDoubles: return write(layout.stored(negated(eulerToRotVec(layout.angles)), layout.angles));
    case ModuleLayout::kVectorDoubles: return write(layout.stored(layout.angles, {}));
    case ModuleLayout::kQuarterTurnDoubles: return write(quarterTurnRecord(layout));
    // Only kMetricDoubles arrives here, as convert passes on just four kinds. The third angle
    // changes sign before both of its uses, so the rotation vector and the stored degrees both
    // carry the change.
    default:
      RETURN_IF_FAILED(metricToPixels(layout.narrower));
      RETURN_IF_FAILED(metricToPixels(layout.wider));
      layout.angles[2] = -layout.angles[2];
      layout.translation = negated(layout.translation);
      return write(layout.stored(eulerToRotVec(layout.angles), layout.angles));
  }
}

// The layouts of floats that their length tells apart

struct FloatCamera {
  int32_t height, width;
  Intrinsics intrinsics;
  std::array<float, 3> radial;
  float unused;
  float p1, p2;
};

struct FloatPose {
  Vec3f rotation;
  Vec3f translation;
};

struct FloatLayout {
  size_t length;
  size_t narrowerFx, widerFx, pose;  // byte offsets
  // Each is 1 or -1. degreesSign acts on the rotation after rotationSign has: in the 1675-byte row
  // both are -1, so 0.1 rad is stored as -0.1 rad but as about +5.73 degrees.
  double rotationSign, degreesSign, translationSign;
  bool floatSizeFields = false;  // rounded to float, which loses small tangential coefficients
};

constexpr FloatLayout kBundleableLayout = {3102, 63, 1580, 3074, 1, -1, 1};
// The length alone selects a row, so lengths must stay unique. An fx offset must be at least 8,
// and cameras and pose must end within the length, because nothing checks the reads later.
constexpr FloatLayout kFloatLayouts[] = {
    {1675, 1580, 63, 1647, -1, -1, -1},     {2450, 1580, 63, 2422, 1, -1, 1}, kBundleableLayout,
    {3690, 63, 1580, 3662, 1, 1, -1},       {3946, 63, 1580, 3918, 1, -1, 1}, {4257, 33, 2135, 4216, 1, -1, 1},
    {7988, 26, 4230, 7861, 1, -1, 1, true},
};

// The table points at fx, but the struct begins 8 bytes earlier with height and width: offset 63
// reads from byte 55.
FloatCamera cameraAt(ByteSpan source, size_t fxOffset) {
  return fieldAt<FloatCamera>(source, fxOffset - offsetof(FloatCamera, intrinsics));
}

StoredCamera<double> toStored(const FloatCamera& camera, bool floatSizeFields) {
  const auto sizeField = [&](int32_t size, float tangential) -> double {
    const int64_t scaled = int64_t{size} * kSizeFieldScale;
    return floatSizeFields ? static_cast<float>(scaled) + tangential : static_cast<double>(scaled) + tangential;
  };
  const auto& [fx, fy, cx, cy] = camera.intrinsics;
  const auto& [k1, k2, k3] = camera.radial;
  return {fx, fy, cx, cy, 0, k1, k2, k3, sizeField(camera.width, camera.p1), sizeField(camera.height, camera.p2)};
}

// Module records

constexpr size_t kModuleBlockBytes = 512;

// Takes at most three offsets, the room in both arrays. `entries` only points into `records`,
// which must therefore live until the write. They start as zeros because moduleBlockToRecord
// leaves the last nine doubles alone, and those are stored too.
CaliStatus convertModuleBlocks(ByteSpan source, std::initializer_list<size_t> offsets, CaliContainer& container) {
  std::array<ModuleRecord, 3> records = {};
  std::array<CaliEntryData, 3> entries;
  size_t count = 0;
  for (const size_t offset : offsets) {
    moduleBlockToRecord(source.subspan(offset, kModuleBlockBytes), records[count]);
    entries[count] = {kTagModuleRecord, bytesOf(records[count])};
    ++count;
  }
  return caliContainerWrite(std::span(entries).first(count), container);
}

// Bundles

struct OnePairBundle {
  std::array<uint32_t, 9> header;
  std::array<std::array<uint32_t, 3>, 2> cameras;
  BundlePairRecord pair;
};
constexpr uint32_t kLongBundleWords = sizeof(OnePairBundle) / sizeof(uint32_t);
constexpr uint32_t kShortBundleWords = kLongBundleWords - kLongPairWords + kShortPairWords;

BundlePairRecord::Camera toBundled(const FloatCamera& camera) {
  return {camera.intrinsics,
          0,
          camera.radial,
          camera.p1,
          camera.p2,
          static_cast<float>(camera.width),
          static_cast<float>(camera.height)};
}

CaliStatus convertFloatsToBundle(ByteSpan source, CaliContainer& container) {
  OnePairBundle bundle = {};
  bundle.header = {kShortBundleWords, 12021, 999, 5105, 2, 1, kShortPairWords, 0, 0};
  bundle.cameras[1][0] = 1;
  bundle.pair.ids = {0, 1};
  // The cameras change places against the record that the same bytes give.
  bundle.pair.cameras = {toBundled(cameraAt(source, kBundleableLayout.widerFx)),
                         toBundled(cameraAt(source, kBundleableLayout.narrowerFx))};
  const auto pose = fieldAt<FloatPose>(source, kBundleableLayout.pose);
  bundle.pair.pose = {pose.rotation, {}, pose.translation, {}};
  // The sign matches degreesSign in the 3102-byte row, so the bundle and the record give the same
  // degrees for the same bytes, up to rounding.
  for (int i = 0; i < 3; ++i) bundle.pair.pose.unusedAngles[i] = static_cast<float>(toDegrees(-pose.rotation[i]));
  return caliContainerWriteOne(kTagBundle, bytesOf(bundle).first(kShortBundleWords * sizeof(uint32_t)), container);
}

CaliStatus convertCompactBundle(ByteSpan source, CaliContainer& container) {
  const auto word = [&](size_t offset) { return fieldAt<uint32_t>(source, offset); };
  // Stores the bit pattern of a float in an integer word: 2 becomes 0x40000000, the bits of 2.0f.
  // The words taken from the source are copied bit for bit instead.
  const auto asFloat = [](uint32_t value) { return std::bit_cast<uint32_t>(static_cast<float>(value)); };
  const auto copy = [&]<typename T>(T& field, size_t offset) { field = fieldAt<T>(source, offset); };

  OnePairBundle bundle = {};
  bundle.header = {
      asFloat(kLongBundleWords), word(4), word(8), word(12), asFloat(2), asFloat(1), word(24), word(550), word(554)};
  bundle.cameras = {{{word(36), word(558), word(562)}, {word(48), word(566), word(570)}}};

  BundlePairRecord& pair = bundle.pair;
  copy(pair.ids, 60);
  copy(pair.words2And3, 574);
  copy(pair.cameras, 76);
  copy(pair.pose, 172);
  copy(pair.word39, 586);
  copy(pair.moduleWords, 220);
  copy(pair.radial, 228);
  // The long form's intrinsics come as 16-bit whole numbers at 276 and 284, ending at 292 where
  // its rotation starts. Skew and tangential terms are taken from pair.cameras, which must have
  // been copied by then.
  for (int i = 0; i < 2; ++i) {
    const auto whole = fieldAt<std::array<uint16_t, 4>>(source, 276 + 8 * i);
    const auto pixels = [&](int index) { return static_cast<float>(whole[index]); };
    const BundlePairRecord::Camera& camera = pair.cameras[i];
    pair.longFormCameras[i] = {{pixels(0), pixels(1), pixels(2), pixels(3)}, camera.skew, camera.p1, camera.p2};
  }
  BundlePairRecord::Pose& pose = pair.longFormPose;
  copy(pose.rotation, 292);
  copy(pose.translation, 304);
  pose.unused = pair.pose.unused;
  // Scaled as if the rotation were in degrees, which it is not. Nothing reads these.
  for (int i = 0; i < 3; ++i) pose.unusedAngles[i] = static_cast<float>(pose.rotation[i] * std::numbers::pi / 180);
  return caliContainerWriteOne(kTagBundle, bytesOf(bundle), container);
}

CaliStatus convert(ModuleLayout layout, ByteSpan source, CaliContainer& container) {
  switch (layout) {
    case ModuleLayout::kEulerDoubles:
    case ModuleLayout::kVectorDoubles:
    case ModuleLayout::kQuarterTurnDoubles:
    case ModuleLayout::kMetricDoubles: return convertDoubles(layout, source, container);
    case ModuleLayout::kFloatsByLength: return convertVendorCaliByLength(source, container);
    case ModuleLayout::kThreeModuleBlocks:
      if (source.size() != 2300) return CaliStatus::kNothingUsable;
      return convertModuleBlocks(source, {740, 1260, 1780}, container);
    case ModuleLayout::kOneModuleBlock:
      if (source.size() != kModuleBlockBytes) return CaliStatus::kRejected;
      return convertModuleBlocks(source, {0}, container);
    case ModuleLayout::kFloatsAsBundle:
      // An empty source is kRejected, unlike other wrong lengths of this layout.
      if (source.empty()) return CaliStatus::kRejected;
      if (source.size() != kBundleableLayout.length) return CaliStatus::kNothingUsable;
      return convertFloatsToBundle(source, container);
    case ModuleLayout::kCompactBundle:
      if (source.size() != kCompactBundleBytes) return CaliStatus::kNothingUsable;
      return convertCompactBundle(source, container);
  }
  return CaliStatus::kRejected;
}

}  // namespace

// The order of the append calls is the record's layout, so moving one shifts the doubles after it.
// The rotation vector in floats 43 to 45 is expanded to a 3 by 3 matrix, which fills the doubles
// 23 to 31.
void moduleBlockToRecord(ByteSpan block, ModuleRecord& record, std::array<uint32_t, 3>* ids) {
  const auto floats = fieldAt<std::array<float, 57>>(block, 0);
  const Mat3d rotation = rotVecToRotMat({floats[43], floats[44], floats[45]});
  auto out = record.begin();
  const auto append = [&](int first, int last) { out = std::copy(&floats[first], &floats[last] + 1, out); };

  *out++ = 55.0;  // the doubles in use
  append(1, 2);
  append(19, 26);
  append(29, 38);
  append(41, 42);
  out = std::copy(rotation.begin(), rotation.end(), out);
  append(46, 53);
  append(55, 56);
  append(7, 8);
  append(54, 54);
  append(18, 18);
  append(13, 14);
  // 48 doubles are written by now, and the seven zeros complete the 55 announced in the first one.
  std::fill_n(out, 7, 0.0);
  if (ids != nullptr) {
    *ids = {truncateTo<uint32_t>(floats[15]), truncateTo<uint32_t>(floats[16]), truncateTo<uint32_t>(floats[3])};
  }
}

CaliStatus convertVendorCaliByLength(ByteSpan source, CaliContainer& container) {
  const FloatLayout* layout = std::find_if(std::begin(kFloatLayouts), std::end(kFloatLayouts),
                                           [&](const FloatLayout& known) { return known.length == source.size(); });
  if (layout == std::end(kFloatLayouts)) return CaliStatus::kRejected;

  CaliRecord record = {};
  record.narrower = toStored(cameraAt(source, layout->narrowerFx), layout->floatSizeFields);
  record.wider = toStored(cameraAt(source, layout->widerFx), layout->floatSizeFields);
  const auto pose = fieldAt<FloatPose>(source, layout->pose);
  for (int i = 0; i < 3; ++i) {
    record.rotation[i] = layout->rotationSign * pose.rotation[i];
    record.degrees[i] = toDegrees(layout->degreesSign * record.rotation[i]);
    record.translation[i] = layout->translationSign * pose.translation[i];
  }
  return caliContainerWriteOne(kTagRecordB, bytesOf(record), container);
}

CaliStatus convertVendorCali(ModuleLayout layout, ByteSpan source, std::span<uint8_t> container) {
  CaliContainer converted;
  if (source.data() == nullptr || container.data() == nullptr || container.size() != converted.size()) {
    return CaliStatus::kRejected;
  }
  RETURN_IF_FAILED(convert(layout, source, converted));
  std::copy(converted.begin(), converted.end(), container.begin());
  return CaliStatus::kOk;
}

}  // namespace zelvorin::calib
