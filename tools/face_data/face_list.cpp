/*
 * Reads CSV lists by column name and derives from a labelled face the square window that frames
 * it. Each row becomes a map from header to text, so the order of columns in a list is free, and a
 * missing column throws only when something asks for it. The window is placed along the face's own
 * downward axis, then rounded to an upright pixel rectangle on request.
 */
#include "tools/face_data/face_list.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <numbers>
#include <sstream>
#include <stdexcept>
#include <string>

#include "runtime/numeric.h"

namespace zelvorin::face_data {
namespace {

// The window's side as a multiple of the labelled box's width; the box's height plays no part in
// it.
constexpr double kWindowPerBox = 1.3;
constexpr double kEyeLine = 0.35;

using Row = std::map<std::string, std::string>;

// Quoting is not understood: it occurs only in the credits, after the columns that are read.
std::vector<std::string> splitFields(std::string line) {
  // Lists with Windows line ends would otherwise carry the return character in their last column's
  // name and values.
  if (line.ends_with('\r')) line.pop_back();
  std::vector<std::string> fields;
  std::istringstream stream(line);
  // An empty field between commas is kept, but one after a final comma is not: "a,b," gives two
  // fields.
  for (std::string field; std::getline(stream, field, ',');) fields.push_back(field);
  return fields;
}

std::vector<Row> readRows(const std::filesystem::path& list) {
  std::ifstream file(list);
  std::string line;
  if (!std::getline(file, line)) throw std::runtime_error("cannot read " + list.string());
  const std::vector<std::string> columns = splitFields(line);
  std::vector<Row> rows;
  while (std::getline(file, line)) {
    const std::vector<std::string> fields = splitFields(line);
    if (fields.empty()) continue;
    Row& row = rows.emplace_back();
    // Fields beyond the header are dropped, and columns that a short row does not reach stay
    // absent from its map.
    for (size_t i = 0; i < std::min(columns.size(), fields.size()); ++i) row[columns[i]] = fields[i];
  }
  if (rows.empty()) throw std::runtime_error(list.string() + " lists nothing");
  return rows;
}

const std::string& text(const Row& row, const std::string& column) {
  const auto found = row.find(column);
  if (found == row.end()) throw std::runtime_error("a row of the list has no column " + column);
  return found->second;
}

double number(const Row& row, const std::string& column) {
  double value = 0;
  if (!(std::istringstream(text(row, column)) >> value)) throw std::runtime_error("no number in column " + column);
  return value;
}

}  // namespace

std::vector<LabelledFace> readFaceList(const std::filesystem::path& list) {
  std::vector<LabelledFace> faces;
  for (const Row& row : readRows(list)) {
    const auto pixel = [&](const char* column) { return roundTo(number(row, column)); };
    const auto landmark = [&](const std::string& name) {
      return Landmark{number(row, name + "_x"), number(row, name + "_y")};
    };
    // The values follow the member order of LabelledFace. Swapped landmarks would still compile.
    // Box edges are rounded to whole pixels, while landmarks keep their fractions.
    faces.push_back({list.parent_path() / text(row, "file"),
                     {pixel("left"), pixel("top"), pixel("right"), pixel("bottom")},
                     landmark("left_eye"),
                     landmark("right_eye"),
                     landmark("nose"),
                     landmark("mouth"),
                     number(row, "yaw"),
                     number(row, "roll")});
  }
  return faces;
}

std::vector<std::filesystem::path> readPictureList(const std::filesystem::path& list) {
  std::vector<std::filesystem::path> files;
  for (const Row& row : readRows(list)) files.push_back(list.parent_path() / text(row, "file"));
  return files;
}

int marginOf(const LabelledFace& face, int width, int height) {
  // Box edges are inclusive, hence the 1: in a picture 100 wide, a right edge at 95 leaves 4
  // pixels. A box that sticks out gives a negative margin.
  return std::min({face.box.left, face.box.top, width - 1 - face.box.right, height - 1 - face.box.bottom});
}

InclusiveRect FaceWindow::box() const {
  const int pixels = roundTo(side);
  // Pixel centres lie on whole numbers, so the first and last of n pixels are n - 1 apart. A side
  // of 4 centred on 10.5 spans 9 to 12.
  const int left = roundTo(centre.x - (pixels - 1) / 2.0);
  const int top = roundTo(centre.y - (pixels - 1) / 2.0);
  return {left, top, left + pixels - 1, top + pixels - 1};
}

FaceWindow windowOf(const LabelledFace& face) {
  const double side = kWindowPerBox * face.box.width();
  const double roll = face.roll * std::numbers::pi / 180;
  // The unit vector from forehead to chin, with y growing downwards: (0, 1) for an upright face,
  // (-1, 0) for one rolled 90 degrees clockwise.
  const Landmark down{-std::sin(roll), std::cos(roll)};
  const Landmark eyes{(face.leftEye.x + face.rightEye.x) / 2, (face.leftEye.y + face.rightEye.y) / 2};
  // Sideways the window follows the labelled box, which stays on the head when the face turns.
  const Landmark boxCentre{(face.box.left + face.box.right) / 2.0, (face.box.top + face.box.bottom) / 2.0};
  const double belowEyes = (boxCentre.x - eyes.x) * down.x + (boxCentre.y - eyes.y) * down.y;
  // The eyes belong 0.15 of the side above the window's centre. A box 100 wide gives a side of 130
  // and so 19.5 pixels; if the box's centre is already 12 below the eyes, the window moves 7.5
  // further down.
  const double shift = (0.5 - kEyeLine) * side - belowEyes;
  return {{boxCentre.x + shift * down.x, boxCentre.y + shift * down.y}, side};
}

}  // namespace zelvorin::face_data
