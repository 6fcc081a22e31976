// Least-squares polynomial fits by Cramer's rule, polynomial evaluation and a clamped linear ramp.
#include "engine/foundation/PolynomialFit.h"

#include <cassert>
#include <cmath>
#include <vector>

// Expands along the first column: each entry is multiplied by the determinant of the matrix
// without its row and column, with alternating signs. The work grows like m factorial, which is
// bearable only because m is small.
double determinant(const double matrix[][kMaxPolynomialCoefficients], int m) {
  assert(m <= kMaxPolynomialCoefficients);
  if (m <= 0)
    return 0.0;
  if (m == 1)
    return matrix[0][0];
  double minor[kMaxPolynomialCoefficients][kMaxPolynomialCoefficients];
  double sum = 0.0;
  double sign = 1.0;
  for (int i = 0; i < m; ++i) {
    for (int r = 0, row = 0; r < m; ++r) {
      if (r == i)
        continue;
      for (int col = 1; col < m; ++col)
        minor[row][col - 1] = matrix[r][col];
      ++row;
    }
    sum += sign * matrix[i][0] * determinant(minor, m - 1);
    sign = -sign;
  }
  return sum;
}

// c[i] belongs to x to the power i. pow(0, 0) is 1, so the constant term survives at x = 0.
double evaluatePolynomial(const double *c, int m, double x) {
  double sum = 0.0;
  for (int i = 0; i < m; ++i)
    sum += c[i] * std::pow(x, static_cast<double>(i));
  return sum;
}

// Rises linearly from 0 at a = b(1 - d) through 0.5 at a = b to 1 at a = b(1 + d), for positive b
// and d. With b = 10 and d = 0.5 that is 0 at 5, 0.5 at 10 and 1 at 15. A zero b would divide by
// zero, so it becomes a step on the sign of a × d.
float clampedRamp(float a, float b, float d) {
  if (b == 0.0f)
    return a * d > 0.0f ? 1.0f : 0.0f;
  const float r = a * ((0.5f / b) / d) + ((d - 1.0f) * 0.5f) / d;
  if (r < 0.0f)
    return 0.0f;
  return r < 1.0f ? r : 1.0f;
}

namespace {

template <typename T> void fitSamples(const T *x, const T *y, int k, double *c, int m) {
  assert(m >= 1 && m <= kMaxPolynomialCoefficients);
  double normal[kMaxPolynomialCoefficients][kMaxPolynomialCoefficients] = {};
  double v[kMaxPolynomialCoefficients] = {};
  for (int i = 0; i < m; ++i) {
    for (int j = 0; j < m; ++j) {
      double sum = 0.0;
      for (int s = 0; s < k; ++s)
        sum += std::pow(static_cast<double>(x[s]), static_cast<double>(i + j));
      normal[i][j] = sum;
    }
    double sum = 0.0;
    for (int s = 0; s < k; ++s)
      sum += std::pow(static_cast<double>(x[s]), static_cast<double>(i)) * static_cast<double>(y[s]);
    v[i] = sum;
  }
  const double d = determinant(normal, m);
  for (int i = 0; i < m; ++i) {
    // Cramer's rule: column i is replaced by the right side, starting from the untouched matrix
    // for each coefficient.
    double replaced[kMaxPolynomialCoefficients][kMaxPolynomialCoefficients];
    for (int r = 0; r < m; ++r)
      for (int col = 0; col < m; ++col)
        replaced[r][col] = col == i ? v[r] : normal[r][col];
    c[i] = determinant(replaced, m) / d;
  }
}

} // namespace

void fitPolynomial(const double *x, const double *y, int k, double *c, int m) { fitSamples(x, y, k, c, m); }

void fitPolynomialFloat(const float *x, const float *y, int k, double *c, int m) { fitSamples(x, y, k, c, m); }
