// Lets the benchmark see where a frame's time goes. Nothing in the library listens.
#pragma once

namespace zelvorin::inline runtime {

class StageListener {
 public:
  virtual void stageBegins(const char* name) = 0;

 protected:
  ~StageListener() = default;
};

// Hears the marks of this thread only.
inline constinit thread_local StageListener* stageListener = nullptr;

// What the calling thread does or waits for until its next mark belongs to the stage `name`, a literal.
inline void markStage(const char* name) {
  if (stageListener != nullptr) stageListener->stageBegins(name);
}

}  // namespace zelvorin::inline runtime
