#!/usr/bin/env python3
"""Writes the bundled example dataset: example.pheno and example.gen.gz.

300 individuals, 100 markers on chromosome 22. Three markers (the 20th, 50th
and 80th) raise bmi by 1.6, 1.2 and 0.9 per B allele. Imputation quality varies
by marker, so some markers carry uncertain genotype probabilities. A fixed seed
makes the files the same on every run: python3 example/make_example.py
"""

import gzip
import math
import os
import random

N_IND = 300
N_SNP = 100
CAUSAL = {19: 1.6, 49: 1.2, 79: 0.9}  # zero-based marker index -> effect on bmi per allele

rng = random.Random(20240611)
here = os.path.dirname(os.path.abspath(__file__))

# Markers: allele frequency, imputation quality, alleles, position, rsid.
pairs = [("A", "G"), ("C", "T"), ("A", "C"), ("G", "T"), ("A", "T"), ("C", "G")]
markers = []
pos = 16050000
rsids = sorted(rng.sample(range(1000000, 9999999), N_SNP))
for k in range(N_SNP):
    pos += rng.randint(800, 12000)
    maf = rng.uniform(0.05, 0.5)
    quality = 1.0 if rng.random() < 0.4 else rng.uniform(0.55, 0.98)
    a, b = rng.choice(pairs)
    if rng.random() < 0.5:
        a, b = b, a
    markers.append({"rsid": "rs%d" % rsids[k], "pos": pos, "p": maf, "q": quality, "a": a, "b": b})

# True genotypes under Hardy-Weinberg proportions.
geno = [[(rng.random() < m["p"]) + (rng.random() < m["p"]) for _ in range(N_IND)] for m in markers]

# Individuals and phenotypes.
rows = []
for i in range(N_IND):
    sex = rng.choice((1, 2))
    age = rng.randint(25, 75)
    pcs = [rng.gauss(0.0, 0.02) for _ in range(3)]
    bmi = 24.5 + 0.06 * (age - 50) + (0.8 if sex == 1 else 0.0) + 40.0 * pcs[0] + rng.gauss(0.0, 2.5)
    for k, effect in CAUSAL.items():
        bmi += effect * geno[k][i]
    rows.append({"fid": "FAM%03d" % (i + 1), "iid": "IND%03d" % (i + 1), "sex": sex,
                 "bmi": "%.3f" % bmi, "age": str(age), "pcs": ["%.5f" % x for x in pcs]})

# A few missing values.
for i in rng.sample(range(N_IND), 6):
    rows[i]["bmi"] = "NA"
for i in rng.sample(range(N_IND), 4):
    rows[i]["age"] = "NA"

with open(os.path.join(here, "example.pheno"), "w") as f:
    f.write("FID IID sex bmi age pc1 pc2 pc3\n")
    for r in rows:
        f.write(" ".join([r["fid"], r["iid"], str(r["sex"]), r["bmi"], r["age"]] + r["pcs"]) + "\n")


def triple(g, quality):
    """Genotype probabilities with three decimals that sum to 1.000."""
    if rng.random() < quality:
        sure = rng.uniform(0.97, 1.0)
    else:
        sure = rng.uniform(0.35, 0.9)
    rest = 1.0 - sure
    split = rng.random()
    others = [k for k in range(3) if k != g]
    p = [0.0, 0.0, 0.0]
    p[g] = sure
    p[others[0]] = rest * split
    p[others[1]] = rest * (1.0 - split)
    milli = [int(round(x * 1000)) for x in p]
    milli[g] += 1000 - sum(milli)
    return "%.3f %.3f %.3f" % tuple(x / 1000.0 for x in milli)


# mtime=0 and no stored name keep the compressed file identical between runs.
with open(os.path.join(here, "example.gen.gz"), "wb") as raw:
    with gzip.GzipFile(filename="", mode="wb", fileobj=raw, mtime=0, compresslevel=9) as f:
        for k, m in enumerate(markers):
            fields = ["22", m["rsid"], str(m["pos"]), m["a"], m["b"]]
            fields += [triple(geno[k][i], m["q"]) for i in range(N_IND)]
            f.write((" ".join(fields) + "\n").encode())
