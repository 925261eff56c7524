# Reference values of the score test (--method-score), computed straight from
# its formulas, for tests/unit/test_method_score.cpp,
# tests/e2e/test_call_score_em.cpp and tests/e2e/test_log10p.cpp:
#
#   Rscript bench/score_reference.R [REPO_ROOT [STRONG_DIR]]
#
# STRONG_DIR holds strong.pheno and strong.gen, the files of
# tests/e2e/strong_fixture.h as a StrongEffects test leaves them under
# KORVALINE_KEEP=1 (for tests/e2e/test_log10p.cpp).
#
# Under y_i ~ sum_g P(G_i = g) N(mu + beta g, s2), with g_i = p1 + 2 p2,
# e_i = p1 + 4 p2 and v_i = e_i - g_i^2, the score for beta at 0 is
# U = sum(g y) / s2 and its information, with mu profiled out and the
# cross-information of beta with s2 at its null expectation 0, is
#   I = (N (s2 sum(e) - sum(v y^2)) - s2 sum(g)^2) / (N s2^2),
# s2 = Syy / (N - 2). beta = U / I, se = 1 / sqrt(I), p the chi-squared(1) tail
# of U^2 / I, info = (Syy / V - beta^2) I / (N + 2) with V = sum(e) - sum(g)^2 / N.
# The test fails (NA) when I is not positive or beta^2 V >= Syy.
args <- commandArgs(TRUE)
root <- if (length(args)) args[1] else "."

score <- function(p1, p2, y, df_offset = -2) {
  n <- length(y); Syy <- sum(y^2); s2 <- Syy / (n + df_offset)
  g <- p1 + 2 * p2; e <- p1 + 4 * p2; v <- e - g^2
  U <- sum(g * y) / s2
  I <- (n * (s2 * sum(e) - sum(v * y^2)) - s2 * sum(g)^2) / (n * s2^2)
  beta <- U / I
  V <- sum(e) - sum(g)^2 / n
  ok <- is.finite(I) && I > 0 && beta^2 * V < Syy
  c(ok = ok, I = I, beta = beta, se = 1 / sqrt(I), p = pchisq(U^2 / I, 1, lower.tail = FALSE),
    info = (Syy / V - beta^2) * I / (n + 2), over = beta^2 * V / Syy,
    log10p = -pchisq(U^2 / I, 1, lower.tail = FALSE, log.p = TRUE) / log(10))
}
show <- function(name, r) {
  cat(sprintf("%-24s ok %d I %.10g over %.6g beta %.17g se %.17g p %.17g info %.17g\n", name,
              r[["ok"]], r[["I"]], r[["over"]], r[["beta"]], r[["se"]], r[["p"]], r[["info"]]))
}
triples <- function(v) matrix(v, nrow = 3)

# The small data of the unit test: kY and its markers.
y16 <- c(-1.3125, -0.125, 1.25, -1.5, -0.4375, -0.1875, 0.6875, -0.25, 1.9375, -0.0625, 0.375,
         0.9375, -0.3125, -0.75, 2.0625, -2.3125)
unit <- list(
  moderate = c(0.71, 0.22, 0.07, 0.6, 0.3, 0.1, 0.8, 0.15, 0.05, 0.61, 0.29, 0.1, 0.63, 0.28, 0.09,
               0.98, 0.02, 0, 0.28, 0.63, 0.09, 0.21, 0.72, 0.07, 0.04, 0.95, 0.01, 0.26, 0.65,
               0.09, 0.25, 0.67, 0.08, 0.16, 0.78, 0.06, 0.01, 0.03, 0.96, 0.01, 0.05, 0.94, 0.03,
               0.08, 0.89, 0.13, 0.83, 0.04),
  heavy = c(0.59, 0.31, 0.1, 0.53, 0.35, 0.12, 0.46, 0.41, 0.13, 0.59, 0.31, 0.1, 0.48, 0.39, 0.13,
            0.67, 0.25, 0.08, 0.34, 0.55, 0.11, 0.34, 0.54, 0.12, 0.44, 0.42, 0.14, 0.31, 0.59,
            0.1, 0.33, 0.56, 0.11, 0.44, 0.41, 0.15, 0.14, 0.41, 0.45, 0.11, 0.33, 0.56, 0.1, 0.3,
            0.6, 0.35, 0.53, 0.12),
  no_uncertainty = as.vector(sapply(c(0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 2, 2, 2, 1),
                                    function(k) as.numeric(0:2 == k))),
  over = c(0, 0, 1, 0.05, 0.9, 0.05, 0.9, 0.1, 0, 0.1, 0.2, 0.7, 0, 0, 1, 0.1, 0.2, 0.7, 0.2, 0.6,
           0.2, 0.2, 0.6, 0.2, 0.05, 0.9, 0.05, 0.1, 0.2, 0.7, 0.9, 0.1, 0, 0.5, 0.5, 0, 0, 0, 1,
           0, 0, 1, 1, 0, 0, 0.1, 0.2, 0.7),
  near = c(0.1, 0.2, 0.7, 0.2, 0.6, 0.2, 0.9, 0.1, 0, 0, 1, 0, 1, 0, 0, 0.05, 0.9, 0.05, 0, 1, 0,
           0.9, 0.1, 0, 0.9, 0.1, 0, 0.05, 0.9, 0.05, 0.9, 0.1, 0, 0.1, 0.2, 0.7, 0.05, 0.9, 0.05,
           0, 1, 0, 0.2, 0.6, 0.2, 0, 0, 1),
  neg = c(0, 1, 0, 0.5, 0.5, 0, 0.05, 0.9, 0.05, 0.5, 0.5, 0, 0.05, 0.9, 0.05, 0, 1, 0, 0, 1, 0, 0,
          1, 0, 0.2, 0.6, 0.2, 0.05, 0.9, 0.05, 1, 0, 0, 0, 1, 0, 0.05, 0.9, 0.05, 0.3, 0.4, 0.3,
          0.1, 0.2, 0.7, 0.3, 0.4, 0.3))
