/*
 * Prints each value as soon as it is added and also keeps it under its figure's name, so that
 * means and medians can be taken over the cases later. Figures stay in the order in which they
 * first appeared. The folder listings are sorted, which gives repeated runs the same order of
 * rows.
 */
#include "tools/eval/report.h"

#include <algorithm>
#include <cstdio>
#include <numeric>
#include <stdexcept>

#include "tools/meters/clock.h"

namespace zelvorin::eval {
namespace {

void printRow(const std::string& caseName, const std::string& figure, double value) {
  std::printf("%s %s %.4f\n", caseName.c_str(), figure.c_str(), value);
  // Without the flush, rows sent to a pipe or file would wait in the buffer and be lost in a
  // crash.
  std::fflush(stdout);
}

std::vector<std::filesystem::path> entriesIn(const std::filesystem::path& folder, bool wantFolders) {
  std::vector<std::filesystem::path> paths;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.is_directory() == wantFolders) paths.push_back(entry.path());
  }
  if (paths.empty()) throw std::runtime_error("nothing to measure in " + folder.string());
  std::sort(paths.begin(), paths.end());
  return paths;
}

}  // namespace

void Report::add(const std::string& caseName, const std::string& figure, double value) {
  printRow(caseName, figure, value);
  auto known = std::ranges::find(figures_, figure, &Figure::name);
  // Inserting may move the vector's storage, so the iterator is taken anew from the result.
  if (known == figures_.end()) known = figures_.insert(known, {figure, {}});
  known->values.push_back(value);
}

void Report::printMeans() const {
  for (const Figure& figure : figures_) {
    const double sum = std::accumulate(figure.values.begin(), figure.values.end(), 0.0);
    // A figure is created only together with its first value, so the divisor is at least 1.
    printRow("mean", figure.name, sum / static_cast<double>(figure.values.size()));
  }
}

void Report::printMedian(const std::string& figure) const {
  const auto known = std::ranges::find(figures_, figure, &Figure::name);
  if (known != figures_.end()) printRow("median", figure, meters::median(known->values));
}

std::vector<std::filesystem::path> foldersIn(const std::filesystem::path& folder) { return entriesIn(folder, true); }
std::vector<std::filesystem::path> filesIn(const std::filesystem::path& folder) { return entriesIn(folder, false); }

}  // namespace zelvorin::eval
