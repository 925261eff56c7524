// scripts/check-doc-links.sh: every relative link of README.md and docs/*.md
// reaches an existing file and, with #anchor, a heading of that page.
#include <string>

#include "e2e/cli_fixture.h"

namespace {

cli::result check_links(const cli::work_dir& dir, const std::string& root) {
  const std::string script = std::string(KORVALINE_EXAMPLE) + "/../scripts/check-doc-links.sh";
  const std::string out = dir.file("check.out");
  const int rc = std::system(("bash " + cli::shell_quote(script) + " " + cli::shell_quote(root) +
                              " >" + cli::shell_quote(out) + " 2>&1")
                                 .c_str());
  cli::result r;
  r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : 128 + WTERMSIG(rc);
  r.out = cli::read_file(out);
  return r;
}

TEST(DocLinks, EveryRelativeLinkOfTheProjectDocsResolves) {
  cli::work_dir dir;
  const cli::result r = check_links(dir, std::string(KORVALINE_EXAMPLE) + "/..");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, "");
}

// Good links of every kind pass (page, page#heading with code and
// punctuation, a repeated heading's -1 anchor, #heading on the same page, an
// image, a URL, links inside code); each kind of broken link is reported with
// its page and line.
TEST(DocLinks, ReportsMissingFilesAndHeadingsButNotLinksInCode) {
  cli::work_dir dir;
  ASSERT_TRUE(cli::fs::create_directories(dir.path() / "site" / "docs"));
  dir.write("site/README.md",
            "# Top heading\n"
            "See [the page](docs/page.md), [a heading](docs/page.md#a-heading-with-code---opt),\n"
            "[the second](docs/page.md#twice-1), [here](#top-heading), ![a picture](docs/p.png),\n"
            "[a site](https://host.invalid/x) and `[in code](docs/missing.md)`.\n"
            "Broken: [gone](docs/gone.md), [no such heading](docs/page.md#nowhere),\n"
            "[not here](#not-here) [one too many](docs/page.md#twice-2 \"a title\").\n"
            "```\n"
            "# not a heading\n"
            "[in a block](docs/missing.md)\n"
            "```\n"
            "[code heading](#not-a-heading)\n");
  dir.write("site/docs/p.png", "");
  dir.write("site/docs/page.md",
            "## A heading with `code` (--opt)\n"
            "## Twice\n"
            "text\n"
            "## Twice\n"
            "Back to [the top](../README.md#top-heading) and [a wrong one](../README.md#top).\n");
  const cli::result r = check_links(dir, dir.file("site"));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out,
            "README.md:5: broken link [ docs/gone.md ]: no file docs/gone.md\n"
            "README.md:5: broken link [ docs/page.md#nowhere ]: no heading #nowhere in docs/page.md\n"
            "README.md:6: broken link [ #not-here ]: no heading #not-here in README.md\n"
            "README.md:6: broken link [ docs/page.md#twice-2 ]: no heading #twice-2 in docs/page.md\n"
            "README.md:11: broken link [ #not-a-heading ]: no heading #not-a-heading in README.md\n"
            "docs/page.md:5: broken link [ ../README.md#top ]: no heading #top in "
            "docs/../README.md\n");
}

}  // namespace
