// Least-squares polynomial fits by Cramer's rule, polynomial evaluation and a clamped linear ramp.
#pragma once

/// Largest number of coefficients of a fit; matrices are rows of this many doubles.
constexpr int kMaxPolynomialCoefficients = 6;

/// Laplace expansion along the first column; m <= 0 gives 0. m at most kMaxPolynomialCoefficients.
double determinant(const double matrix[][kMaxPolynomialCoefficients], int m);

/// Σ c[i] · x^i, each power from std::pow and the terms added in order of i (not Horner): profiles
/// built from fitted curves must reproduce bit for bit.
double evaluatePolynomial(const double *c, int m, double x);

/// 1/2 + (a − b)/(2·b·d) limited to 0..1; for b = 0: 1 when a·d > 0, else 0. Single precision.
float clampedRamp(float a, float b, float d);

/// Fits m (1..6) coefficients to k samples by the normal equations. A singular system (fewer distinct
/// positions than coefficients) gives non-finite coefficients; callers avoid it.
void fitPolynomial(const double *x, const double *y, int k, double *c, int m);
/// The same over float samples, each widened to double.
void fitPolynomialFloat(const float *x, const float *y, int k, double *c, int m);
