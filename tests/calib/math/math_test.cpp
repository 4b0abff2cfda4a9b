/*
 * Checks the small linear algebra used by the calibration: singular value decomposition,
 * conversion between rotation vectors and matrices, 3 by 3 inverses, matrix storage and integral
 * images. Most results are tested through a property, such as a product that must rebuild the
 * input or give the identity, so no table of expected numbers is needed. The remaining tests fix
 * the behaviour at the limits: singular or badly shaped input, failed allocations, and the exact
 * text printed on an error.
 */
#include <gtest/gtest.h>

#include <numbers>
#include <random>
#include <vector>

#include "calib/math/integral_image.h"
#include "calib/math/mat3.h"
#include "calib/math/matrix.h"
#include "calib/math/rodrigues.h"
#include "calib/math/svd.h"
#include "tests/support/faults.h"
#include "tests/support/images.h"

namespace zelvorin::calib {
namespace {

template <typename T, size_t N>
void expectNear(const std::array<T, N>& actual, const std::array<T, N>& expected, double tolerance) {
  for (size_t i = 0; i < N; ++i) EXPECT_NEAR(actual[i], expected[i], tolerance) << "entry " << i;
}

template <typename T>
void expectDecomposes(bool (*svd)(T*, int, int, T*, T*, T*), double tolerance) {
  std::mt19937 random(1);
  for (int trial = 0; trial < 300; ++trial) {
    // Shapes run from 1 by 1 to 7 by 5 and never have more columns than rows, which the
    // decomposition refuses.
    const int n = 1 + trial % 5, m = n + trial % 3;
    std::vector<T> a(m * n), w(n), v(n * n), work(n);
    for (T& entry : a) entry = std::uniform_real_distribution<T>(-1, 1)(random);
    // Zeros and equal columns lead through the branches for rank deficiency.
    for (int row = 0; row < m; ++row) {
      if (trial % 4 == 1) a[row * n + trial % n / 2] = 0;
      if (trial % 4 == 2) a[row * n] = a[row * n + n - 1];
    }
    // The decomposition replaces its input with the left factor, so the original stays in a for
    // the comparison.
    std::vector<T> u = a;
    ASSERT_TRUE(svd(u.data(), m, n, w.data(), v.data(), work.data()));
    // Read from the back the values must ascend, so the largest comes first. The last one is then
    // the smallest, and checking its sign covers them all.
    EXPECT_TRUE(std::is_sorted(w.rbegin(), w.rend()));
    EXPECT_GE(w.back(), 0);
    for (int col = 0; col < n; ++col) {
      for (int row = 0; row < m; ++row) {
        double rebuilt = 0;
        for (int k = 0; k < n; ++k) rebuilt += u[row * n + k] * w[k] * v[col * n + k];
        ASSERT_NEAR(rebuilt, a[row * n + col], tolerance) << "trial " << trial;
      }
      // The columns must be orthonormal even where a singular value is 0. Rebuilding the input
      // would not show a wrong column there, since it is multiplied by 0.
      for (int other = 0; other < n; ++other) {
        double uDot = 0, vDot = 0;
        for (int k = 0; k < m; ++k) uDot += u[k * n + col] * u[k * n + other];
        for (int k = 0; k < n; ++k) vDot += v[k * n + col] * v[k * n + other];
        ASSERT_NEAR(uDot, col == other, tolerance) << "trial " << trial;
        ASSERT_NEAR(vDot, col == other, tolerance) << "trial " << trial;
      }
    }
  }
}

TEST(Svd, RebuildsItsInputFromOrthogonalFactors) {
  expectDecomposes(svdFloat, 1e-5);
  expectDecomposes(svdDouble, 1e-12);
}

TEST(Svd, RefusesWideMatricesAndSurvivesNan) {
  Mat3f a{1, 2, 3, 4, 5, 6}, v;
  Vec3f w, work;
  testing::internal::CaptureStderr();
  EXPECT_FALSE(svdFloat(a.data(), 2, 3, w.data(), v.data(), work.data()));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "#rows must be > #cols \n");
  EXPECT_EQ(a, (Mat3f{1, 2, 3, 4, 5, 6}));
  // Only the return is checked: with NaN everywhere the iteration must still come to an end.
  a.fill(NAN);
  EXPECT_TRUE(svdFloat(a.data(), 3, 3, w.data(), v.data(), work.data()));
}

TEST(Rodrigues, TurnsRightHandedAndBack) {
  constexpr double kPi = std::numbers::pi;
  expectNear(rodriguesToMatrix(Vec3f{0, 0, kPi / 2}), {0, -1, 0, 1, 0, 0, 0, 0, 1}, 1e-6);
  expectNear(matrixToRodrigues(mat3Diagonal(-1.0f, -1.0f, 1.0f)), {0, 0, kPi}, 1e-6);
  // The factors 0.6 and 0.8 form a unit axis, so the last two vectors are half turns. There, as at
  // the zero vector, the matrix is symmetric and its antisymmetric part gives no axis.
  for (const Vec3d& vector : {Vec3d{}, Vec3d{0.01, -0.02, 0.03}, Vec3d{1, 2, -1.5}, Vec3d{0, 0.6 * kPi, -0.8 * kPi},
                              Vec3d{0.6 * kPi, -0.8 * kPi, 0}}) {
    const Mat3d matrix = rodriguesToMatrix(vector);
    // A half turn has two vectors, so the matrices are compared. The scale must not matter.
    expectNear(rodriguesToMatrix(matrixToRodrigues(mat3Mul(matrix, mat3Diagonal(2.0, 2.0, 2.0)))), matrix, 1e-7);
  }
}

TEST(Rodrigues, JacobiansMatchDifferencesAndUndoEachOther) {
  for (const Vec3d& vector : {Vec3d{}, Vec3d{0.3, -0.7, 0.5}}) {
    const OwnedMatD forward(matDAlloc(kHeap, 3, 9)), backward(matDAlloc(kHeap, 3, 9));
    matrixToRodrigues(rodriguesToMatrix(vector, forward.get()), backward.get());
    // Each row of the Jacobian belongs to one vector component and each column to a matrix entry.
    // Central differences with a step of 1e-6 to either side give the slope to compare.
    for (int component = 0; component < 3; ++component) {
      Vec3d above = vector, below = vector;
      above[component] += 1e-6;
      below[component] -= 1e-6;
      for (int entry = 0; entry < 9; ++entry) {
        const double slope = (rodriguesToMatrix(above)[entry] - rodriguesToMatrix(below)[entry]) / 2e-6;
        EXPECT_NEAR(forward->at(component, entry), slope, 1e-8);
      }
    }
    Mat3d roundTrip;
    MatD product{kHeap, 3, 3, roundTrip.data()};
    const OwnedMatD transposed(matDAlloc(kHeap, 9, 3));
    matDTranspose(*forward, *transposed);
    // By the chain rule, going to the matrix and back has the identity as its derivative. The
    // transpose makes the shapes fit, 3 by 9 times 9 by 3, and product writes straight into
    // roundTrip.
    matDMul(*backward, *transposed, product);
    expectNear(roundTrip, mat3Identity(), 1e-12);
  }
}

TEST(Mat3, InversesUndoTheMatrixOrFallBackToIdentity) {
  const Mat3d m{2, -1, 3, 0.5, 4, 1, -2, 1, 5};
  expectNear(mat3Mul(m, mat3Inverse(m)), mat3Identity(), 1e-14);
  expectNear(mat3PseudoInverse(m), mat3Inverse(m), 1e-14);
  // The limit for a singular matrix lies between the determinants 1e-17 and 1e-15: the first gives
  // the identity, the second is still inverted.
  EXPECT_EQ(mat3Inverse(mat3Diagonal(1.0, 1.0, 1e-17)), mat3Identity());
  EXPECT_NEAR(mat3Inverse(mat3Diagonal(1.0, 1.0, 1e-15))[8], 1e15, 1);
  // The pseudo-inverse drops the small singular value 1e-6, where inverting it would give 1e6.
  expectNear(mat3PseudoInverse(mat3Diagonal(2.0, 1e-6, 0.0)), mat3Diagonal(0.5, 0.0, 0.0), 1e-15);
  EXPECT_EQ(mat3PseudoInverse(mat3Zero()), mat3Zero());

  const Mat3f single{2, -1, 3, 0.5, 4, 1, -2, 1, 5}, singular = mat3Diagonal(1.0f, 1.0f, 1e-20f);
  Mat3f checked;
  EXPECT_TRUE(mat3fInverseChecked(single, checked));
  for (const Mat3f& inverse : {checked, mat3fInverse(single), invert3x3(single)}) {
    expectNear(mat3fMul(single, inverse), mat3fIdentity(), 1e-6);
  }
  // checked still holds the inverse from above, so finding the identity in it shows that a failure
  // overwrites the output.
  EXPECT_FALSE(mat3fInverseChecked(singular, checked));
  for (const Mat3f& inverse : {checked, mat3fInverse(singular), invert3x3(singular)})
    EXPECT_EQ(inverse, mat3fIdentity());
}

TEST(Matrix, CopiesOnlyBetweenEqualShapesAndLeaksNothing) {
  std::array<float, 6> source{1, 2, 3, 4, 5, 6}, target{};
  // tall and alike share the storage of target, so the refused copy can be seen to have left it
  // untouched before the accepted one fills it.
  MatF wide{kHeap, 2, 3, source.data()}, tall{kHeap, 3, 2, target.data()}, alike{kHeap, 2, 3, target.data()};
  testing::internal::CaptureStdout();
  matFCopy(wide, tall);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "MatCopy error!\n");
  EXPECT_EQ(target[0], 0);
  matFCopy(wide, alike);
  EXPECT_EQ(target, source);

