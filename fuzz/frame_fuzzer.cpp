// Feeds MVN_ZLVRN_Process. The input picks a small pair of pictures that fuses and a size for it, and goes on with a
// list of changes to what the caller passes. An empty list gives a fused frame.
#include <filesystem>
#include <optional>
#include <random>

#include "fuzz/caller_image.h"
#include "fuzz/input.h"
#include "sim/phone/camera_session.h"
#include "sim/rig/drawn_face.h"

namespace zelvorin::fuzz {
namespace {

// Smaller pictures have too few corners to be aligned.
constexpr int kStockSide = 320;
// Comes to 80, 160 and 64. faceAt(64, 128, 51) uses the same quarter, half and fifth in 256ths.
constexpr sim::DrawnFace kStockFace = {kStockSide / 4, kStockSide / 2, kStockSide / 5};
// These keep a run short. A long, low image still exceeds the work size, and is reduced to it.
constexpr int kMaxSide = 1700;
constexpr int kMaxPixels = 130'000;
// Includes the last process call of a run, so two kNextFrame changes get a frame and a third does
// nothing.
constexpr int kMaxFrames = 3;
constexpr int kMaxChanges = 40;

// Square pictures, from which those of any shape are cut.
struct StockPair {
  StockPair(sim::Pair pair, double pairRatio, double pairZoom, bool withDepth)
      : ratio(pairRatio), zoom(pairZoom), shot(render(pair, withDepth)) {}

  // Runs while the constructor is still about to fill shot, so it may read ratio and zoom, which
  // are declared before shot, but not shot itself.
  sim::Shot render(sim::Pair pair, bool withDepth) const {
    sim::Phone phone(kStockSide, kStockSide, ratio, ratio);
    phone.wider(pair).blurSigma = 0.8;
    sim::Scene scene = sim::wallScene(phone, pair);
    scene.push_back(sim::faceLayer(kStockFace, phone.wider(pair).zoomed(std::max(zoom, 1.0)), scene[0].depth - 1));
    if (withDepth) {
      sim::addNearObject(scene, phone, pair);
      scene.back().depth /= 3;  // the same parallax in pixels as a large frame has
    }
    return {phone, pair, zoom, scene};
  }

  double ratio;
  double zoom;
  sim::Shot shot;
};

// Rendered at the first call and kept until the process ends, so runs share the pictures and a
// Caller can hold a reference to one.
const std::array<StockPair, 4>& stockPairs() {
  static const std::array<StockPair, 4> pairs = {{{sim::Pair::kWideAndTele, 2, 1.6, false},
                                                  {sim::Pair::kUltraWideAndWide, 2, 1.8, true},
                                                  {sim::Pair::kWideAndTele, 4, 3.2, false},
                                                  {sim::Pair::kWideAndTele, 1.4, 0.8, false}}};
  return pairs;
}

struct Size {
  int width, height;
};

// The width is settled first, as it bounds the height: 1700 leaves at most 130000 / 1700 = 76
// rows, 320 leaves 406. Without input left, the usual size comes back unchanged.
Size sizeNear(Input& input, Size usual) {
  const auto side = [&](int length) { return input.flag() ? input.below(kMaxSide) : length + input.any<int8_t>(); };
  const int width = std::clamp(side(usual.width), 1, kMaxSide);
  return {width, std::clamp(side(usual.height), 1, std::min(kMaxSide, kMaxPixels / width))};
}

// A change to the pixels of a rectangle, whose sides are given in 256ths of the image's.
struct Blemish {
  enum class Kind { kFill, kNoise, kChecks, kBrighten, kLowerContrast, kSlide, kCount };

  explicit Blemish(Input& input)
      : kind(input.choice<Kind>()), amount(input.any<uint8_t>()), margins(input.any<decltype(margins)>()) {}

