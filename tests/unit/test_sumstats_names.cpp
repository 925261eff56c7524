// The chromosome names of the summary statistics file: the GWAS-SSF names
// (1-22, X, Y, MT) for the spellings genotype files use.
#include <gtest/gtest.h>

#include <string>

#include "sumstats_writer.h"

TEST(SumstatsNames, ChromosomesAsTheLayoutNamesThem) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"22", "22"},   {"chr22", "22"}, {"Chr22", "22"}, {"CHR22", "22"}, {"01", "1"},     {"chr07", "7"},
      {"0", "0"},     {"X", "X"},      {"x", "X"},      {"chrX", "X"},   {"23", "X"},     {"25", "X"},
      {"XY", "X"},    {"PAR1", "X"},   {"chrPAR2", "X"}, {"Y", "Y"},     {"24", "Y"},     {"chrY", "Y"},
      {"MT", "MT"},   {"M", "MT"},     {"chrM", "MT"},  {"26", "MT"},    {"chr", "chr"},  {"GL000192.1", "GL000192.1"},
      {"chrUn_gl000220", "Un_gl000220"}, {"230", "230"},
  };
  std::string out = "left over";
  for (const auto& c : cases) {
    sumstats_chromosome(c.in, out);
    EXPECT_EQ(out, c.out) << c.in;
  }
}

// The tests a file can hold: column groups with beta, se and p (or -log10 p).
TEST(SumstatsNames, TestsOfAResultsHeader) {
  EXPECT_EQ(sumstats_tests("id1 id2 pos alleleA alleleB meanAA meanAB meanBB nGeno freqB call.ncalled "
                           "normal.call.beta normal.call.se normal.call.p normal.mean.beta normal.mean.se "
                           "normal.mean.p normal.mean.p1 mixture.mean.nits mixture.mean.beta mixture.mean.se "
                           "mixture.mean.p normal.poe.beta normal.poe.se normal.poe.p varAA varAB varBB"),
            "normal.call normal.mean mixture.mean normal.poe");
  EXPECT_EQ(sumstats_tests("id1 id2 pos alleleA alleleB meanAA meanAB meanBB snp.beta snp.se snp.log10p "
                           "interaction.beta interaction.se interaction.log10p cov.snp.interaction"),
            "snp interaction");
  EXPECT_EQ(sumstats_tests("id1 id2 pos alleleA alleleB meanAA meanAB meanBB MAF half.beta half.se"), "");
}
