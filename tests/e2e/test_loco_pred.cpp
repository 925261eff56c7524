// --pred end to end on the fixture of tests/fixtures/loco/: the rows of a scan
// with leave-one-chromosome-out predictions against scans without them of
// per-chromosome phenotype files (tests/e2e/loco_adjust.h), every test that
// takes the quantitative trait, any number of threads; the chromosome of a
// marker, the markers of a chromosome without predictions, and the errors.
#include <htslib/hts.h>
#include <htslib/vcf.h>
#include <zlib.h>

#include <map>
#include <string>
#include <vector>

#include "e2e/cli_fixture.h"
#include "e2e/loco_adjust.h"
#include "unit/bgen_writer.h"

namespace {

const std::vector<std::string> base = {"--npheno", "y", "--ncovar", "age", "--no-progress"};

std::vector<std::string> with(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The genotype file's lines in runs of one chromosome (first field), in order.
std::vector<std::pair<int, std::string>> chromosome_blocks(const std::vector<std::string>& lines) {
  std::vector<std::pair<int, std::string>> blocks;
  for (const std::string& l : lines) {
    const int c = std::stoi(l.substr(0, l.find(' ')));
    if (blocks.empty() || blocks.back().first != c) blocks.push_back({c, std::string()});
    blocks.back().second += l + "\n";
  }
  return blocks;
}

// Writes the per-chromosome phenotype files (trait less prediction, full
// precision, or the residual less prediction) as adjusted.chrC.txt.
void adjusted_files(const cli::work_dir& dir, bool residual, const std::string& pred = "loco/pred.loco") {
  loco_adjust::request rq;
  rq.pheno = cli::fixture("loco/pheno.txt");
  rq.trait = "y";
  rq.covariates = {"age"};
  rq.predictions = cli::fixture(pred);
  rq.out_prefix = dir.file("adjusted.chr");
  rq.residual = residual;
  loco_adjust::outcome res;
  ASSERT_TRUE(loco_adjust::write_adjusted(rq, res)) << res.error;
}

// The rows of scans without predictions, one per run of markers of one
// chromosome of `geno_lines`, each on that chromosome's adjusted file; the
// header line first.
std::vector<std::string> blockwise_rows(const cli::work_dir& dir, const std::vector<std::string>& geno_lines,
                                        const std::vector<std::string>& args) {
  std::vector<std::string> rows;
  int k = 0;
  for (const auto& [c, text] : chromosome_blocks(geno_lines)) {
    const std::string g = "block" + std::to_string(++k) + ".gen";
    dir.write(g, text);
    const cli::result r = cli::run_in(
        dir, with(with({"--pheno", "adjusted.chr" + std::to_string(c) + ".txt", "--geno", g, "--out", "b.txt"}, base),
                  args));
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> l = cli::lines(dir.read("b.txt"));
    if (rows.empty() && !l.empty()) rows.push_back(l[0]);
    rows.insert(rows.end(), l.begin() + (l.empty() ? 0 : 1), l.end());
  }
  return rows;
}

// Every test that takes the quantitative trait, the ones that draw random
// numbers included: a run with --pred writes, byte for byte, the rows of the
// runs of each chromosome's block on the trait less its prediction, for one
// thread and several, also when the file returns to an earlier chromosome.
TEST(LocoPred, RowsEqualRunsOnTheTraitLessItsPrediction) {
  cli::work_dir dir;
  adjusted_files(dir, false);
  const std::vector<std::string> geno = cli::lines(cli::read_file(cli::fixture("loco/geno.gen")));
  // Chromosome 1, 2, then 1 again and 3.
  std::vector<std::string> back = {geno[0], geno[1], geno[4], geno[5], geno[2], geno[3]};
  back.insert(back.end(), geno.begin() + 8, geno.end());
  const std::vector<std::vector<std::string>> tests = {
      {"--method-mean"},
      {"--method-mean", "--qqnormal", "--adjust-dosage", "--log10p"},
      {"--method-score", "--method-ML", "--method-call", "--compute-rSqHat", "--test-HW"},
      {"--method-mean", "--mixture", "2"},
      {"--method-mean", "--perm-verbose", "7", "--sim-seed", "3", "9"},
      {"--method-mean", "--perm-Besag-Clifford", "2", "30"},
      {"--method-mean", "--method-score", "--test-beta", "0.3"},
      {"--method-MCMC", "--sim-num", "40"},
      {"--method-interaction", "--method-robust"},
  };
  for (const auto& geno_lines : {geno, back}) {
    std::string all;
    for (const std::string& l : geno_lines) all += l + "\n";
    dir.write("all.gen", all);
    for (const auto& t : tests) {
      const std::vector<std::string> want = blockwise_rows(dir, geno_lines, t);
      for (const char* threads : {"1", "3"}) {
        const cli::result r = cli::run_in(
            dir, with(with({"--pheno", cli::fixture("loco/pheno.txt"), "--geno", "all.gen", "--out", "p.txt", "--pred",
                            cli::fixture("loco/pred.list"), "--threads", threads},
                           base),
                      t));
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(cli::lines(dir.read("p.txt")), want) << t[0] << " " << (t.size() > 1 ? t[1] : "") << ", "
                                                        << threads << " threads, " << geno_lines.size() << " markers";
      }
    }
  }
}

// The route of the residual on the covariates less the prediction (computed
// apart in long double) gives the same statistics to rounding.
TEST(LocoPred, ResidualLessPredictionAgreesToRounding) {
  cli::work_dir dir;
  adjusted_files(dir, true);
  const std::vector<std::string> geno = cli::lines(cli::read_file(cli::fixture("loco/geno.gen")));
  const std::vector<std::string> want = blockwise_rows(dir, geno, {"--method-mean", "--method-score"});
  const cli::result r = cli::run_in(
      dir, with({"--pheno", cli::fixture("loco/pheno.txt"), "--geno", cli::fixture("loco/geno.gen"), "--out", "p.txt",
                 "--pred", cli::fixture("loco/pred.list"), "--method-mean", "--method-score"},
                base));
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> got = cli::lines(dir.read("p.txt"));
  ASSERT_EQ(got.size(), want.size());
  EXPECT_EQ(got[0], want[0]);
  for (std::size_t i = 1; i < got.size(); ++i) {
    const auto a = cli::split(got[i]), b = cli::split(want[i]);
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t j = 0; j < a.size(); ++j) {
      double x, y;
      if (!cli::as_number(a[j], &x) || !cli::as_number(b[j], &y)) {
        EXPECT_EQ(a[j], b[j]);
        continue;
      }
      EXPECT_NEAR(x, y, 1e-5 * (std::fabs(y) + 1e-6)) << "row " << i << " field " << j;
    }
  }
}

// A binary trait (y >= 1) takes the chromosome's prediction as the offset of
// its logistic fits (the null fit of each chromosome and every marker's), of
// the Firth fits and of the saddle point's null. The numbers are R's on the
// 57 individuals, P the chromosome's predictions and g the dosage:
//   logistic  glm(b ~ age + g, offset = P, family = binomial), Wald p;
//   firth     brglm2::brglmFit(type = "AS_mean", offset = P), se from X'WX,
//             penalised likelihood ratio p (firth_ref.R's lstar);
//   spa       spa_ref.R's saddle-point p with the offset.
TEST(LocoPred, BinaryTraitTakesThePredictionAsOffset) {
  const struct {
    const char* marker;
    double beta, se, p;              // logistic
    double fbeta, fse, fp;           // firth
    double sp;                       // spa
  } want[] = {
      {"rs1_1", 0.27782019, 0.45354156, 0.5401691, 0.25447128, 0.45136252, 0.55797787, 0.5390977},
      {"rs1_2", -1.1269886, 0.56467316, 0.045953013, -1.0349735, 0.55536947, 0.043688002, 0.036981406},
      {"rs1_3", -0.38132637, 0.41554057, 0.35879511, -0.3595104, 0.41400184, 0.36807518, 0.35635344},
      {"rs1_4", -0.13104254, 0.64466553, 0.83892233, -0.12188043, 0.64323095, 0.8454848, 0.83889039},
      {"rs2_1", -0.94963559, 0.4507089, 0.03511913, -0.8931293, 0.44640996, 0.033314499, 0.029589559},
      {"rs2_2", 1.1671234, 0.5477883, 0.033121265, 1.0419217, 0.52867321, 0.028090296, 0.02434989},
      {"rs2_3", 0.49737253, 0.41217593, 0.22754785, 0.45799252, 0.40875172, 0.2414146, 0.223399},
      {"rs2_4", 1.1635013, 0.55394125, 0.035693185, 1.0597556, 0.54159204, 0.032475457, 0.027562338},
      {"rs3_1", -1.1451136, 0.73910809, 0.12130526, -1.0490611, 0.73016482, 0.1181045, 0.10388802},
      {"rs3_2", 0.22169281, 0.44375866, 0.61737107, 0.19419187, 0.44181288, 0.64705328, 0.61671167},
      {"rs3_3", -0.67603218, 0.46342069, 0.14462368, -0.62945888, 0.46026221, 0.15027957, 0.13885063},
      {"rs3_4", -0.41752594, 0.49520696, 0.39915338, -0.40584866, 0.4940121, 0.39398093, 0.39664859},
  };
  cli::work_dir dir;
  const auto run = [&](const std::vector<std::string>& extra, const char* threads) {
    const cli::result r = cli::run_in(
        dir, with(with({"--pheno", cli::fixture("loco/pheno.txt"), "--geno", cli::fixture("loco/geno.gen"), "--out",
                        "b.txt", "--pred", cli::fixture("loco/pred.list"), "--method-binary", "1", "--threads", threads},
                       base),
                  extra));
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::vector<std::string>> rows;
    for (const std::string& l : cli::lines(dir.read("b.txt"))) rows.push_back(cli::split(l));
    return rows;
  };
  const auto near = [](const std::string& got, double want, const std::string& what) {
    double v = 0;
    ASSERT_TRUE(cli::as_number(got, &v)) << what << " " << got;
    EXPECT_NEAR(v, want, 1e-5 * std::fabs(want)) << what;
  };
  for (const char* threads : {"1", "3"}) {
    const auto logistic = run({}, threads), firth = run({"--firth", "--firth-threshold", "1"}, threads),
               spa = run({"--spa", "--spa-threshold", "1"}, threads);
    ASSERT_EQ(logistic.size(), 13u);
    ASSERT_EQ(firth.size(), 13u);
    ASSERT_EQ(spa.size(), 13u);
    for (std::size_t k = 0; k < 12; ++k) {
      const auto& w = want[k];
      const std::string m = w.marker;
      ASSERT_EQ(logistic[k + 1][1], m);
      near(logistic[k + 1][9], w.beta, m + " logistic beta");
      near(logistic[k + 1][10], w.se, m + " logistic se");
      near(logistic[k + 1][11], w.p, m + " logistic p");
      EXPECT_EQ(firth[k + 1][12], "firth");
      near(firth[k + 1][9], w.fbeta, m + " firth beta");
      near(firth[k + 1][10], w.fse, m + " firth se");
      near(firth[k + 1][11], w.fp, m + " firth p");
      EXPECT_EQ(spa[k + 1][12], "spa");
      near(spa[k + 1][11], w.sp, m + " spa p");
    }
  }
}

// Markers (.gen lines of the fixture, chromosome first) as a VCF file of GP
// fields (samples FID_IID, split by --id-delim), chromosomes from the
// records; `reversed`: the samples in the reverse order of the phenotype
// file, so that they are matched by identifier.
std::string as_vcf(const std::vector<std::string>& geno, bool reversed = false) {
  const std::vector<std::string> pheno = cli::lines(cli::read_file(cli::fixture("loco/pheno.txt")));
  std::vector<std::size_t> order;
  for (std::size_t i = 0; i + 1 < pheno.size(); ++i) order.push_back(reversed ? pheno.size() - 2 - i : i);
  std::string v = "##fileformat=VCFv4.3\n";
  for (int c = 1; c <= 3; ++c) v += "##contig=<ID=" + std::to_string(c) + ",length=100000>\n";
  v += "##FORMAT=<ID=GP,Number=G,Type=Float,Description=\"Genotype probabilities\">\n";
  v += "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT";
  for (std::size_t i : order) {
    const auto f = cli::split(pheno[i + 1]);
    v += "\t" + f[0] + "_" + f[1];
  }
  v += "\n";
  for (const std::string& l : geno) {
    const auto f = cli::split(l);
    v += f[0] + "\t" + f[2] + "\t" + f[1] + "\t" + f[3] + "\t" + f[4] + "\t.\tPASS\t.\tGP";
    for (std::size_t i : order) v += "\t" + f[5 + 3 * i] + "," + f[6 + 3 * i] + "," + f[7 + 3 * i];
    v += "\n";
  }
  return v;
}

std::string fixture_as_vcf() { return as_vcf(cli::lines(cli::read_file(cli::fixture("loco/geno.gen")))); }

// A VCF file copied record by record into a BCF file by htslib.
void vcf_to_bcf(const std::string& vcf, const std::string& bcf) {
  htsFile* in = hts_open(vcf.c_str(), "r");
  ASSERT_NE(in, nullptr) << vcf;
  bcf_hdr_t* h = bcf_hdr_read(in);
  ASSERT_NE(h, nullptr) << vcf;
  htsFile* out = hts_open(bcf.c_str(), "wb");
  ASSERT_NE(out, nullptr) << bcf;
  ASSERT_EQ(bcf_hdr_write(out, h), 0);
  bcf1_t* r = bcf_init();
  while (bcf_read(in, h, r) == 0) ASSERT_EQ(bcf_write(out, h, r), 0);
  bcf_destroy(r);
  ASSERT_EQ(hts_close(out), 0);
  bcf_hdr_destroy(h);
  ASSERT_EQ(hts_close(in), 0);
}

// Markers (.gen lines of the fixture) as BGEN Layout 2 at 16 bits, without
// identifiers (matched by position), their chromosomes written "chr01" to
// "chr03".
std::string as_bgen(const std::vector<std::string>& geno) {
  bgen_test::file f;
  f.with_ids = false;
  f.n = 60;
  for (const std::string& l : geno) {
    const auto g = cli::split(l);
    bgen_test::marker m;
    m.chrom = "chr0" + g[0];
    m.snpid = m.rsid = g[1];
    m.pos = static_cast<std::uint32_t>(std::stoul(g[2]));
    m.alleles = {g[3], g[4]};
    m.bits = 16;
    for (std::size_t k = 5; k + 2 < g.size(); k += 3) m.s.push_back(bgen_test::diploid(std::stod(g[k]), std::stod(g[k + 1]), 16));
    f.markers.push_back(m);
  }
  return bgen_test::write(f);
}

// The fixture's markers of chromosome `which` (all for 0) as BGEN.
std::string fixture_as_bgen(int which = 0) {
  std::vector<std::string> geno;
  for (const std::string& l : cli::lines(cli::read_file(cli::fixture("loco/geno.gen"))))
    if (which == 0 || std::stoi(l.substr(0, l.find(' '))) == which) geno.push_back(l);
  return as_bgen(geno);
}

// A second trait in dir: two.txt is the fixture's phenotype file with y2 =
// 2 y - 1, p2.loco its predictions (chromosome 2 of y's as its chromosome 1,
// and so on, in another order of individuals, and individual 2 without any),
// two.list the list of both.
void two_traits(const cli::work_dir& dir) {
  std::string ph;
  const std::vector<std::string> pl = cli::lines(cli::read_file(cli::fixture("loco/pheno.txt")));
  for (std::size_t i = 0; i < pl.size(); ++i) {
    const auto f = cli::split(pl[i]);
    std::string y2 = i == 0 ? "y2" : f[3] == "NA" ? "NA" : std::to_string(2 * std::stod(f[3]) - 1);
    ph += pl[i] + " " + y2 + "\n";
  }
  dir.write("two.txt", ph);
  const std::vector<std::string> pp = cli::lines(cli::read_file(cli::fixture("loco/pred.loco")));
  const auto ids = cli::split(pp[0]);
  std::vector<std::size_t> keep;  // fields 1.. of the identifiers kept, reversed
  for (std::size_t k = ids.size() - 1; k >= 1; --k)
    if (ids[k] != "fam1_ind2") keep.push_back(k);
  std::string p2 = ids[0];
  for (std::size_t k : keep) p2 += " " + ids[k];
  p2 += "\n";
  for (std::size_t c = 1; c < pp.size(); ++c) {
    const auto f = cli::split(pp[c % (pp.size() - 1) + 1]);
    p2 += std::to_string(c);
    for (std::size_t k : keep) p2 += " " + f[k];
    p2 += "\n";
  }
  dir.write("p2.loco", p2);
  dir.write("two.list", "y " + cli::fixture("loco/pred.loco") + "\ny2 p2.loco\n");
}

// The marker's chromosome from BGEN and VCF records and from --chr; several traits
// in one pass, each with its own prediction file, each trait's file that of
// its run alone.
TEST(LocoPred, ChromosomeFromEveryRouteAndSeveralTraits) {
  cli::work_dir dir;
  const std::vector<std::string> pred = {"--pred", cli::fixture("loco/pred.list"), "--method-mean", "--method-score"};
  const auto scan = [&](const std::vector<std::string>& args, const std::string& out) {
    const cli::result r = cli::run_in(dir, with(with({"--pheno", cli::fixture("loco/pheno.txt"), "--out", out}, base),
                                                args));
    EXPECT_EQ(r.status, 0) << r.err;
    return r;
  };
  scan(with({"--geno", cli::fixture("loco/geno.gen")}, pred), "gen.txt");
  dir.write("geno.vcf", fixture_as_vcf());
  scan(with({"--geno", "geno.vcf", "--id-delim", "_", "--threads", "2"}, pred), "vcf.txt");
  EXPECT_EQ(dir.read("vcf.txt"), dir.read("gen.txt"));
  // BGEN: the rows of the per-chromosome files scanned on the adjusted
  // phenotype files.
  adjusted_files(dir, false);
  dir.write("all.bgen", fixture_as_bgen());
  std::vector<std::string> bgen_want;
  for (int c = 1; c <= 3; ++c) {
    const std::string one = "chr" + std::to_string(c) + ".bgen";
    dir.write(one, fixture_as_bgen(c));
    const cli::result r = cli::run_in(dir, with({"--pheno", "adjusted.chr" + std::to_string(c) + ".txt", "--geno", one,
                                                 "--out", "b.txt", "--method-mean", "--method-score"},
                                                base));
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> l = cli::lines(dir.read("b.txt"));
    bgen_want.insert(bgen_want.end(), l.begin() + (bgen_want.empty() ? 0 : 1), l.end());
  }
  scan(with({"--geno", "all.bgen", "--threads", "3"}, pred), "bgen.txt");
  EXPECT_EQ(cli::lines(dir.read("bgen.txt")), bgen_want);

  // --chr 2: every marker takes chromosome 2's predictions, as a run on the
  // chromosome-2 file does; the summary statistics name chromosome 2.
  const std::vector<std::string> geno = cli::lines(cli::read_file(cli::fixture("loco/geno.gen")));
  std::string all;
  for (const std::string& l : geno) all += "2" + l.substr(l.find(' ')) + "\n";
  std::vector<std::string> on2;
  for (const std::string& l : geno) on2.push_back("2" + l.substr(l.find(' ')));
  const std::vector<std::string> want = blockwise_rows(dir, on2, {"--method-mean", "--method-score"});
  scan(with({"--geno", cli::fixture("loco/geno.gen"), "--chr", "2", "--sumstats", "ss.tsv"}, pred), "chr.txt");
  std::vector<std::string> got = cli::lines(dir.read("chr.txt"));
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 1; i < got.size(); ++i)  // the rows keep the file's first field
    EXPECT_EQ(got[i].substr(got[i].find(' ')), want[i].substr(want[i].find(' '))) << i;
  const std::vector<std::string> ss = cli::lines(dir.read("ss.tsv"));
  ASSERT_EQ(ss.size(), 13u);
  for (std::size_t i = 1; i < ss.size(); ++i) EXPECT_EQ(ss[i].substr(0, 2), "2\t") << ss[i];

