// Interpolators over sorted points: a natural cubic spline and a piecewise-linear one with end lines.
#include "engine/foundation/Interpolators.h"

#include "engine/foundation/PolynomialFit.h"

void SplineInterpolator<double>::clear() {
  n = 0;
  a.clear();
  b.clear();
  c.clear();
  d.clear();
  xs.clear();
}

void SplineInterpolator<double>::setPoints(const double *x, const double *y, int count) {
  clear();
  if (count < 2)
    return;
  n = count;
  a.assign(y, y + n);
  xs.assign(x, x + n);
  b.assign(n, 0.0);
  c.assign(n, 0.0);
  d.assign(n, 0.0);
  // p, q and r of the tridiagonal sweep live in b, c and d until the back substitution.
  std::vector<double> &p = b, &q = c, &r = d;
  for (int i = 1; i + 1 < n; ++i) {
    const double h0 = x[i] - x[i - 1], h1 = x[i + 1] - x[i];
    const double s0 = (y[i] - y[i - 1]) / h0, s1 = (y[i + 1] - y[i]) / h1;
    const double mu = h1 / (h0 + h1);
    p[i] = mu;
    q[i] = 1.0 - mu;
    r[i] = (s1 - s0) * 6.0 / (h0 + h1);
  }
  p[0] = q[0] = 0.0;
  for (int i = 1; i + 1 < n; ++i) {
    const double w = q[i] * p[i - 1] + 2.0;
    p[i] = -p[i] / w;
    q[i] = (r[i] - q[i] * q[i - 1]) / w;
  }
  double gNext = 0.0;
  for (int k = n - 2; k >= 0; --k) {
    const double h = x[k + 1] - x[k];
    const double g = n == 2 ? 0.0 : gNext * p[k] + q[k];
    d[k] = ((gNext - g) / h) / 6.0;
    c[k] = g * 0.5;
    b[k] = (y[k + 1] - y[k]) / h - h * (d[k] * h + c[k]);
    gNext = g;
  }
}

double SplineInterpolator<double>::evaluate(double v) const {
  if (n < 2)
    return 0.0;
  int lo = 0, len = n;
  while (len > 0) {
    const int half = len / 2;
    if (xs[lo + half] < v) {
      lo = lo + half + 1;
      len = len - half - 1;
    } else {
      len = half;
    }
  }
  int k = lo - 1 > 0 ? lo - 1 : 0;
  // Above the last point the last interval's cubic continues (no coefficients exist beyond it).
  if (k > n - 2)
    k = n - 2;
  const double t = v - xs[k];
  return a[k] + t * (b[k] + t * (c[k] + t * d[k]));
}

void LinearInterpolator<double>::clear() {
  n = 0;
  xs.clear();
  ys.clear();
}

void LinearInterpolator<double>::setPoints(const double *x, const double *y, int count) {
  clear();
  if (count < 2)
    return;
  n = count;
  xs.assign(x, x + n);
  ys.assign(y, y + n);
  fitPolynomial(x, y, 2, lowLine, 2);
  fitPolynomial(x + n - 2, y + n - 2, 2, highLine, 2);
}

double LinearInterpolator<double>::evaluate(double v) const {
  if (n < 2)
    return 0.0;
  if (v < xs[0])
    return evaluatePolynomial(lowLine, 2, v);
  if (v >= xs[n - 1])
    return evaluatePolynomial(highLine, 2, v);
  int i = 1;
  // First i with v < x[i]; bounded so that a NaN stops at the last interval.
  while (i < n - 1 && !(v < xs[i]))
    ++i;
  const double t = (v - xs[i - 1]) / (xs[i] - xs[i - 1]);
  return t * ys[i] + (1.0 - t) * ys[i - 1];
}
