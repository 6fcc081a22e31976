// Fits, polynomial evaluation, the clamped ramp and both interpolators against worked examples.
#include "engine/foundation/Interpolators.h"
#include "engine/foundation/PolynomialFit.h"

#include <gtest/gtest.h>

#include <cmath>

TEST(PolynomialFit, FitsLineThroughTwoPointsAndParabolaThroughThree) {
  const double x[] = {0.0, 2.0};
  const double y[] = {1.0, 5.0};
  double c[2];
  // Coefficients come lowest power first: the slope is (5 - 1) / 2 = 2 and the constant is 1.
  fitPolynomial(x, y, 2, c, 2);
  EXPECT_NEAR(c[0], 1.0, 1e-12);
  EXPECT_NEAR(c[1], 2.0, 1e-12);

  const float xf[] = {0.0f, 1.0f, 2.0f, 3.0f};
  const float yf[] = {1.0f, 2.0f, 5.0f, 10.0f}; // 1 + x²
  double q[3];
  // Four points for three coefficients, yet all lie on one parabola, so the fit must reproduce it.
  // At x = 4 it gives 1 + 16 = 17.
  fitPolynomialFloat(xf, yf, 4, q, 3);
  EXPECT_NEAR(q[0], 1.0, 1e-9);
  EXPECT_NEAR(q[1], 0.0, 1e-9);
  EXPECT_NEAR(q[2], 1.0, 1e-9);
  EXPECT_NEAR(evaluatePolynomial(q, 3, 4.0), 17.0, 1e-8);
}

TEST(PolynomialFit, DeterminantAndSingularFit) {
  const double m[3][kMaxPolynomialCoefficients] = {{2, 0, 1}, {1, 3, 2}, {1, 1, 1}};
  // Expansion down the first column: 2 + 1 - 3 = 0.
  EXPECT_DOUBLE_EQ(determinant(m, 3), 2.0 * (3 - 2) - 1.0 * (0 - 1) + 1.0 * (0 - 3));
  EXPECT_EQ(determinant(m, 0), 0.0);
  const double x[] = {1.0, 1.0};
  const double y[] = {1.0, 2.0};
  double c[2];
  fitPolynomial(x, y, 2, c, 2);
  // Two points with the same x determine no line. The fit reports this only through a coefficient
  // that is not finite, so callers have to check.
  EXPECT_FALSE(std::isfinite(c[0]) && std::isfinite(c[1]));
}

TEST(PolynomialFit, ClampedRampTable) {
  struct Case {
    float a, b, d, expected;
  } cases[] = {{1, 1, 4, 0.5f}, {100, 1, 4, 1.0f}, {-1, 0, 4, 0.0f}, {1, 0, 4, 1.0f}, {-100, 1, 4, 0.0f}};
  // With b = 0 the ramp turns into a step: a = -1 gives 0 and a = 1 gives 1.
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.a << " " << c.b << " " << c.d);
    EXPECT_FLOAT_EQ(clampedRamp(c.a, c.b, c.d), c.expected);
  }
}

TEST(Interpolators, SplineExamples) {
  SplineInterpolator<double> spline;
  const double x2[] = {0.0, 4.0}, y2[] = {1.0, 9.0};
  spline.setPoints(x2, y2, 2);
  EXPECT_NEAR(spline.evaluate(1.0), 3.0, 1e-12);
  EXPECT_NEAR(spline.evaluate(3.0), 7.0, 1e-12);

  const double x[] = {0.0, 1.0, 2.0}, y[] = {0.0, 1.0, 0.0};
  spline.setPoints(x, y, 3);
  EXPECT_NEAR(spline.evaluate(1.0), 1.0, 1e-12);
  // The second derivative is 0 at both ends and -3 at the middle point, so the value is 1.5 × 0.5
  // - 0.5 × 0.5³ = 0.6875.
  EXPECT_NEAR(spline.evaluate(0.5), 0.6875, 1e-12);
  EXPECT_NEAR(spline.evaluate(1.5), 0.6875, 1e-12);
  EXPECT_NEAR(spline.evaluate(2.0), 0.0, 1e-12);
  BaseInterpolator<double> &base = spline;
  base.clear();
  EXPECT_EQ(base.evaluate(1.0), 0.0);
}

TEST(Interpolators, LinearInsideAndAlongEndLines) {
  LinearInterpolator<double> linear;
  const double x[] = {0.0, 1.0, 2.0}, y[] = {0.0, 10.0, 0.0};
  linear.setPoints(x, y, 3);
  EXPECT_NEAR(linear.evaluate(0.5), 5.0, 1e-12);
  EXPECT_NEAR(linear.evaluate(1.5), 5.0, 1e-12);
  // Beyond the last point the segment from (1, 10) to (2, 0) is continued with slope -10, which
  // reaches -10 at x = 3.
  EXPECT_NEAR(linear.evaluate(3.0), -10.0, 1e-9);
  EXPECT_NEAR(linear.evaluate(-1.0), -10.0, 1e-9);
  EXPECT_NEAR(linear.evaluate(2.0), 0.0, 1e-9);
  EXPECT_TRUE(std::isnan(linear.evaluate(NAN))); // stays inside its arrays
}
