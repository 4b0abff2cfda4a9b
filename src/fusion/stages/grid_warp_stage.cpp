/*
 * Warps the narrower image into the output's crop through a coarse mesh. The engine's flow is
 * sampled at the vertices, turned into fixed-point positions in the narrower image, and handed to
 * the mesh warp, which works inside the valid rectangle. The rest of the crop is copied from the
 * output, so both steps must use the same rectangle. The engine is only read.
 */
#include "fusion/stages/grid_warp_stage.h"

#include "align/resize/map_resize.h"
#include "align/warp/mesh_warp.h"
#include "fusion/stages/valid_rect.h"
#include "runtime/image_copy.h"
#include "runtime/numeric.h"

namespace zelvorin::fusion {
namespace {

constexpr int kMeshShift = 4;
// The vertices are 16 crop pixels apart.
constexpr int kMeshCell = 1 << kMeshShift;

// One coordinate of every mesh vertex.
struct MeshAxis {
  Status allocate(int columns, int rows) {
    RETURN_IF_FAILED(flow.allocate(columns, rows));
    return position.allocate(columns, rows);
  }

  PlaneBuffer<float> flow;        // in pixels of the narrower image
  PlaneBuffer<int32_t> position;  // where the vertex lies in that image, in the mesh's fixed point
};

Status sampleFlowAtVertices(const FusionEngine& engine, int narrowerWidth, const PlanarImage& cropImage, MeshAxis& x,
                            MeshAxis& y) {
  const auto workWidth = static_cast<float>(engine.workWidth);
  const auto workHeight = static_cast<float>(engine.workHeight);
  const auto cropWidth = static_cast<float>(cropImage.width);
  const auto cropHeight = static_cast<float>(cropImage.height);
  // Start and step of the vertices in the flow map, from pixel centre to pixel centre. With a work
  // width of 1000 and a crop width of 4000 the first vertex lies at -0.375 and the next ones 4
  // apart.
  const align::SamplingWindow window = {workWidth * 0.5f / cropWidth - 0.5f, workHeight * 0.5f / cropHeight - 0.5f,
                                        kMeshCell * workWidth / cropWidth, kMeshCell * workHeight / cropHeight};
  // The factor turns work pixels into pixels of the narrower image. It comes from the widths but
  // scales both components, so the two sizes need the same proportions.
  return align::resizeTableWindowParallel(engine.flowMapX.view(), engine.flowMapY.view(), x.flow.view(), y.flow.view(),
                                          static_cast<float>(narrowerWidth) / workWidth, window);
}

// Maps pixel centres onto pixel centres, and adds the flow.
int32_t sourcePosition(int vertex, float flow, double sourceLength, double cropLength) {
  // For a source of 2000, a crop of 4000, vertex 3 and a flow of 1.5 this is 0.25 + (1.5 + 24) -
  // 0.5 = 25.25.
  const double position =
      sourceLength * 0.5 / cropLength + (flow + vertex * kMeshCell * sourceLength / cropLength) - 0.5;
  return truncateTo(position * (1 << align::kMeshFractionBits));
}

}  // namespace

Status gridWarpStage(const FusionEngine& engine, const PlanarImage& narrower, const PlanarImage& cropImage,
                     const PlanarImage& outView) {
  const ImageRect valid = validRectIn(engine, cropImage);
  RETURN_IF_FAILED(copyPlanarImageOutsideRect(&cropImage, &outView, &valid, nullptr));

  const int columns = align::gridVertexCount(cropImage.width, kMeshShift);
  const int rows = align::gridVertexCount(cropImage.height, kMeshShift);
  MeshAxis x;
  MeshAxis y;
  RETURN_IF_FAILED(x.allocate(columns, rows));
  RETURN_IF_FAILED(y.allocate(columns, rows));
  RETURN_IF_FAILED(sampleFlowAtVertices(engine, narrower.width, cropImage, x, y));

  for (int row = 0; row < rows; ++row) {
    for (int column = 0; column < columns; ++column) {
      x.position.row(row)[column] = sourcePosition(column, x.flow.row(row)[column], narrower.width, cropImage.width);
      y.position.row(row)[column] = sourcePosition(row, y.flow.row(row)[column], narrower.height, cropImage.height);
    }
  }
  return align::meshWarp(&narrower, &cropImage, x.position.data(), y.position.data(), kMeshShift, &valid);
}

}  // namespace zelvorin::fusion
