#pragma once

#include "qel/parallel.h"

namespace zelvorin::denseflow {

constexpr int kMaxWavefrontSweeps = 10;

// Runs `sweeps` top-to-bottom sweeps over an image, several at once, each trailing the one before by two stripes.
// `sweepStripe` may read one row beyond each end of its stripe; the result is then that of one sweep after another.
void runWavefront(qel::Size size, int sweeps, qel::StripeBody sweepStripe);

}  // namespace zelvorin::denseflow
