// Measures MVN_ZLVRN_Process in its steady state, and ends with the tables of docs/speed.md. It takes Google
// Benchmark's options, and fails when a frame is not what it should be, never when one is slow.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <stdexcept>

#include "bench/meters.h"
#include "bench/workload.h"
#include "tools/meters/resident_memory.h"

namespace zelvorin::bench {
namespace {

// The first frames of a handle touch fresh memory.
constexpr int kWarmUpFrames = 3;

// Filled from two clocks: firstFrame comes from the warm-up, while frame and stages are medians
// over the measured loop only.
struct Result {
  double firstFrame;  // milliseconds
  double frame;
  double peakMegabytes;
  std::vector<StageTime> stages;
};

struct Case {
  std::string name;
  Work work;
  int width;
  int height;
  const char* limit;
  std::optional<Workload> workload = {};  // rendered when first needed
  // Each call of measure() overwrites it, so the tables show the last run. It stays empty when a
  // filter on the command line skips the case.
  std::optional<Result> result = {};
};

// The check runs after the clock has stopped, so its cost stays out of the returned time.
double timeFrame(const Workload& workload, sim::CameraSession& session, FrameClock& clock) {
  clock.startFrame();
  workload.process(session);
  const double milliseconds = clock.stopFrame();
  workload.checkLastFrame(session);
  return milliseconds;
}

// The milliseconds of the very first frame.
double warmUp(const Workload& workload, sim::CameraSession& session) {
  // The warm-up has a clock of its own, which keeps its slow frames out of the medians. It must be
  // gone before the next clock is built, because a FrameClock's destructor clears stageListener
  // for whichever clock is registered then.
  FrameClock clock;
  const double first = timeFrame(workload, session, clock);
  for (int frame = 1; frame < kWarmUpFrames; ++frame) timeFrame(workload, session, clock);
  return first;
}

void measure(benchmark::State& state, Case& c, double copyMilliseconds) {
  // Google Benchmark may call this function several times per case with growing iteration counts,
  // and the rendered workload is kept between the calls.
  if (!c.workload) c.workload.emplace(c.work, c.width, c.height);
  // The order matters: the scene is rendered before the meter exists and the session opens after
  // it, so the meter spans the handle's set-up and frames but not the rendering.
  const meters::MemoryMeter memory;
  sim::CameraSession session(c.workload->phone());
  const double firstFrame = warmUp(*c.workload, session);

  FrameClock clock;
  // SetIterationTime() takes seconds, hence the division. UseManualTime() in run() makes these
  // times count instead of the loop's own, which would include the checks.
  for (auto _ : state) state.SetIterationTime(timeFrame(*c.workload, session, clock) / 1000);

  c.result = {firstFrame, clock.medianFrame(), memory.peakMegabytes(), clock.medianStages()};
  state.counters["copies"] = c.result->frame / copyMilliseconds;
  state.counters["peak_MB"] = c.result->peakMegabytes;
}

// How much longer a case with faces takes than the same without; empty for any other case.
std::string surchargeOf(const Case& c, const std::vector<Case>& cases) {
  // Reads the result of both cases, so run() must have dropped the cases without one.
  const auto plain = std::ranges::find_if(cases, [&](const Case& other) {
    return other.work == Work::kFusion && other.width == c.width && other.height == c.height;
  });
  // The search also finds a plain case for itself, and the test of the work keeps " (+0 %)" out of
  // its row. Without a measured partner there is nothing to compare with.
  if (c.work != Work::kFusionWithFaces || plain == cases.end()) return {};
  char text[32];
  // With faces at 115 ms and without at 100 ms, this gives " (+15 %)".
  std::snprintf(text, sizeof(text), " (%+.0f %%)", 100 * (c.result->frame / plain->result->frame - 1));
  return text;
}

void printFrames(const std::vector<Case>& cases, double copyMilliseconds) {
  std::puts("\n| case | ms | copies | limit | first frame, ms | peak memory, MB |\n|---|--:|--:|--:|--:|--:|");
  for (const Case& c : cases) {
    std::printf("| %s | %.1f | %.1f%s | %s | %.0f | %.0f |\n", c.name.c_str(), c.result->frame,
                c.result->frame / copyMilliseconds, surchargeOf(c, cases).c_str(), c.limit, c.result->firstFrame,
                c.result->peakMegabytes);
  }
}

// Needs at least one case, since the rows follow the stages of the first.
void printStages(const std::vector<Case>& cases, double copyMilliseconds) {
  std::printf("\n| stage, in ms (copies) |");
  for (const Case& c : cases) std::printf(" %s |", c.name.c_str());
  std::printf("\n|---|");
  for (size_t i = 0; i < cases.size(); ++i) std::printf("--:|");
  for (const StageTime& row : cases.front().result->stages) {
    std::printf("\n| %s |", row.name.c_str());
    for (const Case& c : cases) {
      const auto stage = std::ranges::find(c.result->stages, row.name, &StageTime::name);
      // A case that never ran this stage shows 0.0 in its column.
      const double milliseconds = stage != c.result->stages.end() ? stage->milliseconds : 0;
      std::printf(" %.1f (%.1f) |", milliseconds, milliseconds / copyMilliseconds);
    }
  }
  // Every row starts with its line break, so the last one still needs its end.
  std::puts("");
}

std::vector<Case> allCases() {
  std::vector<Case> cases;
  // The limit is only printed beside the result; nothing compares the two.
  const auto add = [&](const char* kind, Work work, int width, int height, const char* limit) {
    cases.push_back(
        {kind + (" " + std::to_string(width) + " x " + std::to_string(height)), work, width, height, limit});
  };
  add("fused", Work::kFusion, 4000, 3000, "200");
  add("four faces", Work::kFusionWithFaces, 4000, 3000, "+15 %");
  add("fused", Work::kFusion, 1920, 1080, "80");
  add("four faces", Work::kFusionWithFaces, 1920, 1080, "+15 %");
  add("single camera", Work::kSingleCameraZoom, 4000, 3000, "12");
  return cases;
}

void run() {
  const double copyMilliseconds = measureCopy();
  std::vector<Case> cases = allCases();
  for (Case& c : cases) {
    // The closure refers to the case and to copyMilliseconds, so the vector must neither grow nor
    // shrink until the benchmarks have run.
    benchmark::RegisterBenchmark(c.name.c_str(), [&](benchmark::State& state) { measure(state, c, copyMilliseconds); })
        ->UseManualTime()
        ->MeasureProcessCPUTime()
        ->Unit(benchmark::kMillisecond);
  }
  benchmark::RunSpecifiedBenchmarks();

  // From here on every case has a result, which the printing functions dereference unasked.
  std::erase_if(cases, [](const Case& c) { return !c.result; });
  std::printf("\nProcessor: %s. One copy: %.2f ms. Times are medians.\n", processorName().c_str(), copyMilliseconds);
  printFrames(cases, copyMilliseconds);
  // Comes after printFrames(), which still lists the single camera case.
  std::erase_if(cases, [](const Case& c) { return c.work == Work::kSingleCameraZoom; });
  if (!cases.empty()) printStages(cases, copyMilliseconds);
}

}  // namespace
}  // namespace zelvorin::bench

// Exits with 2 for an unknown option and with 1 when a check throws std::runtime_error, as
// Workload's checks do.
int main(int argc, char** argv) try {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;
  zelvorin::bench::run();
  benchmark::Shutdown();
  return 0;
} catch (const std::runtime_error& error) {
  std::fprintf(stderr, "zelvorin_bench: %s\n", error.what());
  return 1;
}