  // The right and bottom margins are shares of what the left and top ones leave, so the rectangle
  // keeps at least one pixel. With a width of 320 and margins of 64 and 128, left is 80 and right
  // is 320 - 240 * 128 / 256 = 200.
  void applyTo(Plane<uint8_t> image) const {
    const int left = image.width * margins[0] / 256;
    const int top = image.height * margins[1] / 256;
    const int right = image.width - (image.width - left) * margins[2] / 256;
    const int bottom = image.height - (image.height - top) * margins[3] / 256;
    // Starts from the default seed each time, so an input gives the same noise whenever it is run
    // again.
    std::minstd_rand random;
    for (int y = top; y < bottom; ++y) {
      uint8_t* row = image.row(y);
      for (int x = left; x < right; ++x) {
        switch (kind) {
          case Kind::kFill: row[x] = amount; break;
          // An amount of 20 adds -10 to 10. Sums outside a byte wrap around, so noise can turn
          // white into black.
          case Kind::kNoise: row[x] = static_cast<uint8_t>(row[x] + random() % (amount + 1) - amount / 2); break;
          // The low four bits set the width of a check and the high four its height: 0x37 gives
          // checks 8 wide and 4 high.
          case Kind::kChecks: row[x] = (x / (1 + amount % 16) + y / (1 + amount / 16)) % 2 * 255; break;
          case Kind::kBrighten: row[x] = std::min(row[x] * amount / 64, 255); break;
          case Kind::kLowerContrast: row[x] = 128 + (row[x] - 128) * amount / 256; break;
          // Moves the row left by up to 63 pixels, in place. Going from left to right reads each
          // source before it is overwritten, except where the index wraps to the row's start.
          default: row[x] = row[(x + amount / 4) % image.width];
        }
      }
    }
  }

  Kind kind;
  uint8_t amount;
  std::array<uint8_t, 4> margins;
};

// A byte modulo kCount picks one, so 23 means kAddFace. Adding or moving an enumerator changes
// what stored inputs do.
enum class Change {
  kNextFrame,
  kBlemishOne,
  kBlemishBoth,
  kAddFace,
  kAddOddFace,
  kCalibration,
  kCalibrationOfPair,
  kSensorSize,
  kMappedRatio,
  kZoom,
  kRect,
  kWindow,
  kOrientation,
  kSize,
  kPadding,
  kFormat,
  kFormatOfAll,
  kMissingPlane,
  kCameraOnOrOff,
  kDump,
  kCount
};

uint32_t anyFormat(Input& input) {
  // One of each layout that the library knows, in the copy or in the scalers.
  static constexpr uint32_t kFormats[] = {0x801, 0x802, 0x803, 0x805, 0x701, 0x601, 0x602, 0x603,
                                          0x604, 0x501, 0x401, 0x302, 0x201, 0x101, 0xD09, 0xF01};
  const uint32_t format = input.oneOf(kFormats);
  // One value in eight strays from the list, and zeros from a used-up input do not.
  return input.below(8) == 7 ? input.near(format) : format;
}

// A folder of this process's own, since a dump deletes what it finds.
const char* dumpFolder() {
  static std::string folder = std::filesystem::temp_directory_path() / "zelvorin-fuzz-XXXXXX";
  // mkdtemp replaces the X's in place, so this holds at the first call and later ones return the
  // same folder.
  if (folder.ends_with("XXXXXX")) {
    require(mkdtemp(folder.data()) != nullptr, "there is a temporary folder");
    std::filesystem::create_directory(folder + "/mvndump");
    // Registered after the string was constructed, so at exit it runs before the string is
    // destroyed.
    std::atexit([] { std::filesystem::remove_all(folder); });
  }
  return folder.c_str();
}

// Holds a description of the next frame. make alters it, and process builds fresh images from it,
// so a change lasts for the frames that follow.
class Caller {
 public:
  Caller(Input& input, const StockPair& stock, Size size)
      : input_(input),
        stock_(stock),
        wider_(static_cast<int>(stock.shot.pair)),
        phone_(size.width, size.height, stock.ratio, stock.ratio),
        shot_(phone_, stock.shot.pair, stock.zoom) {
    shapes_.fill({.width = size.width, .height = size.height});
    on_[wider_] = on_[wider_ + 1] = true;
  }

