// Runs the disparity driver, as a fused frame does, on rectified pairs whose true disparity is known.
#include <algorithm>
#include <cmath>
#include <fstream>
#include <stdexcept>
#include <vector>

#include "calib/disparity/disparity.h"
#include "sim/files/picture_file.h"
#include "tools/eval/commands.h"

namespace zelvorin::eval {
namespace {

constexpr int kMostDisparities = 120;  // the most that a frame ever searches
constexpr int kRangeMargin = 10;       // the driver distrusts disparities this near either end of its range
constexpr double kBadErrorPixels = 2;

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

sim::Picture estimateLevels(StereoScene& scene, const calib::DisparitySearch& search) {
  const int width = scene.left.width;
  const int height = scene.left.height;
  std::vector<float> columns;
  std::vector<float> rows;
  for (int i = 0; i < width * height; ++i) {
    columns.push_back(static_cast<float>(i % width));
    rows.push_back(static_cast<float>(i / width));
  }
  const PlanarImage left = {ZQ_COLOR_FMT_RGB24, width, height, {scene.left.bytes.data()}, {3 * width}};
  const PlanarImage right = {ZQ_COLOR_FMT_RGB24, width, height, {scene.right.bytes.data()}, {3 * width}};
  const OwnedTaskPool pool(TaskPool_Create(kHeap, 0));
  sim::Picture levels(width, height, 1);

  calib::DisparityJob job;
  job.pool = pool.get();
  job.first = {&left, columns.data(), rows.data()};
  job.second = {&right, columns.data(), rows.data()};
  job.color = scene.left.bytes.data();
  job.search = search;
  job.levels = levels.view();
  if (failed(calib::estimateDisparity(job))) throw std::runtime_error("the disparity driver failed");
  return levels;
}

void evaluateScene(const std::filesystem::path& folder, const Arguments& arguments, Report& report) {
  StereoScene scene = readScene(folder);
  while (searchFor(scene).count() > kMostDisparities) scene = halved(scene);
  const calib::DisparitySearch search = searchFor(scene);
  const sim::Picture levels = estimateLevels(scene, search);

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
  const std::string name = folder.filename().string();
  report.add(name, "bad2", 100.0 * static_cast<double>(badCount) / static_cast<double>(errors.size()));
  report.add(name, "median", errors[errors.size() / 2]);

  if (arguments.pictures.empty()) return;
  // Above, the left picture and the truth; below, the bad pixels in white and the estimate.
  sim::Picture sheet(2 * levels.width, 2 * levels.height);
  sim::paste(scene.left, sheet, 0, 0);
  sim::paste(trueLevels, sheet, levels.width, 0);
  sim::paste(bad, sheet, 0, levels.height);
  sim::paste(levels, sheet, levels.width, levels.height);
  sim::writePng(arguments.pictures / (name + ".png"), sheet);
}

}  // namespace

void evaluateStereo(const Arguments& arguments, Report& report) {
  for (const std::filesystem::path& folder : foldersIn(arguments.input)) evaluateScene(folder, arguments, report);
}

}  // namespace zelvorin::eval