cat("# tests/unit/test_method_score.cpp (kY, N 16)\n")
for (nm in names(unit)) {
  t <- triples(unit[[nm]])
  show(nm, score(t[2, ], t[3, ], y16))
}

# tests/e2e/test_call_score_em.cpp: callscore_pheno.txt (no covariate: the
# residual is the centred trait) and callscore_geno.txt, triples normalised;
# the qqnormal phenotype is the normal score at Blom's positions (mid-ranks for
# ties) times 0.7413011 times the spread sorted[0.75 N] - sorted[0.25 N].
ph <- read.table(file.path(root, "tests/fixtures/callscore_pheno.txt"), header = TRUE)
y <- ph$trait - mean(ph$trait)
n <- length(y)
s <- sort(y)
qq <- qnorm((rank(y) - 0.375) / (n + 0.25)) * (s[floor(0.75 * n) + 1] - s[floor(0.25 * n) + 1]) *
  0.7413011
cat("# tests/e2e/test_call_score_em.cpp (callscore_*, N 16)\n")
for (line in readLines(file.path(root, "tests/fixtures/callscore_geno.txt"))) {
  f <- strsplit(line, " +")[[1]]
  t <- triples(as.numeric(f[-(1:5)]))
  t <- sweep(t, 2, colSums(t), "/")
  show(paste(f[2], "normal"), score(t[2, ], t[3, ], y))
  show(paste(f[2], "qqnormal"), score(t[2, ], t[3, ], qq))
}

# The normal score of y at Blom's positions, mid-ranks for ties, times
# 0.7413011 times the spread sorted[0.75 N] - sorted[0.25 N] (0-based).
qq_normal <- function(y) {
  n <- length(y); s <- sort(y)
  qnorm((rank(y) - 0.375) / (n + 0.25)) * (s[floor(0.75 * n) + 1] - s[floor(0.25 * n) + 1]) * 0.7413011
}

if (length(args) >= 2) {
  # Residual of y on age and the intercept; triples divided by their sums, a
  # triple 0 0 0 replaced by the mean triple of the others.
  ph <- read.table(file.path(args[2], "strong.pheno"), header = TRUE)
  r <- residuals(lm(y ~ age, data = ph))
  q <- qq_normal(r)
  cat("# tests/e2e/test_log10p.cpp (strong_fixture.h, N", length(r), ")\n")
  for (line in readLines(file.path(args[2], "strong.gen"))) {
    f <- strsplit(line, " +")[[1]]
    t <- triples(as.numeric(f[-(1:5)]))
    cs <- colSums(t)
    t[, cs > 0] <- sweep(t[, cs > 0], 2, cs[cs > 0], "/")
    t[, cs <= 0] <- rowMeans(t[, cs > 0])
    for (v in list(list("normal", r), list("qqnormal", q))) {
      x <- score(t[2, ], t[3, ], v[[2]])
      cat(sprintf("%s %-8s I %.10g explained %.10g log10p %.10g info %.10g\n", f[2], v[[1]],
                  x[["I"]], x[["over"]], x[["log10p"]], x[["info"]]))
    }
  }
}
