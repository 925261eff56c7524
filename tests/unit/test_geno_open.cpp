// The format of a genotype file told from its first bytes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "geno_open.h"

namespace {

namespace fs = std::filesystem;

std::string fixture(const std::string& name) { return std::string(KORVALINE_FIXTURES) + "/sources/" + name; }

class Sniff : public ::testing::Test {
 protected:
  fs::path dir_ = fs::temp_directory_path() / ("korvaline-sniff-" + std::to_string(getpid()));
  void SetUp() override { fs::create_directories(dir_); }
  void TearDown() override { fs::remove_all(dir_); }
  std::string write(const std::string& name, const std::string& bytes) {
    const std::string p = (dir_ / name).string();
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }
  std::string write_gz(const std::string& name, const std::string& text) {
    const std::string p = (dir_ / name).string();
    gzFile f = gzopen(p.c_str(), "wb");
    gzwrite(f, text.data(), static_cast<unsigned>(text.size()));
    gzclose(f);
    return p;
  }
};

TEST_F(Sniff, EveryFormatByItsFirstBytes) {
  EXPECT_EQ(sniff_geno_format(fixture("ref.gen")), geno_format::text);
  EXPECT_EQ(sniff_geno_format(write_gz("g.gz", "1 rs1 10 A G 1 0 0\n")), geno_format::text);
  EXPECT_EQ(sniff_geno_format(fixture("all_v11.bgen")), geno_format::bgen);
  EXPECT_EQ(sniff_geno_format(fixture("all_v13.bgen")), geno_format::bgen);
  EXPECT_EQ(sniff_geno_format(fixture("all_gp.vcf.gz")), geno_format::vcf);  // BGZF
  EXPECT_EQ(sniff_geno_format(fixture("all_gp.bcf")), geno_format::vcf);
  EXPECT_EQ(sniff_geno_format(fixture("hard_multi.vcf")), geno_format::vcf);
  // VCF text compressed with plain gzip, and a .gen whose name says VCF.
  EXPECT_EQ(sniff_geno_format(write_gz("v.gz", "##fileformat=VCFv4.2\n")), geno_format::vcf);
  EXPECT_EQ(sniff_geno_format(write("x.vcf", "1 rs1 10 A G 1 0 0\n")), geno_format::text);
  // A BGEN header with four zero bytes as its magic number; and one whose
  // header length exceeds the offset, which is no BGEN header.
  std::string h(24, '\0');
  h[0] = 20;  // offset
  h[4] = 20;  // header length
  EXPECT_EQ(sniff_geno_format(write("zero_magic", h)), geno_format::bgen);
  h[4] = 21;
  EXPECT_EQ(sniff_geno_format(write("long_header", h)), geno_format::text);
}

TEST_F(Sniff, WhatIsNoRegularFileOrTooShortIsText) {
  EXPECT_EQ(sniff_geno_format((dir_ / "missing").string()), geno_format::text);
  EXPECT_EQ(sniff_geno_format(dir_.string()), geno_format::text);
  EXPECT_EQ(sniff_geno_format(write("empty", "")), geno_format::text);
  EXPECT_EQ(sniff_geno_format(write("short", "BCF")), geno_format::text);
  EXPECT_EQ(sniff_geno_format(write("gz_magic_only", "\x1f\x8b")), geno_format::text);
  // A FIFO is not opened at all: its data belong to the scan.
  const std::string fifo = (dir_ / "fifo").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(sniff_geno_format(fifo), geno_format::text);
}

}  // namespace