  // Two traits: y2 = 2 y - 1 with predictions of its own.
  two_traits(dir);
  const auto run = [&](const std::vector<std::string>& traits, const std::string& out, const char* threads) {
    std::vector<std::string> a = {"--pheno", "two.txt", "--ncovar", "age", "--no-progress", "--out", out,
                                  "--geno", cli::fixture("loco/geno.gen"), "--pred", "two.list", "--method-mean",
                                  "--perm-verbose", "4", "--threads", threads};
    const cli::result r = cli::run_in(dir, with(a, traits));
    EXPECT_EQ(r.status, 0) << r.err;
    return r;
  };
  run({"--npheno", "y"}, "one_y.txt", "1");
  const cli::result alone = run({"--npheno", "y2"}, "one_y2.txt", "1");
  EXPECT_NE(alone.out.find("trait [ y ] is not analysed in this run"), std::string::npos) << alone.out;
  EXPECT_NE(alone.out.find("will analyse data for 56 individuals"), std::string::npos) << alone.out;
  for (const char* threads : {"1", "4"}) {
    run({"--npheno-list", "y,y2"}, "both.txt", threads);
    EXPECT_EQ(dir.read("both.y.txt"), dir.read("one_y.txt")) << threads;
    EXPECT_EQ(dir.read("both.y2.txt"), dir.read("one_y2.txt")) << threads;
  }
}

