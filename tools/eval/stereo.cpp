// Runs the disparity driver on rectified pairs whose true disparity is known: as a fused frame runs it, on NV21 frames
// with a guide in YUV, and beside that on the RGB pictures as they are.
#include <malloc.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <stdexcept>
#include <vector>

#include "calib/disparity/disparity.h"
#include "calib/rectify/context.h"
#include "calib/rectify/remap.h"
#include "runtime/bands.h"
#include "runtime/block_cache.h"
#include "runtime/thread_cache.h"
#include "sim/files/picture_file.h"
#include "tools/eval/commands.h"
#include "tools/meters/clock.h"
#include "tools/meters/resident_memory.h"

namespace zelvorin::eval {
namespace {

constexpr int kMostDisparities = calib::kMaxRangeCount;      // the most that a frame ever searches
constexpr int kNarrowRange = calib::kMinPerFrameRangeCount;  // the fewest, as for a distant scene
constexpr int kRangeMargin = 10;  // the driver distrusts disparities this near either end of its range
constexpr double kBadErrorPixels = 2;

// What the driver is handed.
enum class Input {
  kFrames,    // as a fused frame hands it: NV21 images, matched as 4 x 4 luma means, and the first one in YUV
  kPictures,  // the RGB pictures: matched as 2 x 2 means of all channels, and the first one as the guide
};

struct StereoScene {
  sim::Picture left;
  sim::Picture right;
  sim::Picture truth;        // 0 where unknown
  double truthPerPixel = 1;  // truth values to a pixel of disparity
};

StereoScene readScene(const std::filesystem::path& folder) {
  StereoScene scene = {sim::readPicture(folder / "left.png"), sim::readPicture(folder / "right.png"),
                       sim::readPicture(folder / "disparity.png", 1)};
  if (!(std::ifstream(folder / "scale.txt") >> scene.truthPerPixel) || !(scene.truthPerPixel > 0)) {
    throw std::runtime_error("no scale in " + folder.string());
  }
  for (const sim::Picture* picture : {&scene.right, &scene.truth}) {
    if (picture->width != scene.left.width || picture->height != scene.left.height) {
      throw std::runtime_error("the pictures differ in size in " + folder.string());
    }
  }
  if (*std::max_element(scene.truth.bytes.begin(), scene.truth.bytes.end()) == 0) {
    throw std::runtime_error("no disparity is known in " + folder.string());
  }
  return scene;
}

// The true range and a margin, widened to as many disparities as a frame searches at the least.
calib::DisparitySearch searchFor(const StereoScene& scene) {
  uint8_t lowest = 255;
  uint8_t highest = 0;
  for (const uint8_t value : scene.truth.bytes) {
    if (value != 0) lowest = std::min(lowest, value);
    highest = std::max(highest, value);
  }
  const int least = static_cast<int>(std::floor(lowest / scene.truthPerPixel)) - kRangeMargin;
  const int most = static_cast<int>(std::ceil(highest / scene.truthPerPixel)) + kRangeMargin;
  return {.minDisparity = least, .maxDisparity = std::max(most, least + kNarrowRange - 1)};
}

// The truth is sampled, not averaged: a mean across an edge would be true of neither side.
StereoScene halved(const StereoScene& scene) {
  const int width = scene.left.width / 2;
  const int height = scene.left.height / 2;
  const auto shrink = [&](const sim::Picture& picture) {
    return sim::resized(sim::cropped(picture, {0, 0, 2 * width, 2 * height}), width, height);
  };
  StereoScene half = {shrink(scene.left), shrink(scene.right), sim::Picture(width, height, 1), 2 * scene.truthPerPixel};
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) *half.truth.pixel(x, y) = *scene.truth.pixel(2 * x, 2 * y);
  }
  return half;
}

// Cameras deliver frames of even sides. A picture of odd sides gets its last column or row once more, which the view,
// of the picture's own size, never reaches but for the edge of a 4 x 4 box.
sim::Frame frameOf(const sim::Picture& picture) {
  sim::Picture even((picture.width + 1) & ~1, (picture.height + 1) & ~1, picture.channels);
  for (int y = 0; y < even.height; ++y) {
    for (int x = 0; x < even.width; ++x) {
      std::copy_n(picture.pixel(std::min(x, picture.width - 1), std::min(y, picture.height - 1)), picture.channels,
                  even.pixel(x, y));
    }
  }
  return sim::toFrame(even);
}

