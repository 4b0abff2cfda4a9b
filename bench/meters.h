// The benchmark's instruments.
#pragma once

#include <string>
#include <vector>

#include "runtime/stage_marks.h"
#include "tools/meters/clock.h"

namespace zelvorin::bench {

// The unit of speed: the milliseconds that one copy of an 18 MB frame takes between rotating warm buffers.
double measureCopy();

std::string processorName();

struct StageTime {
  std::string name;
  double milliseconds;
};

// Times the frames that the constructing thread processes, and their stages, by the wall clock.
class FrameClock final : private StageListener {
 public:
  FrameClock() { stageListener = this; }
  FrameClock(const FrameClock&) = delete;
  FrameClock& operator=(const FrameClock&) = delete;
  ~FrameClock() { stageListener = nullptr; }

  void startFrame();
  // The frame's milliseconds.
  double stopFrame();

  double medianFrame() const { return meters::median(frames_); }
  // In the order in which they first ran.
  std::vector<StageTime> medianStages() const;

 private:
  using Clock = meters::Clock;

  struct Stage {
    std::string name;
    std::vector<double> frames;
  };

  void stageBegins(const char* name) override;

  std::vector<double> frames_;
  std::vector<Stage> stages_;
  const char* running_ = nullptr;
  Clock::time_point frameStart_;
  Clock::time_point stageStart_;
};

}  // namespace zelvorin::bench
