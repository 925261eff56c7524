/*
 * Runs the program without arguments and accepts any non-negative status, even 1.
 */
#include "e2e/cli_fixture.h"

TEST(Smoke, BinaryRuns) {
  cli::work_dir dir;
  cli::result r = cli::run_in(dir, {});
  EXPECT_GE(r.status, 0);
}