// What the driver is handed for a scene. The pairs are rectified already, so every map leads to the pixel itself.
class DriverInput {
 public:
  DriverInput(StereoScene& scene, Input input, TaskPool* pool) : width_(scene.left.width), height_(scene.left.height) {
    for (int i = 0; i < width_ * height_; ++i) {
      columns_.push_back(static_cast<float>(i % width_));
      rows_.push_back(static_cast<float>(i / width_));
    }
    if (input == Input::kPictures) {
      left_ = {ZQ_COLOR_FMT_RGB24, width_, height_, {scene.left.bytes.data()}, {3 * width_}};
      right_ = {ZQ_COLOR_FMT_RGB24, width_, height_, {scene.right.bytes.data()}, {3 * width_}};
      color_ = scene.left.bytes.data();
      return;
    }
    leftFrame_ = frameOf(scene.left);
    rightFrame_ = frameOf(scene.right);
    left_ = leftFrame_.image();
    right_ = rightFrame_.image();
    // A fused frame's guide is its first image resampled into the view, which here is the frame itself.
    const calib::ConstFloatMaps maps = {{columns_.data(), width_, height_}, {rows_.data(), width_, height_}};
    guide_.resize(static_cast<size_t>(3) * width_ * height_);
    const PlanarImage guideImage = {ZQ_COLOR_FMT_YUV24, width_, height_, {guide_.data()}, {3 * width_}};
    calib::remapColorBands(left_, guideImage, maps, pool);
    color_ = guide_.data();
  }
  DriverInput(const DriverInput&) = delete;
  DriverInput& operator=(const DriverInput&) = delete;

  // A job on the heap, which writes into `levels`, of the scene's size.
  calib::DisparityJob job(const calib::DisparitySearch& search, sim::Picture& levels, TaskPool* pool) const {
    calib::DisparityJob job;
    job.pool = pool;
    job.first = {&left_, columns_.data(), rows_.data()};
    job.second = {&right_, columns_.data(), rows_.data()};
    job.color = color_;
    job.search = search;
    job.levels = levels.view();
    return job;
  }

 private:
  int width_;
  int height_;
  std::vector<float> columns_;
  std::vector<float> rows_;
  // Empty when the driver is handed the pictures.
  sim::Frame leftFrame_;
  sim::Frame rightFrame_;
  std::vector<uint8_t> guide_;
  PlanarImage left_;
  PlanarImage right_;
  const uint8_t* color_ = nullptr;
};

void estimate(const calib::DisparityJob& job) {
  if (failed(calib::estimateDisparity(job))) throw std::runtime_error("the disparity driver failed");
}

sim::Picture estimateLevels(StereoScene& scene, const calib::DisparitySearch& search, Input input) {
  const OwnedTaskPool pool(TaskPool_Create(kHeap, 0));
  const DriverInput driverInput(scene, input, pool.get());
  sim::Picture levels(scene.left.width, scene.left.height, 1);
  estimate(driverInput.job(search, levels, pool.get()));
  return levels;
}

// Writes the figures `bad2` and `median`, each followed by `suffix`.
void measure(StereoScene& scene, Input input, const std::string& name, const std::string& suffix,
             const Arguments& arguments, Report& report) {
  const calib::DisparitySearch search = searchFor(scene);
  const sim::Picture levels = estimateLevels(scene, search, input);

  const int levelsPerPixel = 256 / search.count();
  sim::Picture trueLevels(levels.width, levels.height, 1);
  sim::Picture bad(levels.width, levels.height, 1);
  std::vector<double> errors;
  for (size_t i = 0; i < levels.bytes.size(); ++i) {
    if (scene.truth.bytes[i] == 0) continue;
    const double trueLevel = (scene.truth.bytes[i] / scene.truthPerPixel - search.minDisparity) * levelsPerPixel;
    errors.push_back(std::abs(levels.bytes[i] - trueLevel) / levelsPerPixel);
    trueLevels.bytes[i] = static_cast<uint8_t>(std::lround(trueLevel));
    bad.bytes[i] = errors.back() > kBadErrorPixels ? 255 : 0;
  }
  std::sort(errors.begin(), errors.end());
  const auto badCount = errors.end() - std::upper_bound(errors.begin(), errors.end(), kBadErrorPixels);
  report.add(name, "bad2" + suffix, 100.0 * static_cast<double>(badCount) / static_cast<double>(errors.size()));
  report.add(name, "median" + suffix, errors[errors.size() / 2]);

  if (arguments.pictures.empty()) return;
  // Above, the left picture and the truth; below, the bad pixels in white and the estimate.
  sim::Picture sheet(2 * levels.width, 2 * levels.height);
  sim::paste(scene.left, sheet, 0, 0);
  sim::paste(trueLevels, sheet, levels.width, 0);
  sim::paste(bad, sheet, 0, levels.height);
  sim::paste(levels, sheet, levels.width, levels.height);
  sim::writePng(arguments.pictures / (name + suffix + ".png"), sheet);
}

