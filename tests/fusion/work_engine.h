#pragma once

#include <gtest/gtest.h>

#include "fusion/engine.h"

namespace zelvorin::fusion {

// An engine as a fused frame finds it, for a narrower image of the given size.
inline OwnedEngine makeWorkEngine(int width, int height) {
  FusionEngine* engine = nullptr;
  EXPECT_EQ(createFusionEngine(&engine, {}), Status::kOk);
  EXPECT_EQ(createEngineImages(*engine, width, height), Status::kOk);
  return OwnedEngine(engine);
}

}  // namespace zelvorin::fusion
