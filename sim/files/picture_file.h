// Picture files, for programs. Failures throw std::runtime_error.
#pragma once

#include <filesystem>
#include <string>

#include "sim/rig/picture.h"

namespace zelvorin::sim {

bool isPictureFile(const std::filesystem::path& path);

// Reads a PNG or JPEG file as it is stored, converted to `channels` (1 or 3).
Picture readPicture(const std::filesystem::path& path, int channels = 3);
void writePng(const std::filesystem::path& path, const Picture& picture);

// Writes white text on a black box whose top left is (left, top); `scale` 1 gives letters 7 pixels high.
void drawLabel(Picture& picture, int left, int top, std::string text, int scale = 2);

}  // namespace zelvorin::sim
