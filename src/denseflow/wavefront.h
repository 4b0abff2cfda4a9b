#pragma once

#include "qel/parallel.h"

namespace zelvorin::denseflow {

constexpr int kMaxWavefrontSweeps = 10;

// Runs `sweeps` top-to-bottom sweeps over an image, several at once on different stripes, which may be empty.
// `prepareStripe` gets every row once, before its first sweep, and keeps to its own rows. `sweepStripe` may read one
// row beyond each end of its stripe of what it writes; the result is then that of one sweep after another.
void runWavefront(qel::Size size, int sweeps, qel::StripeBody prepareStripe, qel::StripeBody sweepStripe);

}  // namespace zelvorin::denseflow
