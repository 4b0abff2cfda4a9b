// The sub-commands of zelvorin_eval. Each measures the library's own code on real pictures and throws on failure.
#pragma once

#include <filesystem>

#include "tools/eval/report.h"

namespace zelvorin::eval {

struct Arguments {
  std::filesystem::path input;
  std::filesystem::path secondInput;
  std::filesystem::path pictures;  // an existing folder for the results as pictures; empty when none are wanted
  double ratio = 0;                // of the focal lengths, for a pair of real pictures
};

// `input` holds a folder for each scene, with left.png, right.png, disparity.png and scale.txt.
void evaluateStereo(const Arguments& arguments, Report& report);

// `input` holds a folder for each sequence, with frame10.png, frame11.png and the true flow in flow10.flo.
void evaluateFlow(const Arguments& arguments, Report& report);

// `input` holds photographs. Each is seen by a simulated pair of cameras, as a plane and with a near object.
void evaluateFusion(const Arguments& arguments, Report& report);

// `input` holds wide.jpg and tele.jpg, one scene through two real cameras of one size whose focal lengths differ by
// `ratio`. They are fused at zoom 1.6 with nothing but the ratio known of them.
void evaluatePair(const Arguments& arguments, Report& report);

// `input` lists labelled faces and `secondInput` face-free pictures; see tools/face_data/face_list.h.
void evaluateFaces(const Arguments& arguments, Report& report);

}  // namespace zelvorin::eval
