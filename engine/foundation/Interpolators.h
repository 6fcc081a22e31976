// Interpolators over sorted points: a natural cubic spline and a piecewise-linear one with end lines.
#pragma once

#include <vector>

/// Interpolator over n >= 2 points with strictly ascending x. Not thread-safe while points are set;
/// `evaluate` only reads.
template <typename T> class BaseInterpolator {
public:
  virtual void clear() = 0;
  virtual ~BaseInterpolator() = default;
  virtual void setPoints(const T *x, const T *y, int n) = 0;
  virtual T evaluate(T v) const = 0;
};

template <typename T> class SplineInterpolator;

/// Natural cubic spline (second derivative 0 at both ends): the equalizer curves. Below x[0] it
/// continues the first interval's cubic, above the last point the last interval's.
template <> class SplineInterpolator<double> final : public BaseInterpolator<double> {
public:
  void clear() override;
  ~SplineInterpolator() override { clear(); }
  void setPoints(const double *x, const double *y, int n) override;
  /// 0 with fewer than two points.
  double evaluate(double v) const override;

private:
  int n = 0;
  std::vector<double> a, b, c, d, xs;
};

template <typename T> class LinearInterpolator;

/// Piecewise-linear interpolation that continues along straight end lines (fitted through the first
/// two and the last two points) outside the points.
template <> class LinearInterpolator<double> final : public BaseInterpolator<double> {
public:
  void clear() override;
  ~LinearInterpolator() override { clear(); }
  void setPoints(const double *x, const double *y, int n) override;
  /// 0 with fewer than two points.
  double evaluate(double v) const override;

private:
  int n = 0;
  std::vector<double> xs, ys;
  double lowLine[2] = {0.0, 0.0};
  double highLine[2] = {0.0, 0.0};
};
