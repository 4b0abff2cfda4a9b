// Runs the disparity driver on rectified pairs whose true disparity is known: as a fused frame runs it, on NV21 frames
// with a guide in YUV, and beside that on the RGB pictures as they are.
#include <algorithm>
#include <cmath>
#include <fstream>
#include <stdexcept>
#include <vector>

#include "calib/disparity/disparity.h"
#include "calib/rectify/remap.h"
#include "sim/files/picture_file.h"
#include "tools/eval/commands.h"

namespace zelvorin::eval {
namespace {

constexpr int kMostDisparities = 120;  // the most that a frame ever searches
constexpr int kRangeMargin = 10;       // the driver distrusts disparities this near either end of its range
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

calib::DisparitySearch searchFor(const StereoScene& scene) {
  uint8_t lowest = 255;
  uint8_t highest = 0;
  for (const uint8_t value : scene.truth.bytes) {
    if (value != 0) lowest = std::min(lowest, value);
    highest = std::max(highest, value);
  }
  return {.minDisparity = static_cast<int>(std::floor(lowest / scene.truthPerPixel)) - kRangeMargin,
          .maxDisparity = static_cast<int>(std::ceil(highest / scene.truthPerPixel)) + kRangeMargin};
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

sim::Picture estimateLevels(StereoScene& scene, const calib::DisparitySearch& search, Input input) {
  const int width = scene.left.width;
  const int height = scene.left.height;
  std::vector<float> columns;
  std::vector<float> rows;
  for (int i = 0; i < width * height; ++i) {
    columns.push_back(static_cast<float>(i % width));
    rows.push_back(static_cast<float>(i / width));
  }
  // The pairs are rectified already, so every map leads to the pixel itself.
  const calib::ConstFloatMaps maps = {{columns.data(), width, height}, {rows.data(), width, height}};
  const OwnedTaskPool pool(TaskPool_Create(kHeap, 0));
  sim::Picture levels(width, height, 1);

  const sim::Frame leftFrame = frameOf(scene.left);
  const sim::Frame rightFrame = frameOf(scene.right);
  const PlanarImage leftPicture = {ZQ_COLOR_FMT_RGB24, width, height, {scene.left.bytes.data()}, {3 * width}};
  const PlanarImage rightPicture = {ZQ_COLOR_FMT_RGB24, width, height, {scene.right.bytes.data()}, {3 * width}};
  const bool frames = input == Input::kFrames;
  const PlanarImage& left = frames ? leftFrame.image() : leftPicture;
  const PlanarImage& right = frames ? rightFrame.image() : rightPicture;

  // A fused frame's guide is its first image resampled into the view, which here is the frame itself.
  std::vector<uint8_t> guide(static_cast<size_t>(3) * width * height);
  const PlanarImage guideImage = {ZQ_COLOR_FMT_YUV24, width, height, {guide.data()}, {3 * width}};
  if (frames) calib::remapColorBands(left, guideImage, maps, pool.get());

  calib::DisparityJob job;
  job.pool = pool.get();
  job.first = {&left, columns.data(), rows.data()};
  job.second = {&right, columns.data(), rows.data()};
  job.color = frames ? guide.data() : scene.left.bytes.data();
  job.search = search;
  job.levels = levels.view();
  if (failed(calib::estimateDisparity(job))) throw std::runtime_error("the disparity driver failed");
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

}  // namespace

void evaluateStereo(const Arguments& arguments, Report& report) {
  for (const std::filesystem::path& folder : foldersIn(arguments.input)) evaluateScene(folder, arguments, report);
}

}  // namespace zelvorin::eval
