// Trains the face detector's cascades and writes their tables. See docs/faces.md.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <fstream>
#include <stdexcept>

#include "runtime/bands.h"
#include "tools/train_faces/cascade_trainer.h"

namespace zelvorin::train {
namespace {

// FaceSampler compares the absolute yaw with both bounds inclusively, so a face at exactly 20
// degrees serves the frontal and the turned recipes alike.
constexpr PoseRange kFrontal{.maxYaw = 20};
constexpr PoseRange kLookingRight{.minYaw = 20, .maxYaw = 60};
constexpr PoseRange kRolled{.maxYaw = 20, .roll = -30};

// Past the eleven listed sizes a stage gets 100 voters; for fewer stages the list is cut. The
// sizes and a recipe's typeTotals must add up to the same number: 20 stages give 493 + 9 * 100 =
// 1393, which is also the sum of the totals of rect3.
std::vector<int> rectStageSizes(size_t stages) {
  std::vector<int> sizes = {3, 10, 15, 20, 30, 45, 55, 65, 75, 85, 90};
  sizes.resize(stages, 100);
  return sizes;
}

// The longest come first, so that the threads finish together.
// clang-format off
const std::vector<Recipe> kRecipes = {
    {"rect3", "rect4", makeRectFamily, 911732, kRolled, 0.01, true,
     rectStageSizes(20), {36, 47, 195, 233, 244, 518, 71, 7, 18, 15, 9}},
    {"rect0", "", makeRectFamily, 639124, kFrontal, 0.01, true,
     rectStageSizes(16), {51, 65, 192, 284, 117, 211, 27, 21, 12, 9, 4}},
    {"rect1", "rect2", makeRectFamily, 504260, kLookingRight, 0.014, true,
     rectStageSizes(14), {54, 56, 148, 210, 61, 193, 26, 13, 7, 19, 6}},
    {"point0", "", makePointFamily, 266132, kFrontal, 0.015, false,
     {3, 10, 15, 20, 30, 45, 55, 65, 75, 85, 90, 100, 110, 120, 135, 150, 170}, {751, 305, 126, 96}},
    {"point3", "point4", makePointFamily, 203380, kRolled, 0.022, false,
     {3, 10, 15, 20, 30, 45, 55, 65, 75, 85, 90, 100, 110, 120, 135}, {420, 285, 125, 128}},
    {"point1", "point2", makePointFamily, 169792, kLookingRight, 0.03, false,
     {3, 10, 15, 20, 30, 45, 55, 65, 67, 85, 90, 100, 110, 120}, {343, 242, 110, 120}},
};
// clang-format on

TrainingData readTrainingData(const std::filesystem::path& faces, const std::filesystem::path& backgrounds) {
  TrainingData data;
  // Photo decodes and blurs the picture at once and throws if it is smaller than the detector's
  // window, so a bad file ends the run before any training starts.
  for (const auto& label : face_data::readFaceList(faces)) data.faces.push_back({label, Photo(label.file)});
  for (const auto& file : face_data::readPictureList(backgrounds)) data.backgrounds.emplace_back(file);
  return data;
}

// Both tables come from the same stages, so the mirror image costs no training of its own. An
// empty mirrorName skips the second round.
void writeTables(const Recipe& recipe, const std::vector<Stage>& stages, const std::filesystem::path& folder) {
  for (const bool mirrored : {false, true}) {
    const std::string& name = mirrored ? recipe.mirrorName : recipe.name;
    if (name.empty()) continue;
    const Table table = recipe.makeFamily()->tableOf(recipe.identifier, stages, mirrored);
    std::ofstream file(folder / (name + ".bin"), std::ios::binary);
    file.write(reinterpret_cast<const char*>(table.data()), std::ssize(table));
    // The stream's destructor would swallow a failed write; flushing here brings it out while it
    // can still be thrown.
    if (!file.flush()) throw std::runtime_error("cannot write " + name + ".bin");
  }
}

// Errors leave as a status, because run hands the recipes to tryJobs as jobs that return one.
Status reportingErrors(FunctionRef<void()> work) {
  try {
    work();
    return Status::kOk;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "zelvorin_train_faces: %s\n", error.what());
    return Status::kFailed;
  }
}

int run(int argc, char** argv) {
  std::filesystem::path faces, backgrounds, folder;
  std::vector<std::string> names;
  // The full list is the default of --only, so without that option all recipes train. Mirror names
  // are not in it: asking for rect3 also writes rect4.
  for (const Recipe& recipe : kRecipes) names.push_back(recipe.name);
  TrainingOptions options;
  int threads = 3;
  CLI::App app("Trains the face detector's cascades.");
  app.add_option("FACES_CSV", faces)->required()->check(CLI::ExistingFile);
  app.add_option("BACKGROUND_CSV", backgrounds)->required()->check(CLI::ExistingFile);
  app.add_option("OUTPUT_DIR", folder)->required()->check(CLI::ExistingDirectory);
  app.add_option("--only", names, "The cascades to train")->check(CLI::IsMember(names));
  app.add_option("--seed", options.seed)->capture_default_str();
  app.add_option("--regions", options.regionsPerStage, "Background regions to scan per stage at most")
      ->check(CLI::Range(1000, 100'000'000))
      ->capture_default_str();
  app.add_option("--threads", threads, "The tables do not depend on it")->check(CLI::Range(1, kBandCount));
  CLI11_PARSE(app, argc, argv);

  TrainingData data;
  if (failed(reportingErrors([&] { data = readTrainingData(faces, backgrounds); }))) return 1;
  // Jobs share data and options, which they only read; a recipe left out by --only counts as done.
  const auto train = [&](int index) {
    const Recipe& recipe = kRecipes[index];
    if (std::find(names.begin(), names.end(), recipe.name) == names.end()) return Status::kOk;
    return reportingErrors([&] { writeTables(recipe, trainCascade(recipe, data, options), folder); });
  };
  return failed(tryJobs(static_cast<int>(kRecipes.size()), train, threads)) ? 1 : 0;
}

}  // namespace
}  // namespace zelvorin::train

int main(int argc, char** argv) { return zelvorin::train::run(argc, argv); }
