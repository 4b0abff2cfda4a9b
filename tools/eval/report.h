#pragma once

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
  // One row of the figure's median so far, whose case is `median`; none when the figure has no values.
  void printMedian(const std::string& figure) const;

 private:
  struct Figure {
    std::string name;
    std::vector<double> values;
  };
  std::vector<Figure> figures_;
};

// The folders, or the files, directly inside a folder, sorted by name. Throws when there are none.
std::vector<std::filesystem::path> foldersIn(const std::filesystem::path& folder);
std::vector<std::filesystem::path> filesIn(const std::filesystem::path& folder);

}  // namespace zelvorin::eval
