/*
 * Loads and saves pictures through the stb libraries and draws text labels onto them. A failed
 * read or write throws std::runtime_error, while the test for a picture file merely answers false.
 */
#include "sim/files/picture_file.h"

#include <stb/stb_easy_font.h>
#include <stb/stb_image.h>
#include <stb/stb_image_write.h>

#include <algorithm>
#include <memory>
#include <stdexcept>

#include "runtime/numeric.h"

namespace zelvorin::sim {

bool isPictureFile(const std::filesystem::path& path) {
  // Parses only the file's header, so a file that passes can still fail in readPicture.
  return stbi_info(path.c_str(), nullptr, nullptr, nullptr) != 0;
}

// `channels` must be 1 to 4: stb converts to that count, but 0 would keep the file's own, which is
// not fetched here.
Picture readPicture(const std::filesystem::path& path, int channels) {
  int width = 0;
  int height = 0;
  const std::unique_ptr<stbi_uc, void (*)(void*)> pixels(stbi_load(path.c_str(), &width, &height, nullptr, channels),
                                                         stbi_image_free);
  if (!pixels) throw std::runtime_error("cannot read " + path.string() + ": " + stbi_failure_reason());
  Picture picture(width, height, channels);
  std::copy_n(pixels.get(), picture.bytes.size(), picture.bytes.begin());
  return picture;
}

void writePng(const std::filesystem::path& path, const Picture& picture) {
  // The stride of 0 tells stb that rows follow each other without padding.
  if (stbi_write_png(path.c_str(), picture.width, picture.height, picture.channels, picture.bytes.data(), 0) == 0) {
    throw std::runtime_error("cannot write " + path.string());
  }
}

void drawLabel(Picture& picture, int left, int top, std::string text, int scale) {
  constexpr int kMargin = 3;
  constexpr size_t kMaxStrokesPerLetter = 32;
  struct Vertex {
    float x, y, z;
    uint8_t colour[4];
  };
  // Matches the quads of four 16-byte vertices that stb_easy_font_print writes into the raw
  // buffer.
  struct Stroke {
    Vertex topLeft, topRight, bottomRight, bottomLeft;
  };

  std::vector<Stroke> strokes(text.size() * kMaxStrokesPerLetter);
  strokes.resize(stb_easy_font_print(kMargin, kMargin, text.data(), nullptr, strokes.data(),
                                     static_cast<int>(strokes.size() * sizeof(Stroke))));
  Picture label((stb_easy_font_width(text.data()) + 2 * kMargin) * scale,
                (stb_easy_font_height(text.data()) + kMargin) * scale, 1);
  // Rounds before scaling, so edges fall on multiples of `scale`: 3.0 at scale 2 becomes 6.
  const auto scaled = [scale](float coordinate) { return roundTo(coordinate) * scale; };
  for (const Stroke& stroke : strokes) {
    const ImageRect area = {scaled(stroke.topLeft.x), scaled(stroke.topLeft.y), scaled(stroke.bottomRight.x),
                            scaled(stroke.bottomRight.y)};
    fillPlane(label.view().crop(clipTo(area, label.view().bounds())), 255);
  }
  paste(label, picture, left, top);
}

}  // namespace zelvorin::sim