// A scene that would need more disparities than a frame searches is halved until it fits.
void evaluateScene(const std::filesystem::path& folder, const Arguments& arguments, Report& report) {
  StereoScene scene = readScene(folder);
  while (searchFor(scene).count() > kMostDisparities) scene = halved(scene);
  const std::string name = folder.filename().string();
  measure(scene, Input::kFrames, name, "", arguments, report);
  measure(scene, Input::kPictures, name, ".rgb", arguments, report);
}

// A 4000 x 3000 frame is matched in a view of this size.
constexpr int kFrameViewWidth = 1000;
constexpr int kFrameViewHeight = 375;
constexpr int kRunsInKeptMemory = 60;
constexpr int kRunsInFreshMemory = 10;

// Whether a call takes its large blocks from memory kept from the call before, as a fused frame does, or from pages
// fresh from the system.
enum class Memory { kKept, kFresh };

double fastestCall(const calib::DisparityJob& job, Memory memory, int runs, BlockCache& kept) {
  const BlockCache::Scope scope(memory == Memory::kKept ? &kept : nullptr);
  double fastest = INFINITY;
  for (int run = 0; run < runs; ++run) {
    if (memory == Memory::kFresh) malloc_trim(0);
    fastest = std::min(fastest, meters::millisecondsOf([&] { estimate(job); }));
  }
  return fastest;
}

// How far resident memory rises during a call in fresh memory.
double peakMegabytes(const calib::DisparityJob& job) {
  const meters::MemoryMeter memory;
  estimate(job);
  return memory.peakMegabytes();
}

// The first scene, resized to a frame's view and fed as a fused frame feeds it, over a narrow range and over the
// widest: each without a pool and with one of four, in kept and in fresh memory. The range starts where the scene's
// would.
void measureSpeed(const StereoScene& scene, Report& report) {
  const double narrowing = static_cast<double>(kFrameViewWidth) / scene.left.width;
  const int least =
      static_cast<int>(std::floor((searchFor(scene).minDisparity + kRangeMargin) * narrowing)) - kRangeMargin;
  StereoScene view = {sim::resized(scene.left, kFrameViewWidth, kFrameViewHeight),
                      sim::resized(scene.right, kFrameViewWidth, kFrameViewHeight),
                      {}};
  const OwnedTaskPool four(TaskPool_Create(kHeap, kBandCount));
  const DriverInput input(view, Input::kFrames, four.get());
  BlockCache kept;
  ThreadCache keptThreads;
  const ThreadCache::Scope threads(&keptThreads);
  for (const int count : {kNarrowRange, kMostDisparities}) {
    sim::Picture levels(kFrameViewWidth, kFrameViewHeight, 1);
    calib::DisparityJob job = input.job({.minDisparity = least, .maxDisparity = least + count - 1}, levels, nullptr);
    const std::string disparities = ".d" + std::to_string(count);
    for (TaskPool* pool : {static_cast<TaskPool*>(nullptr), four.get()}) {
      job.pool = pool;
      const std::string pooled = pool == nullptr ? ".pool0" : ".pool4";
      report.add("speed", "speed.ms" + disparities + pooled, fastestCall(job, Memory::kKept, kRunsInKeptMemory, kept));
      report.add("speed", "speed.ms.fresh" + disparities + pooled,
                 fastestCall(job, Memory::kFresh, kRunsInFreshMemory, kept));
    }
    report.add("speed", "speed.mb" + disparities, peakMegabytes(job));
  }
}

}  // namespace

void evaluateStereo(const Arguments& arguments, Report& report) {
  const std::vector<std::filesystem::path> folders = foldersIn(arguments.input);
  for (const std::filesystem::path& folder : folders) evaluateScene(folder, arguments, report);
  measureSpeed(readScene(folders.front()), report);
}

}  // namespace zelvorin::eval