  test::failEachAllocation([](const test::AllocationFault& fault) {
    MatF* matrix = matFAlloc(kHeap, 2, 3);
    EXPECT_EQ(matrix == nullptr, fault.struck());
    // Freeing must also work when the allocation failed and the pointer is already null.
    matFFree(&matrix);
    EXPECT_EQ(matrix, nullptr);
  });
}

TEST(IntegralImage, GivesBoxSumsOfGrayImagesOnly) {
  const test::TestImage image = test::randomImage(13, 9, 1, ZQ_COLOR_FMT_GRAY, 3);
  PlaneBuffer<uint32_t> sums;
  ASSERT_EQ(integralImageGray(kHeap, image.get(), &sums), Status::kOk);
  uint32_t whole = 0, box = 0;
  for (int y = 0; y < 9; ++y) {
    for (int x = 0; x < 13; ++x) {
      whole += image->luma().at(x, y);
      if (y >= 1 && y < 5 && x >= 6) box += image->luma().at(x, y);
    }
  }
  EXPECT_EQ(sums.view().at(12, 8), whole);
  // The arguments are first row, first column, number of rows and number of columns: rows 1 to 4
  // and columns 6 to 12, up to the right edge.
  EXPECT_EQ(boxSum(sums.view(), 1, 6, 4, 7), box);

  testing::internal::CaptureStdout();
  EXPECT_EQ(integralImageGray(kHeap, test::TestImage(4, 4, ZQ_COLOR_FMT_YUV444P).get(), &sums), Status::kBadArgument);
  EXPECT_TRUE(testing::internal::GetCapturedStdout().starts_with(
      "Image's format should be ZQ_COLOR_FMT_GRAY, algorithms/src/intergral_image, line "));
}

}  // namespace
}  // namespace zelvorin::calib
