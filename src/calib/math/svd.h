// The Golub-Reinsch singular value decomposition A = U diag(w) V^T of an m x n matrix with m >= n.
#pragma once

namespace zelvorin::calib {

// Replaces `a` (m x n, row by row) by U, and writes the n singular values in descending order and V (n x n). `work`
// has room for n values. False, with nothing touched, when m < n. A value that has not converged after 30 sweeps is
// used as it stands.
bool svdDouble(double* a, int m, int n, double* w, double* v, double* work);
inline bool svdDouble2(double* a, int m, int n, double* w, double* v, double* work) {
  return svdDouble(a, m, n, w, v, work);
}

// The same in single precision. It also complains on standard error when m < n.
bool svdFloat(float* a, int m, int n, float* w, float* v, float* work);

}  // namespace zelvorin::calib
