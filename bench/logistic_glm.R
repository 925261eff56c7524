# Compares the case/control test (binary.mean.*) with R's glm, marker by
# marker, and tells separated markers by a linear program.
#
#   Rscript bench/logistic_glm.R PHENO GENO THRESHOLD LABEL=RESULTS... [--dump FILE]
#
# PHENO has the trait in column y; the trait is 1 where y >= THRESHOLD. GENO is
# a .gen file (five fields, then triples); every triple is divided by its sum,
# as the program does. The model is logit P(case) = intercept + beta x centred
# dosage.
#
# Separation (Albert and Anderson): the maximum likelihood estimate exists
# exactly when no direction c != 0 has (2 b_i - 1) x_i'c >= 0 for every
# individual, i.e. when the cases and controls overlap. The linear program
# maximises sum_i (2 b_i - 1) x_i'c under those constraints with every |c_j| <= 1:
# its optimum is 0 on overlapping data and positive under complete or
# quasi-complete separation (a design of full rank assumed; a marker without
# dosage variation is counted apart).
#
# glm is run with epsilon 1e-12 and maxit 100; its beta and the standard error
# from the information at its estimate are the reference. A marker "glm fits"
# when glm converges and the marker is not separated.
suppressMessages({
  library(lpSolve)
  library(parallel)
})

args <- commandArgs(TRUE)
dump <- NULL
if (length(args) >= 2 && args[length(args) - 1] == "--dump") {
  dump <- args[length(args)]
  args <- args[seq_len(length(args) - 2)]
}
pheno <- args[1]; geno <- args[2]; thr <- as.numeric(args[3])
runs <- strsplit(args[-(1:3)], "=", fixed = TRUE)

ph <- read.table(pheno, header = TRUE)
b <- as.integer(ph$y >= thr)
n <- length(b)
s <- 2 * b - 1

separated <- function(X) {
  A <- X * s
  K <- ncol(X)
  obj <- colSums(A)
  # c = u - 1 with 0 <= u <= 2
  r <- lp("max", obj, rbind(A, diag(K)), c(rep(">=", n), rep("<=", K)),
          c(rowSums(A), rep(2, K)))
  r$status == 0 && r$objval - sum(obj) > 1e-6
}

one_marker <- function(line) {
  f <- strsplit(line, " ", fixed = TRUE)[[1]]
  p <- matrix(as.numeric(f[-(1:5)]), nrow = 3)
  p <- sweep(p, 2, colSums(p), "/")
  g <- p[2, ] + 2 * p[3, ]
  d <- g - mean(g)
  out <- list(id = f[2], case_dosage = sum(g[b == 1]), varies = diff(range(d)) > 0,
              sep = NA, conv = FALSE, beta = NA_real_, se = NA_real_)
  if (!out$varies) return(out)
  X <- cbind(1, d)
  out$sep <- separated(X)
  fit <- suppressWarnings(glm.fit(X, b, family = binomial(),
                                  control = glm.control(epsilon = 1e-12, maxit = 100)))
  out$conv <- fit$converged
  cf <- fit$coefficients
  mu <- plogis(drop(X %*% cf))
  V <- tryCatch(solve(crossprod(X, X * (mu * (1 - mu)))), error = function(e) NULL)
  out$beta <- cf[2]
  if (!is.null(V)) out$se <- sqrt(V[2, 2])
  out
}

lines <- readLines(geno)
res <- mclapply(lines, one_marker, mc.cores = 4)
ref <- data.frame(id = vapply(res, `[[`, "", "id"),
                  case_dosage = vapply(res, `[[`, 0, "case_dosage"),
                  varies = vapply(res, `[[`, TRUE, "varies"),
                  sep = vapply(res, function(r) isTRUE(r$sep), TRUE),
                  conv = vapply(res, `[[`, TRUE, "conv"),
                  beta = vapply(res, `[[`, 0, "beta"),
                  se = vapply(res, `[[`, 0, "se"), stringsAsFactors = FALSE)
fits <- ref$varies & !ref$sep & ref$conv
rich <- ref$case_dosage >= 0.5

cat(sprintf("%d markers, %d individuals, %d cases; case dosage >= 0.5: %d; separated: %d (%d of them with case dosage >= 0.5); no dosage variation: %d; glm fits: %d\n",
            nrow(ref), n, sum(b), sum(rich), sum(ref$sep), sum(ref$sep & rich), sum(!ref$varies),
            sum(fits)))
rel <- function(a, r) abs(a - r) / abs(r)
for (run in runs) {
  r <- read.table(run[2], header = TRUE, stringsAsFactors = FALSE, na.strings = "NA")
  stopifnot(identical(r$id2, ref$id))
  na <- is.na(r$binary.mean.beta)
  eb <- rel(r$binary.mean.beta, ref$beta)
  es <- rel(r$binary.mean.se, ref$se)
  within <- fits & rich & !na & eb <= 1e-5 & es <= 1e-5
  cat(sprintf("%-10s NA rows %5d (case dosage >= 0.5: %4d) | NA and separated %5d, NA not separated %4d (glm fits %4d; case dosage >= 0.5: %4d), separated not NA %d\n",
              run[1], sum(na), sum(na & rich), sum(na & ref$sep), sum(na & !ref$sep),
              sum(na & fits), sum(na & fits & rich), sum(!na & ref$sep)))
  cat(sprintf("%-10s glm fits, case dosage >= 0.5: %d markers, %d within 1e-5 of glm in beta and se; largest relative difference beta %.2g se %.2g; most updates %d\n",
              "", sum(fits & rich), sum(within), max(c(0, eb[fits & rich & !na])),
              max(c(0, es[fits & rich & !na])), max(c(0, r$binary.mean.nits), na.rm = TRUE)))
  cat(sprintf("%-10s glm fits, all: %d markers, %d NA; largest relative difference beta %.2g se %.2g\n",
              "", sum(fits), sum(na & fits), max(c(0, eb[fits & !na])), max(c(0, es[fits & !na]))))
  if (!is.null(dump)) {
    ref[[paste0(run[1], ".beta")]] <- r$binary.mean.beta
    ref[[paste0(run[1], ".se")]] <- r$binary.mean.se
    ref[[paste0(run[1], ".nits")]] <- r$binary.mean.nits
  }
}
if (!is.null(dump)) write.table(ref, dump, quote = FALSE, row.names = FALSE)
