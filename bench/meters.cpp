/*
 * Times memory copies and frames by the wall clock. Between startFrame() and stopFrame(), each
 * stage mark closes the running stage and opens the next, so the stages of a frame add up to
 * nearly its whole time. Medians are taken on request.
 */
#include "bench/meters.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "tools/meters/resident_memory.h"

namespace zelvorin::bench {

double measureCopy() {
  constexpr size_t kFrameBytes = 18'000'000;
  constexpr int kBuffers = 4;
  constexpr int kCopies = 200;
  std::vector<std::vector<uint8_t>> buffers(kBuffers, std::vector<uint8_t>(kFrameBytes, 1));
  std::vector<double> times;
  for (int copy = 0; copy < kCopies; ++copy) {
    times.push_back(meters::millisecondsOf([&] {
      // Each copy reads what the previous one wrote: 0 to 1, 1 to 2, 2 to 3, 3 to 0.
      std::memcpy(buffers[(copy + 1) % kBuffers].data(), buffers[copy % kBuffers].data(), kFrameBytes);
      benchmark::ClobberMemory();
    }));
  }
  return meters::median(times);
}

std::string processorName() {
  const auto field = [](const char* key) { return meters::procValue("/proc/cpuinfo", key); };
  const std::string name = field("model name");
  return name.empty() ? "unknown" : name + " (family " + field("cpu family") + ", " + field("cpu MHz") + " MHz)";
}

void FrameClock::startFrame() {
  running_ = "checks and set-up";
  frameStart_ = stageStart_ = Clock::now();
}

double FrameClock::stopFrame() {
  // Must precede the emplace_back, because stageBegins() takes the size of frames_ as the current
  // frame's index.
  stageBegins(nullptr);
  return frames_.emplace_back(meters::millisecondsSince(frameStart_));
}

void FrameClock::stageBegins(const char* name) {
  auto ended = std::ranges::find(stages_, running_, &Stage::name);
  if (ended == stages_.end()) ended = stages_.insert(ended, {running_, {}});
  // Pads with zeros the frames that lacked this stage: one first seen in the third frame gets 0, 0
  // and its time. A stage that runs twice in a frame adds up.
  ended->frames.resize(frames_.size() + 1);
  ended->frames.back() += meters::millisecondsSince(std::exchange(stageStart_, Clock::now()));
  running_ = name;
}

std::vector<StageTime> FrameClock::medianStages() const {
  std::vector<StageTime> times;
  for (const Stage& stage : stages_) times.push_back({stage.name, meters::median(stage.frames)});
  return times;
}

}  // namespace zelvorin::bench
