#pragma once

#include <filesystem>
#include <span>

#include "tools/eval/report.h"
#include "tools/face_data/face_list.h"

namespace zelvorin::eval {

// Reports how often the pipeline's face-region mask covers a labelled face and leaves the picture's corners alone.
// Writes a sheet of the masks into `pictures`, unless that is empty.
void evaluateFaceMasks(std::span<const face_data::LabelledFace> faces, const std::filesystem::path& pictures,
                       Report& report);

}  // namespace zelvorin::eval
