// The window tests of a rectangle cascade: on a 32-bit integral at any of its scales, or on a 16-bit one at scale 1.
#pragma once

#include <cstdint>
#include <span>

#include "face/cascade/rect_cascade.h"

namespace zelvorin::face {

// Must come before the tests of that scale. A scale of 0 or less changes nothing.
inline void setRectCascadeScale(RectCascade& cascade, double scale) { cascade.setCorners(scale, 4); }

// The normalisation of the window at `origin`; negative when the window is flat.
int32_t rectWindowInv(const RectCascade& cascade, FacePoint origin, int scaleIndex);

// Gives kWindowPassed and the mean margin as the score; 0 and a score of 0 for a flat window; or -i, with the score
// untouched, when stage i fails. The integral must reach one element beyond the window on every side.
int testRectWindow(RectCascade& cascade, FacePoint origin, int orientation, int scaleIndex, int32_t& score);

// The sum of a stage's votes. `codes` is the stage's share of a run, `origin` the window's top-left element.
template <int kOrientation>
int32_t evalRectStage(const RectStage& stage, const int32_t* codes, int32_t inv, const uint32_t* origin);
inline constexpr auto evalRectStageO1 = evalRectStage<1>;
inline constexpr auto evalRectStageO2 = evalRectStage<2>;
inline constexpr auto evalRectStageO3 = evalRectStage<3>;
inline constexpr auto evalRectStageO4 = evalRectStage<4>;

// Normalise candidates at scale 1, where the 16-bit integral has rows of 256, or the same rows as the squares. A
// window whose inner sum reaches 65536 wraps.
void candidateInvStdDev(const RectCascade& cascade, std::span<Candidate> candidates);
void candidateInvStdDevSameStride(const RectCascade& cascade, std::span<Candidate> candidates);

// Test a normalised candidate from `firstStage` on. The score is always written, and divides by all the stages.
// Every scale index stands for the same codes.
int testRectWindowU16W256(RectCascade& cascade, Candidate candidate, int scaleIndex, int orientation, int32_t& score,
                          int firstStage);
int testRectWindowU16W512(RectCascade& cascade, Candidate candidate, int scaleIndex, int orientation, int32_t& score,
                          int firstStage);

template <int kRowLength, int kOrientation>
int32_t evalRectStageU16(const RectStage& stage, const uint32_t* packedCodes, int32_t inv, const uint16_t* origin);
inline constexpr auto evalRectStageU16W256O1 = evalRectStageU16<256, 1>;
inline constexpr auto evalRectStageU16W256O2 = evalRectStageU16<256, 2>;
inline constexpr auto evalRectStageU16W256O3 = evalRectStageU16<256, 3>;
inline constexpr auto evalRectStageU16W256O4 = evalRectStageU16<256, 4>;
inline constexpr auto evalRectStageU16W512O1 = evalRectStageU16<512, 1>;
inline constexpr auto evalRectStageU16W512O2 = evalRectStageU16<512, 2>;
inline constexpr auto evalRectStageU16W512O3 = evalRectStageU16<512, 3>;
inline constexpr auto evalRectStageU16W512O4 = evalRectStageU16<512, 4>;

}  // namespace zelvorin::face
