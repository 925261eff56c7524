// p-values of the tests, on the natural scale and as -log10 p.
//
// Every test turns its statistic into a p-value here. The natural-scale value
// is computed exactly as the results file has always shown it; the -log10 p
// form, asked for by passing a non-null log10p, comes from the log-scale
// distribution functions, so that it stays exact where p itself is far below
// the smallest double (a t of 60 on 5,000 degrees of freedom, say).
#pragma once

// Two-sided Student t test of an estimate beta with standard error se:
// p = 2 pt(-|beta| / se, df).
double p_t_two_sided(double beta, double se, double df, double* log10p = nullptr);

// One-sided Student t, lower tail: p = pt(t, df).
double p_t_lower(double t, double df, double* log10p = nullptr);

// Upper tail of the chi-squared distribution: p = P(X > x), X ~ chi2(df).
double p_chisq_upper(double x, double df, double* log10p = nullptr);

// -log10 of a p-value that exists only as a value (an empirical or sampled
// p-value); infinite for 0, not a number for not-a-number.
double neg_log10(double p);

// Standard error of an estimate tested by a likelihood-ratio (or similar)
// statistic with one degree of freedom: |beta| / sqrt(statistic), never
// negative, so that beta / se is the signed square root of the statistic.
double lr_se(double beta, double statistic);
