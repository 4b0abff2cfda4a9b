#pragma once

#include "qel/mat.h"
#include "qel/shared_ptr.h"

namespace zelvorin::denseflow {

using qel::Mat;
using qel::Range;
using qel::SharedPtr;
using qel::Size;

// A displacement in pixels: u to the right, v down.
struct Flow {
  float u = 0;
  float v = 0;
};

enum class FlowAxes { kHorizontal, kBoth };

// The base of every flow engine and refinement. An engine keeps its work buffers from one calc to the next, serves one
// thread at a time, and treats a broken precondition as a fatal assertion.
class DenseFlowEngine {
 public:
  DenseFlowEngine() = default;
  DenseFlowEngine(const DenseFlowEngine&) = delete;
  DenseFlowEngine& operator=(const DenseFlowEngine&) = delete;
  virtual ~DenseFlowEngine() = default;

  // The smoothness weight, on a scale of the engine's own.
  virtual float getAlpha() const = 0;
  virtual void setAlpha(float alpha) = 0;

  // Only DisFlowEx and DisDepthFlow have the properties below. Flows are in full-resolution pixels.

  // Tries the flow found in flowU and flowV as a candidate on every level.
  virtual bool getUseCallerBuffers() const { return false; }
  virtual void setUseCallerBuffers(bool) {}
  // Starts from the flow found in flowU and flowV.
  virtual bool getUseInitialFlow() const { return false; }
  virtual void setUseInitialFlow(bool) {}
  // Replaces the flow of the coarsest level by its mean.
  virtual void setCoarsestMeanFlow(bool) {}
  // The constant flow to start from otherwise.
  virtual void setInitialFlowU(float) {}
  virtual void setInitialFlowV(float) {}
  // Bounds on the flow that the descent may arrive at. Each calc narrows them to the image's size, for good.
  virtual void setMinFlowU(float) {}
  virtual void setMinFlowV(float) {}
  virtual void setMaxFlowU(float) {}
  virtual void setMaxFlowV(float) {}
  // The last pyramid level computed; 0 is full size.
  virtual void setFinestLevel(int) {}
  // A cap on the first level computed. Each calc lowers it to the level that it used, for good.
  virtual void setCoarsestLevel(int) {}

  // Makes flowU (horizontal) and flowV (vertical) k32F Mats of I0's size that hold the flow from I0 to I1.
  virtual void calc(const Mat& I0, const Mat& I1, Mat& flowU, Mat& flowV, const Mat& mask) = 0;

  // Releases work buffers. The engine stays usable.
  virtual void collectGarbage() = 0;

  // Whether calc, with the present properties, has a result for images of these sizes, which are not empty.
  virtual bool acceptsSizes(Size first, Size second) const {
    return first == second && first.width >= kMinImageSide && first.height >= kMinImageSide &&
           (int64_t{first.width} + kMaxPadding) * (int64_t{first.height} + kMaxPadding) <= kMaxMatFloats;
  }

 private:
  // A smaller image has no pyramid worth the name.
  static constexpr int kMinImageSide = 4;
  // A Mat of 2 GB is fatal, and the engines make float images with borders.
  static constexpr int kMaxPadding = 32;
  static constexpr int64_t kMaxMatFloats = INT32_MAX / sizeof(float);
};

// These two take a continuous k32F Mat.
void fill32f(Mat& m, float value);
// Sets every element to the mean, which is summed in float.
void fillMean32f(Mat& m);

// Mat::create, then every byte zero.
void createZeroedMat(Mat& m, int rows, int cols, int type);

}  // namespace zelvorin::denseflow