// The summary statistics name the chromosome the predictions were taken
// for: a five-field .gen line's first field (written chr01 to chr03 here) is
// the marker's chromosome for both, so the compressed file is sorted and
// indexed; on one thread and on several.
TEST(LocoPred, SummaryStatisticsNameTheChromosomeOfThePredictions) {
  cli::work_dir dir;
  std::string g;
  std::vector<std::string> want;  // chromosome and position of each row
  for (const std::string& l : cli::lines(cli::read_file(cli::fixture("loco/geno.gen")))) {
    g += "chr0" + l + "\n";
    const auto f = cli::split(l);
    want.push_back(f[0] + "\t" + f[2]);
  }
  dir.write("chr.gen", g);
  for (const char* threads : {"1", "3"}) {
    const cli::result r =
        cli::run_in(dir, with({"--pheno", cli::fixture("loco/pheno.txt"), "--geno", "chr.gen", "--out", "r.txt",
                               "--pred", cli::fixture("loco/pred.list"), "--method-mean", "--sumstats", "ss.tsv.gz",
                               "--threads", threads},
                              base));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("does not give the chromosome"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("# wrote tabix index [ ss.tsv.gz.tbi ]"), std::string::npos) << r.out;
    gzFile z = gzopen(dir.file("ss.tsv.gz").c_str(), "rb");
    ASSERT_NE(z, nullptr);
    std::string text;
    char buf[4096];
    for (int k; (k = gzread(z, buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(k));
    gzclose(z);
    const std::vector<std::string> rows = cli::lines(text);
    ASSERT_EQ(rows.size(), want.size() + 1) << text;
    for (std::size_t i = 0; i < want.size(); ++i)
      EXPECT_EQ(rows[i + 1].substr(0, want[i].size() + 1), want[i] + "\t") << threads << " threads: " << rows[i + 1];
  }
}

// Every genotype format and two traits in one pass, each with its own
// prediction file and its own individuals left out: a run with --pred writes,
// byte for byte for each trait, the rows of the runs of each chromosome's
// markers on a phenotype file holding both traits less their predictions, on
// one thread and on seven, for markers that return to an earlier chromosome
// (with permutations, whose random numbers start again at every
// chromosome), the VCF and BCF samples in another order than the phenotype
// file's.
TEST(LocoPred, EveryFormatAndTwoTraitsEqualRunsOnTheTraitsLessTheirPredictions) {
  cli::work_dir dir;
  two_traits(dir);
  // The per-chromosome files of y and of y2, merged: y from the first, y2
  // from the second.
  for (const char* t : {"y", "y2"}) {
    loco_adjust::request rq;
    rq.pheno = dir.file("two.txt");
    rq.trait = t;
    rq.covariates = {"age"};
    rq.predictions = t == std::string("y") ? cli::fixture("loco/pred.loco") : dir.file("p2.loco");
    rq.out_prefix = dir.file(std::string(t) + ".chr");
    rq.residual = false;
    loco_adjust::outcome res;
    ASSERT_TRUE(loco_adjust::write_adjusted(rq, res)) << res.error;
  }
  for (int c = 1; c <= 3; ++c) {
    const std::vector<std::string> a = cli::lines(dir.read("y.chr" + std::to_string(c) + ".txt")),
                                   b = cli::lines(dir.read("y2.chr" + std::to_string(c) + ".txt"));
    ASSERT_EQ(a.size(), b.size());
    std::string merged;
    for (std::size_t i = 0; i < a.size(); ++i) merged += a[i].substr(0, a[i].rfind(' ')) + b[i].substr(b[i].rfind(' ')) + "\n";
    dir.write("both.chr" + std::to_string(c) + ".txt", merged);
  }
  const std::vector<std::string> geno = cli::lines(cli::read_file(cli::fixture("loco/geno.gen")));
  std::vector<std::string> order = {geno[0], geno[1], geno[4], geno[5], geno[2], geno[3]};  // 1, 2, 1 again, 3
  order.insert(order.end(), geno.begin() + 8, geno.end());
  const auto chrom = [](const std::string& l) { return std::stoi(l.substr(0, l.find(' '))); };
  const std::vector<std::string> tests = {"--method-mean", "--method-score", "--qqnormal", "--perm-verbose",
                                          "3",             "--sim-seed",     "2",          "5"};
  const struct {
    const char* ext;
    std::vector<std::string> extra;
  } formats[] = {{"gen", {}}, {"bgen", {}}, {"vcf", {"--id-delim", "_"}}, {"bcf", {"--id-delim", "_"}}};
  for (const auto& f : formats) {
    const auto write = [&](const std::string& name, const std::vector<std::string>& lines) {
      const std::string ext = f.ext;
      if (ext == "gen") {
        std::string t;
        for (const std::string& l : lines) t += l + "\n";
        dir.write(name, t);
      } else if (ext == "bgen") {
        dir.write(name, as_bgen(lines));
      } else {
        dir.write(name + ".vcf", as_vcf(lines, true));
        if (ext == "vcf")
          cli::fs::rename(dir.file(name + ".vcf"), dir.file(name));
        else
          vcf_to_bcf(dir.file(name + ".vcf"), dir.file(name));
      }
    };
    const std::string all = std::string("all.") + f.ext;
    write(all, order);
    std::map<std::string, std::vector<std::string>> want;  // by trait
    for (std::size_t from = 0, k = 0; from < order.size(); ++k) {
      std::size_t to = from;
      while (to < order.size() && chrom(order[to]) == chrom(order[from])) ++to;
      const std::string g = "block" + std::to_string(k) + "." + f.ext;
      write(g, std::vector<std::string>(order.begin() + from, order.begin() + to));
      const cli::result r = cli::run_in(
          dir, with(with({"--pheno", "both.chr" + std::to_string(chrom(order[from])) + ".txt", "--geno", g,
                          "--npheno-list", "y,y2", "--ncovar", "age", "--no-progress", "--out", "b.txt"},
                         f.extra),
                    tests));
      ASSERT_EQ(r.status, 0) << f.ext << " block " << k << "\n" << r.err;
      for (const char* t : {"y", "y2"}) {
        const std::vector<std::string> l = cli::lines(dir.read(std::string("b.") + t + ".txt"));
        want[t].insert(want[t].end(), l.begin() + (want[t].empty() ? 0 : 1), l.end());
      }
      from = to;
    }
    for (const char* threads : {"1", "7"}) {
      const cli::result r = cli::run_in(
          dir, with(with({"--pheno", "two.txt", "--geno", all, "--pred", "two.list", "--npheno-list", "y,y2",
                          "--ncovar", "age", "--no-progress", "--out", "p.txt", "--threads", threads},
                         f.extra),
                    tests));
      ASSERT_EQ(r.status, 0) << f.ext << "\n" << r.err;
      for (const char* t : {"y", "y2"}) {
        ASSERT_EQ(want[t].size(), order.size() + 1) << f.ext << " " << t;
        EXPECT_EQ(cli::lines(dir.read(std::string("p.") + t + ".txt")), want[t])
            << f.ext << ", trait " << t << ", " << threads << " threads";
      }
    }
  }
}

// A marker on a chromosome without predictions: an error naming the marker
// and the file (the rows before it written), or with --pred-skip-missing-chr
// passed over and counted.
TEST(LocoPred, ChromosomeWithoutPredictions) {
  cli::work_dir dir;
  std::string p;
  for (const std::string& l : cli::lines(cli::read_file(cli::fixture("loco/pred.loco"))))
    if (l.rfind("2 ", 0) != 0) p += l + "\n";
  dir.write("no2.loco", p);
  dir.write("no2.list", "y no2.loco\n");
  for (const char* threads : {"1", "3"}) {
    const std::vector<std::string> a = {"--pheno", cli::fixture("loco/pheno.txt"), "--geno",
                                        cli::fixture("loco/geno.gen"), "--out", "r.txt", "--pred", "no2.list",
                                        "--method-mean", "--threads", threads};
    cli::result r = cli::run_in(dir, with(a, base));
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find("marker [ rs2_1 ] (record 5 of ["), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("is on chromosome [ 2 ], for which the prediction file [ no2.loco ] has no line"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(cli::lines(dir.read("r.txt")).size(), 5u);
    r = cli::run_in(dir, with(with(a, base), {"--pred-skip-missing-chr"}));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("# passed over 4 markers on chromosomes without predictions [ 2 ] (--pred-skip-missing-chr)"),
              std::string::npos)
        << r.out;
    const std::vector<std::string> rows = cli::lines(dir.read("r.txt"));
    ASSERT_EQ(rows.size(), 9u);
    EXPECT_EQ(cli::split(rows[5])[1], "rs3_1");
  }
  // A first field that names no chromosome (a five-column .gen file's SNP
  // identifier, say) says how --chr helps.
  dir.write("odd.gen", "rsA" + cli::lines(cli::read_file(cli::fixture("loco/geno.gen")))[0].substr(1) + "\n");
  const cli::result r = cli::run_in(dir, with({"--pheno", cli::fixture("loco/pheno.txt"), "--geno", "odd.gen", "--out",
                                               "o.txt", "--pred", cli::fixture("loco/pred.list"), "--method-mean"},
                                              base));
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("is on chromosome [ rsA ], which has no leave-one-chromosome-out predictions"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("--chr gives it"), std::string::npos) << r.err;
  // A chromosome without predictions by nature (Y) is one: no advice on --chr.
  dir.write("y.gen", "Y" + cli::lines(cli::read_file(cli::fixture("loco/geno.gen")))[0].substr(1) + "\n");
  const cli::result y = cli::run_in(dir, with({"--pheno", cli::fixture("loco/pheno.txt"), "--geno", "y.gen", "--out",
                                               "y.txt", "--pred", cli::fixture("loco/pred.list"), "--method-mean"},
                                              base));
  EXPECT_NE(y.status, 0);
  EXPECT_NE(y.err.find("is on chromosome [ Y ], which has no leave-one-chromosome-out predictions"),
            std::string::npos)
      << y.err;
  EXPECT_EQ(y.err.find("--chr gives it"), std::string::npos) << y.err;
  // Passed over, chr2 and 2 are one chromosome in the count's list.
  std::string mixed;
  int k = 0;
  for (const std::string& l : cli::lines(cli::read_file(cli::fixture("loco/geno.gen"))))
    mixed += (l.rfind("2 ", 0) == 0 && k++ % 2 == 0 ? "chr" : "") + l + "\n";
  dir.write("mixed.gen", mixed);
  const cli::result m = cli::run_in(dir, with({"--pheno", cli::fixture("loco/pheno.txt"), "--geno", "mixed.gen",
                                               "--out", "m.txt", "--pred", "no2.list", "--method-mean",
                                               "--pred-skip-missing-chr"},
                                              base));
  EXPECT_EQ(m.status, 0) << m.err;
  EXPECT_NE(m.out.find("# passed over 4 markers on chromosomes without predictions [ 2 ] (--pred-skip-missing-chr)"),
            std::string::npos)
      << m.out;
}

// Start-up errors: each with its message, and no results file.
TEST(LocoPred, HostileFilesAndOptionsLeaveNoResultsFile) {
  const std::string head = "FID_IID fam1_ind1 fam1_ind2 fam1_ind3\n";
  const struct {
    const char* what;
    std::string list;     // the list file's text ("" for none written)
    std::string pred;     // the prediction file's text
    bool gzip;
    std::vector<std::string> extra;
    const char* words;
  } cases[] = {
      {"no list file", "", "", false, {}, "cannot open prediction list file"},
      {"trait not listed", "bmi p.loco\n", head + "1 0 0 0\n", false, {}, "trait [ y ] has no prediction file in ["},
      {"list line of three fields", "y p.loco extra\n", "", false, {}, "3 fields, expected 2"},
      {"prediction file missing", "y p.loco\n", "", false, {}, "cannot open prediction file of trait [ y ]"},
      {"cut file", "y p.loco\n", head + "1 0.1 0.2 0.3\n2 0.1 0.2", false, {}, "file cut short"},
      {"cut gzip data", "y p.loco\n", head + "1 0.1 0.2 0.3\n2 0.1 0.2 0.3\n", true, {}, "file cut short"},
      {"wrong line length", "y p.loco\n", head + "1 0.1 0.2\n", false, {}, "line 2: 3 fields where the header line"},
      {"non-numeric value", "y p.loco\n", head + "1 0.1 0.2x 0.3\n", false, {},
       "line 2: field 3 [ 0.2x ] is neither a finite number nor NA"},
      {"duplicate identifier", "y p.loco\n", "FID_IID fam1_ind1 fam1_ind2 fam1_ind1\n1 0 0 0\n", false, {},
       "identifier [ fam1_ind1 ] appears twice"},
      {"no analysed individual", "y p.loco\n", "FID_IID ind1 ind2\n1 0 0\n", false, {},
       "no identifier matches an analysed individual"},
      {"skip option alone", "", "", false, {"--pred-skip-missing-chr"},
       "cannot use --pred-skip-missing-chr when NOT using --pred"},
      {"multi-marker scan", "y p.loco\n", head + "1 0 0 0\n", false, {"--method-multiSNP"},
       "cannot use --pred with --method-multiSNP"},
      {"--chr not a chromosome", "y p.loco\n", head + "1 0 0 0\n", false, {"--chr", "MT"},
       "--chr [ MT ] is not one of 1-22 and X (23)"},
  };
  for (const auto& c : cases) {
    cli::work_dir dir;
    if (!c.list.empty()) dir.write("p.list", c.list);
    if (!c.pred.empty()) {
      std::string text = c.pred;
      if (c.gzip) {
        text = cli::gzip(text);
        text.resize(text.size() - 6);
      }
      dir.write("p.loco", text);
    }
    std::vector<std::string> a = {"--pheno", cli::fixture("loco/pheno.txt"), "--geno", cli::fixture("loco/geno.gen"),
                                  "--out", "r.txt", "--method-mean"};
    if (std::string(c.what) != "skip option alone") a = with(a, {"--pred", "p.list"});
    const cli::result r = cli::run_in(dir, with(with(a, base), c.extra));
    EXPECT_NE(r.status, 0) << c.what;
    EXPECT_NE(r.err.find(c.words), std::string::npos) << c.what << "\n" << r.err;
    EXPECT_FALSE(cli::fs::exists(dir.file("r.txt"))) << c.what;
  }
  // --chr with a genotype file that names its own chromosomes.
  cli::work_dir dir;
  dir.write("g.vcf", fixture_as_vcf());
  const cli::result r =
      cli::run_in(dir, with({"--pheno", cli::fixture("loco/pheno.txt"), "--geno", "g.vcf", "--id-delim", "_",
                             "--out", "r.txt", "--method-mean", "--chr", "2"},
                            base));
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("--chr sets the chromosome of .gen files, and [ g.vcf ] is not one"), std::string::npos)
      << r.err;
  EXPECT_FALSE(cli::fs::exists(dir.file("r.txt")));
}

// An output or the log that is the list of prediction files or a trait's
// prediction file is refused before any file is emptied: the inputs stay as
// they were.
TEST(LocoPred, OutputThatIsAPredictionFile) {
  const struct {
    const char* what;
    std::vector<std::string> args;
    const char* err;
  } cases[] = {
      {"results file", {"--out", "pred.loco"}, "output file [ pred.loco ] is also an input file"},
      {"the list", {"--out", "pred.list"}, "output file [ pred.list ] is also an input file"},
      {"copy", {"--out", "r.txt", "--copy", "./pred.loco"}, "output file [ ./pred.loco ] is also an input file"},
      {"log", {"--out", "r.txt", "--log", "pred.loco"}, "log file [ pred.loco ] is also an input or output file"},
      {"log on the list", {"--out", "r.txt", "--log", "pred.list"},
       "log file [ pred.list ] is also an input or output file"},
  };
  const auto fixture_text = [](const char* f) { return cli::read_file(cli::fixture(std::string("loco/") + f)); };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    cli::work_dir dir;
    for (const char* f : {"pred.list", "pred.loco"}) dir.write(f, fixture_text(f));
    const std::vector<std::string> run = {"--pheno", cli::fixture("loco/pheno.txt"), "--geno",
                                          cli::fixture("loco/geno.gen"), "--chr", "1", "--pred", "pred.list",
                                          "--method-mean"};
    const cli::result r = cli::run_in(dir, with(with(run, base), c.args));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, std::string("!\n! fatal error : ") + c.err + "\n!\n");
    for (const char* f : {"pred.list", "pred.loco"}) EXPECT_EQ(dir.read(f), fixture_text(f)) << f;
    EXPECT_FALSE(cli::fs::exists(dir.file("r.txt")));
  }
}

}  // namespace