  void make(Change change) {
    switch (change) {
      case Change::kBlemishOne: blemishes_[cameraOfPair()].emplace_back(input_); break;
      // Both cameras get the same blemish, read from the input once.
      case Change::kBlemishBoth: blemishes_[wider_ + 1].push_back(blemishes_[wider_].emplace_back(input_)); break;
      case Change::kAddFace: addFaces(); break;
      case Change::kAddOddFace: faces_.push_back(input_.near(faceAt(64, 128, 51))); break;
      case Change::kCalibration: varyCalibration(input_.oneOf(factory_.blobs)); break;
      case Change::kCalibrationOfPair: varyCalibration(std::span(factory_.blobs[2 * wider_]).subspan(76, 200)); break;
      case Change::kSensorSize:
        input_.vary(input_.oneOf(factory_.sizes));
        MVN_ZLVRN_SetImageSize(session().handle(), factory_.sizes.data(), ZLVRN_ZOOM_MODE_PER_CAMERA);
        break;
      case Change::kMappedRatio:
        input_.vary(input_.oneOf(mappedRatios_));
        MVN_ZLVRN_SetMappedFOVRatio(session().handle(), mappedRatios_.data());
        break;
      // Builds the whole shot anew, at a zoom of 0.25 to 5.35, and so drops earlier changes to its
      // rectangles, windows and orientation.
      case Change::kZoom: shot_ = {phone_, shot_.pair, 0.25 + input_.below(256) / 50.0}; break;
      case Change::kRect: input_.vary(input_.oneOf(shot_.rects)); break;
      case Change::kWindow: input_.vary(shot_.param.cropRect[cameraOfPair()]); break;
      case Change::kOrientation:
        shot_.param.orientation = input_.below(6) | input_.flag() * ZLVRN_DRAW_CAMERA_LETTER;
        break;
      case Change::kSize: resize(input_.oneOf(shapes_)); break;
      // Gives -4 to 75, so negative paddings occur too.
      case Change::kPadding: input_.oneOf(input_.oneOf(shapes_).padding) = input_.below(80) - 4; break;
      case Change::kFormat: input_.oneOf(shapes_).format = anyFormat(input_); break;
      case Change::kFormatOfAll:
        shapes_[0].format = shapes_[1].format = shapes_[2].format = shapes_[3].format = anyFormat(input_);
        break;
      case Change::kMissingPlane: input_.oneOf(shapes_).missingPlane = input_.below(4); break;
      case Change::kCameraOnOrOff: input_.oneOf(on_) ^= true; break;
      case Change::kDump: MVN_ZLVRN_SetSimulationDump(session().handle(), 1, dumpFolder()); break;
      default: break;
    }
  }

  void process() {
    std::array images = {imageOf(0), imageOf(1), imageOf(2)};
    const std::array originals = images;
    ::PlanarImage records[3] = {images[0].record(), images[1].record(), images[2].record()};
    ::PlanarImage* const in[3] = {&records[0], &records[1], on_[2] ? &records[2] : nullptr};
    // The library gets this copy, and faces_ stays as the reference for the comparison below.
    const std::vector faces = faces_;
    FrameParam param = shot_.param;
    for (CameraFrameInfo& camera : param.camera) {
      camera.faces = faces.data();
      camera.faceCount = static_cast<int32_t>(faces.size());
    }
    CallerImage output(shapes_[kOutput]);
    ::PlanarImage out = output.record();

    const int32_t status = MVN_ZLVRN_Process(session().handle(), in, shot_.rects.data(), &param, &out);

    require(status == ZLVRN_OK || status == ZLVRN_BAD_ARGUMENT || status == ZLVRN_UNSUPPORTED,
            "the status is a documented one");
    for (int i = 0; i < 3; ++i) require(images[i].samePixels(originals[i]), "no input image is written");
    // The check for an empty list comes first because memcmp must not be given null pointers, even
    // for no bytes.
    require(faces.empty() || std::memcmp(faces.data(), faces_.data(), faces.size() * sizeof(faces[0])) == 0,
            "no face is written");
  }

  int coveragePercent() { return session().coveragePercent(); }

 private:
  static constexpr int kOutput = 3;

  int cameraOfPair() { return wider_ + input_.below(2); }

  // Made on first use, so several calibration changes in a row cost one session and not one each.
  sim::CameraSession& session() { return session_ ? *session_ : session_.emplace(factory_); }

  // The reset makes the next session() call start from the changed bytes. Mapped ratios and the
  // dump setting went to the old session and are not passed on again here.
  void varyCalibration(std::span<uint8_t> floats) {
    input_.varyFloatIn(floats);
    session_.reset();
  }

