#pragma once

#include <filesystem>
#include <span>

#include "tools/eval/report.h"
#include "tools/face_data/face_list.h"

namespace zelvorin::eval {

// Reports how long the face engine takes as a fused frame runs it: made on a heap of its own and handed four boxes,
// all on the calling thread. The faces go four to a frame; the boxes without a face lie on the listed backgrounds.
void timeFaceEngine(std::span<const face_data::LabelledFace> faces, const std::filesystem::path& backgroundList,
                    Report& report);

}  // namespace zelvorin::eval
