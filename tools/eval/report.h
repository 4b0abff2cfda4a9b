#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace zelvorin::eval {

// Prints rows `CASE FIGURE VALUE`.
class Report {
 public:
  void add(const std::string& caseName, const std::string& figure, double value);
  // One row per figure, whose case is `mean`.
  void printMeans() const;

 private:
  struct Figure {
    std::string name;
    double sum = 0;
    int count = 0;
  };
  std::vector<Figure> figures_;
};

// The wall-clock milliseconds that call() takes.
template <typename Call>
double millisecondsOf(Call&& call) {
  const auto start = std::chrono::steady_clock::now();
  call();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// The folders, or the files, directly inside a folder, sorted by name. Throws when there are none.
std::vector<std::filesystem::path> foldersIn(const std::filesystem::path& folder);
std::vector<std::filesystem::path> filesIn(const std::filesystem::path& folder);

}  // namespace zelvorin::eval
