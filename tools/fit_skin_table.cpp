// Fits the face-region mask's colour table, src/facemask/batch/skin_colours.bin:
//   fit_skin_table faces/train.csv faces/background.csv src/facemask/batch/skin_colours.bin
// An entry says how much likelier its chroma is on cheeks and noses than in face-free pictures. The two are compared
// at equal luma, so dark skin does not lose by being the rarer in the photographs.
#include <CLI/CLI.hpp>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <numeric>

#include "runtime/numeric.h"
#include "sim/files/picture_file.h"
#include "tools/face_data/face_list.h"

namespace zelvorin {
namespace {

constexpr int kLumaLevels = 16;
constexpr int kChromaLevels = 128;
constexpr int kSliceEntries = kChromaLevels * kChromaLevels;
constexpr int kEntries = kLumaLevels * kSliceEntries;

constexpr double kPatchRadius = 0.07;  // of the face box's side: clear of the eyes, the nostrils and the lips
constexpr double kLumaSigma = 0.7;     // table steps
constexpr double kChromaSigma = 1.5;
// No set of backgrounds shows every colour, so a share of them is spread evenly over all chroma.
constexpr double kUnseenBackgroundShare = 2.0;
// The probabilities that map to 0 and to 255.
constexpr double kLowProbability = 0.35;
constexpr double kHighProbability = 0.7;

using Density = std::vector<double>;

void count(const sim::Picture& picture, int x, int y, Density& density) {
  const sim::Yuv colour = sim::yuvAt(picture, x, y);
  const auto level = [](float value, int shift) { return roundTo<uint8_t>(value) >> shift; };
  ++density[level(colour.y, 4) * kSliceEntries + level(colour.u, 1) * kChromaLevels + level(colour.v, 1)];
}

void countPatch(const sim::Picture& picture, const face_data::Landmark& centre, int radius, Density& density) {
  const int x = roundTo(centre.x);
  const int y = roundTo(centre.y);
  const ImageRect patch =
      clipInclusive({x - radius, y - radius, x + radius, y + radius}, {0, 0, picture.width, picture.height});
  for (int row = patch.top; row < patch.bottom; ++row) {
    for (int column = patch.left; column < patch.right; ++column) count(picture, column, row, density);
  }
}

Density countSkin(const std::filesystem::path& list) {
  constexpr double kFarCheekHiddenYaw = 20;
  Density density(kEntries);
  for (const face_data::LabelledFace& face : face_data::readFaceList(list)) {
    const sim::Picture picture = sim::readPicture(face.file);
    const int radius = roundTo(kPatchRadius * face.box.width());
    if (face.yaw > -kFarCheekHiddenYaw) countPatch(picture, face.cheekBelow(face.leftEye), radius, density);
    if (face.yaw < kFarCheekHiddenYaw) countPatch(picture, face.cheekBelow(face.rightEye), radius, density);
    countPatch(picture, {face.nose.x, face.nose.y - radius}, radius, density);
  }
  return density;
}

Density countBackground(const std::filesystem::path& list) {
  Density density(kEntries);
  for (const auto& file : face_data::readPictureList(list)) {
    const sim::Picture picture = sim::readPicture(file);
    for (int y = 0; y < picture.height; ++y) {
      for (int x = 0; x < picture.width; ++x) count(picture, x, y, density);
    }
  }
  return density;
}

// A Gaussian along the axis whose `levels` entries lie `stride` apart.
Density blurred(const Density& density, int stride, int levels, double sigma) {
  const int reach = ceilTo(3 * sigma);
  Density result(kEntries);
  for (int entry = 0; entry < kEntries; ++entry) {
    const int level = entry / stride % levels;
    for (int offset = std::max(-reach, -level); offset <= std::min(reach, levels - 1 - level); ++offset) {
      result[entry] += density[entry + offset * stride] * std::exp(-offset * offset / (2 * sigma * sigma));
    }
  }
  return result;
}

// Smooths the counts and makes every luma slice add up to 1.
Density chromaGivenLuma(const Density& counts) {
  Density density = blurred(counts, kSliceEntries, kLumaLevels, kLumaSigma);
  density = blurred(density, kChromaLevels, kChromaLevels, kChromaSigma);
  density = blurred(density, 1, kChromaLevels, kChromaSigma);
  for (auto slice = density.begin(); slice != density.end(); slice += kSliceEntries) {
    const double total = std::max(std::accumulate(slice, slice + kSliceEntries, 0.0), 1.0);
    std::for_each(slice, slice + kSliceEntries, [total](double& share) { share /= total; });
  }
  return density;
}

std::vector<uint8_t> fitTable(const Density& skinCounts, const Density& backgroundCounts) {
  const Density skin = chromaGivenLuma(skinCounts);
  const Density background = chromaGivenLuma(backgroundCounts);
  std::vector<uint8_t> table(kEntries);
  for (int entry = 0; entry < kEntries; ++entry) {
    const double probability = skin[entry] / (skin[entry] + background[entry] + kUnseenBackgroundShare / kSliceEntries);
    table[entry] = roundTo<uint8_t>(255 * (probability - kLowProbability) / (kHighProbability - kLowProbability));
  }
  return table;
}

double meanScore(const std::vector<uint8_t>& table, const Density& counts) {
  return std::inner_product(counts.begin(), counts.end(), table.begin(), 0.0) /
         std::accumulate(counts.begin(), counts.end(), 0.0);
}

int run(int argc, char** argv) {
  std::filesystem::path faces, backgrounds, output;
  CLI::App app("Fits the skin-colour table of the face-region mask.");
  app.add_option("FACES_CSV", faces)->required()->check(CLI::ExistingFile);
  app.add_option("BACKGROUND_CSV", backgrounds)->required()->check(CLI::ExistingFile);
  app.add_option("OUTPUT", output)->required();
  CLI11_PARSE(app, argc, argv);

  const Density skin = countSkin(faces);
  const Density background = countBackground(backgrounds);
  const std::vector<uint8_t> table = fitTable(skin, background);
  std::ofstream file(output, std::ios::binary);
  file.write(reinterpret_cast<const char*>(table.data()), std::ssize(table));
  if (!file.flush()) throw std::runtime_error("cannot write " + output.string());

  std::printf("mean score: skin %.1f, background %.1f\n", meanScore(table, skin), meanScore(table, background));
  std::printf("entries: %.1f %% are 0, %.1f %% are 255\n", 100.0 * std::count(table.begin(), table.end(), 0) / kEntries,
              100.0 * std::count(table.begin(), table.end(), 255) / kEntries);
  return 0;
}

}  // namespace
}  // namespace zelvorin

int main(int argc, char** argv) {
  try {
    return zelvorin::run(argc, argv);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "fit_skin_table: %s\n", error.what());
    return 1;
  }
}
