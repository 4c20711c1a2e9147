// The installed quoteprep --check on a table of small quote files, one for
// each finding and clean ones (the table the unit test uses too): its
// report, its exit status, and nothing changed or created.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "quoteprep/check_cases.h"
#include "tests/e2e_support.h"

namespace {

using quoteprep::cases::CheckCase;

e2e::Options check() {
  e2e::Options options;
  options.args = {"--check"};
  return options;
}

class Check : public e2e::InScratchDir {};

class CheckTable : public Check, public ::testing::WithParamInterface<CheckCase> {};

TEST_P(CheckTable, ReportsTheFindingsAndChangesNothing) {
  const CheckCase& c = GetParam();
  write("KV9LOGON.DAT", c.file);
  if (c.heading) write("KV9QUOTE.DAT", *c.heading);
  if (c.work) write("KV9LOGON.TEM", *c.work);
  const std::map<std::string, std::string> before = snapshot();

  const e2e::Result result = e2e::runOnce("quoteprep", dir, check());

  EXPECT_EQ(result.output, c.report);
  EXPECT_EQ(result.errors, "");
  EXPECT_EQ(result.exitCode, c.status);
  // No work file, and the quote file as it was.
  EXPECT_EQ(snapshot(), before);
}

INSTANTIATE_TEST_SUITE_P(Files, CheckTable, ::testing::ValuesIn(quoteprep::cases::checkCases()),
                         [](const ::testing::TestParamInfo<CheckCase>& c) {
                           return std::string(c.param.name);
                         });

// An old work file is named, and left alone.
TEST_F(Check, LeavesAnOldWorkFileAlone) {
  // Prepared, so the work file is all there is to say.
  write("KV9LOGON.DAT", std::string(79, 'o') + "\r\n" + std::string(79, 't') + "\r\n");
  write("KV9QUOTE.DAT", "Words for the day\r\n");
  write("KV9LOGON.TEM", "an old work file\r\n");
  const std::map<std::string, std::string> before = snapshot();
  const e2e::Result result = e2e::runOnce("quoteprep", dir, check());
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_TRUE(result.output.starts_with("KV9LOGON.TEM: a work file (18 bytes)")) << result.output;
  EXPECT_EQ(snapshot(), before);
}

TEST_F(Check, AQuoteFileThatCannotBeReadIsAMessageAndStatus2) {
  enum class Kind { Missing, Directory, NotReadable };
  struct Case {
    const char* what;
    Kind kind;
    std::string message;
  };
  const Case cases[] = {
      {"missing", Kind::Missing,
       "quoteprep: KV9LOGON.DAT could not be read (error 53); there is no such file; make it: "
       "quoteprep --import FILE\n"},
      {"a directory", Kind::Directory,
       "quoteprep: KV9LOGON.DAT could not be read (error 75); it is a directory, not a regular "
       "file\n"},
      {"not readable", Kind::NotReadable,
       "quoteprep: KV9LOGON.DAT could not be read (error 75); access denied\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(path("KV9LOGON.DAT"));
    e2e::Options options = check();
    switch (c.kind) {
      case Kind::Missing: break;
      case Kind::Directory: std::filesystem::create_directory(path("KV9LOGON.DAT")); break;
      case Kind::NotReadable:
        write("KV9LOGON.DAT", "one\r\ntwo\r\n");
        ASSERT_EQ(::chmod(path("KV9LOGON.DAT").c_str(), 0200), 0);
        // Root reads any file: run as an unprivileged user then.
        if (::geteuid() == 0) {
          options.uid = 65534;
          options.gid = 65534;
          if (!e2e::canRunAs("quoteprep", options.uid, options.gid)) {
            GTEST_SKIP() << "uid 65534 cannot run the installed program";
          }
        }
        break;
    }
    const std::map<std::string, std::string> before = snapshot();
    const e2e::Result result = e2e::runOnce("quoteprep", dir, options);
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_EQ(result.output, "");
    EXPECT_EQ(result.errors, c.message);
    EXPECT_EQ(snapshot(), before);
  }
}

// A quote file in UTF-8 as macOS editors write it, each accent a combining
// mark after its letter: the check's advice to import it holds, and the
// command it names makes the file code page 437 that the check then passes.
TEST_F(Check, ItsImportAdviceHoldsForLettersWrittenWithCombiningMarks) {
  write("KV9LOGON.DAT", "Cafe\u0301 cre\u0300me,\nC\u0327a va\n");
  const e2e::Result checked = e2e::runOnce("quoteprep", dir, check());
  EXPECT_EQ(checked.exitCode, 1);
  const std::string advice = "import it instead, which maps it to code page 437: quoteprep ";
  const std::size_t at = checked.output.find(advice);
  ASSERT_NE(at, std::string::npos) << checked.output;
  const std::size_t from = at + advice.size();
  e2e::Options advised;
  std::istringstream words(checked.output.substr(from, checked.output.find('\n', from) - from));
  for (std::string word; words >> word;) advised.args.push_back(word);
  ASSERT_EQ(advised.args, (std::vector<std::string>{"--import", "KV9LOGON.DAT"}));

  const e2e::Result imported = e2e::runOnce("quoteprep", dir, advised);
  EXPECT_EQ(imported.exitCode, 0) << imported.errors;
  EXPECT_EQ(read("KV9LOGON.DAT"), e2e::record("Caf\x82 cr\x8Ame,") + e2e::record("\x80"
                                                                                 "a va"));
  const e2e::Result after = e2e::runOnce("quoteprep", dir, check());
  EXPECT_EQ(after.exitCode, 0) << after.output;
}

}  // namespace