  void resize(ImageShape& shape) {
    const Size size = sizeNear(input_, {shape.width, shape.height});
    shape.width = size.width;
    shape.height = size.height;
  }

  // In 256ths of the wider image's sides.
  ::FaceRect faceAt(int x, int y, int side) const {
    // In a 320 by 240 image, (64, 128, 51) has its centre at (80, 120) and a reach of 320 * 51 /
    // 512 = 31, half the side. Nothing keeps the rectangle inside the image.
    const ImageShape& image = shapes_[wider_];
    const int centreX = image.width * x / 256;
    const int centreY = image.height * y / 256;
    const int reach = std::max(image.width, image.height) * side / 512;
    return {centreX - reach, centreY - reach, centreX + reach, centreY + reach};
  }

  void addFaces() {
    const auto [x, y, side, more] = input_.any<std::array<uint8_t, 4>>();
    // Adds one to eight faces in a row, each half a side further right than the last, so that
    // neighbours overlap if the image is at least as wide as high.
    for (int i = 0; i <= more / 32; ++i) faces_.push_back(faceAt(x + i * side / 2, y, side));
  }

  CallerImage imageOf(int camera) const {
    // For the first two cameras, being off means a record of an empty image. The third one's
    // pointer is null in process.
    if (!on_[camera]) return CallerImage({});
    const ImageShape& shape = shapes_[camera];
    CallerImage image(shape);
    // A camera outside the pair, once switched on, shows the picture of the pair's nearer member.
    // The scale fits the square stock to the longer side: 640 by 480 gives 2.
    image.show(camera <= wider_ ? stock_.shot.wider() : stock_.shot.narrower(),
               static_cast<double>(std::max(shape.width, shape.height)) / kStockSide);
    for (const Blemish& blemish : blemishes_[camera]) blemish.applyTo(image.luma());
    return image;
  }

  Input& input_;
  const StockPair& stock_;
  const int wider_;
  // Must stay ahead of factory_ and shot_, which are constructed from it.
  const sim::Phone phone_;
  sim::FactoryData factory_{phone_};
  sim::Shot shot_;
  std::array<float, 3> mappedRatios_ = {2, 4, 2};
  std::array<bool, 3> on_ = {};
  std::array<ImageShape, 4> shapes_;  // of the cameras and the output
  std::array<std::vector<Blemish>, 3> blemishes_;
  std::vector<::FaceRect> faces_;
  std::optional<sim::CameraSession> session_;
};

constexpr Size kUsualSize = {kStockSide, kStockSide * 3 / 4};

}  // namespace

// Without pairs that fuse, the fuzzer would test nothing but the fallback.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  for (const StockPair& stock : stockPairs()) {
    Input nothing(nullptr, 0);
    Caller caller(nothing, stock, kUsualSize);
    caller.process();
    require(caller.coveragePercent() > 0, "every stock pair fuses");
  }
  return 0;
}

extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t maxSize);

// Runs are too few for libFuzzer to spell out a change byte by byte, so every other mutation appends a random one.
extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t maxSize, unsigned seed) {
  // Room for a whole kBlemishBoth: one byte for the change, then kind, amount and four margins.
  // What a shorter change leaves over is read as further changes.
  constexpr size_t kBytesPerChange = 7;
  std::mt19937 random(seed);
  if (random() % 2 == 0 || size + kBytesPerChange > maxSize) return LLVMFuzzerMutate(data, size, maxSize);
  std::generate_n(data + size, kBytesPerChange, [&] { return static_cast<uint8_t>(random()); });
  return size + kBytesPerChange;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input input(data, size);
  const StockPair& stock = input.oneOf(stockPairs());
  Caller caller(input, stock, sizeNear(input, kUsualSize));
  // Stopping at the end of the input matters, since the zeros that follow would read as kNextFrame
  // and cost more frames.
  for (int changes = 0, frames = 1; changes < kMaxChanges && !input.empty(); ++changes) {
    const Change change = input.choice<Change>();
    if (change == Change::kNextFrame && frames++ < kMaxFrames) caller.process();
    caller.make(change);
  }
  // Tries the changes made since the last kNextFrame, and gives an empty input its one frame.
  caller.process();
  return 0;
}

}  // namespace zelvorin::fuzz
