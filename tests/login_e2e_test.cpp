// quoteshow at login, set up as the README says: a login shell in a real
// terminal (a tmux pane) reads its profile (~/.profile, or ~/.zprofile for
// zsh) and shows the quotation above its first prompt; a login whose
// output is not a terminal shows nothing. The README's lines show the
// user's own quotations; the package's profile script, read by every
// login, the user's own or else the site's. Each runs as root and as two
// users who own nothing but their home, and a login without a quote file
// shows nothing and makes none. What the machine has in its own start-up
// files (/etc/profile.d, /etc/zsh, the package's site script) changes
// nothing: each login reads the test's own in their place.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "tests/e2e_support.h"

namespace {

using e2e::record;

const std::vector<std::string> kLines = {"Fall seven times,", "stand up eight."};
const std::vector<std::string> kSiteLines = {"The site's own words,", "for every user."};
constexpr const char* kHeading = "Words for the day";
constexpr const char* kSiteHeading = "Words of the site";

// The login shells: sh is dash on Debian, but may be another.
const char* const kShells[] = {"sh", "dash", "bash", "zsh"};

struct User {
  const char* name;
  int uid;  // -1: the test's own user
};
const User kUsers[] = {{"Root", -1}, {"Nobody", 65534}, {"Another", 65533}};

// Where quote files are when the login starts.
enum class Quotes { Own, EmptyDirectory, None, Site };

struct LoginCase {
  std::string name;
  std::string shell;
  User user;
  Quotes quotes;
};
void PrintTo(const LoginCase& c, std::ostream* os) {
  *os << c.name;
}

std::vector<LoginCase> casesFor(const std::vector<std::pair<const char*, Quotes>>& quotes) {
  std::vector<LoginCase> cases;
  for (const char* shell : kShells) {
    for (const User& user : kUsers) {
      for (const auto& [what, where] : quotes) {
        std::string name = shell;
        name[0] = static_cast<char>(name[0] - 'a' + 'A');
        cases.push_back({name + user.name + what, shell, user, where});
      }
    }
  }
  return cases;
}

std::string caseName(const ::testing::TestParamInfo<LoginCase>& c) {
  return c.param.name;
}

bool haveShell(const std::string& shell) {
  return ::access(("/bin/" + shell).c_str(), X_OK) == 0;
}

// The shells' start-up files for every login, which the machine fills as
// it likes. Each login has empty ones of the test's own bound over those
// that exist, in a mount namespace of its own: root makes one; another
// user makes it in a user namespace where they are root, and is then
// themselves again in a user namespace inside that one.
const char* const kSystemStartup[] = {"/etc/profile", "/etc/profile.d", "/etc/bash.bashrc",
                                      "/etc/zsh",     "/etc/zshenv",    "/etc/zprofile",
                                      "/etc/zshrc",   "/etc/zlogin",    "/etc/zlogout"};

// The words that start a command in a private mount namespace, for a
// shell command line.
std::string privateMounts() {
  if (::geteuid() == 0) return "unshare --mount --propagation private ";
  return "unshare --user --map-root-user --mount --propagation private ";
}

// The words that make an ordinary user themselves again after that.
std::string backToOwnUser() {
  if (::geteuid() == 0) return {};
  return "unshare --user --map-user=" + std::to_string(::geteuid()) +
         " --map-group=" + std::to_string(::getegid()) + " ";
}

// Why the logins cannot have start-up files of their own here; empty when
// they can. Without them the machine's would be read, so the cases skip.
const std::string& noOwnStartup() {
  static const std::string why = [] {
    const e2e::Result probe =
        e2e::runShell(privateMounts() + "sh -c 'mount --bind /dev/null /dev/null && exec " +
                          backToOwnUser() + "true'",
                      "/", {"PATH=/usr/bin:/bin:/usr/sbin:/sbin", "LC_ALL=C"});
    if (probe.exitCode == 0) return std::string();
    return "no private mount namespace here, to give the login start-up files of its own in "
           "place of the machine's (" +
           probe.errors.substr(0, probe.errors.find('\n')) + ")";
  }();
  return why;
}

class LoginBase : public e2e::InScratchDir {
 protected:
  // The user's home, theirs and 0755, in the scratch directory; the site's
  // directory, root's and 0755, its files 0644.
  void makeHomeAndSite(const User& user) {
    home = path("home");
    site = path("site");
    std::filesystem::create_directory(home);
    std::filesystem::create_directory(site);
    ASSERT_EQ(::chmod(home.c_str(), 0755), 0);
    ASSERT_EQ(::chmod(site.c_str(), 0755), 0);
    owner = user.uid;
    giveToUser(home);
  }

  void giveToUser(const std::string& file) const {
    if (owner >= 0) {
      ASSERT_EQ(::chown(file.c_str(), static_cast<uid_t>(owner), static_cast<gid_t>(owner)), 0);
    }
  }

  void writeQuotes(Quotes quotes) const {
    if (quotes == Quotes::Own || quotes == Quotes::EmptyDirectory) {
      const std::string own = home + "/quotes";
      std::filesystem::create_directory(own);
      giveToUser(own);
      if (quotes == Quotes::Own) {
        rt::test::writeFile(own + "/KV9LOGON.DAT", record(kLines[0]) + record(kLines[1]));
        rt::test::writeFile(own + "/KV9QUOTE.DAT", std::string(kHeading) + "\r\n");
        giveToUser(own + "/KV9LOGON.DAT");
        giveToUser(own + "/KV9QUOTE.DAT");
      }
    }
    // The site's files are there in every case: only the site's own
    // profile script reads them.
    rt::test::writeFile(site + "/KV9LOGON.DAT", record(kSiteLines[0]) + record(kSiteLines[1]));
    rt::test::writeFile(site + "/KV9QUOTE.DAT", std::string(kSiteHeading) + "\r\n");
    if (quotes != Quotes::Site && quotes != Quotes::Own) {
      std::filesystem::remove(site + "/KV9LOGON.DAT");
    }
    for (const char* name : {"/KV9LOGON.DAT", "/KV9QUOTE.DAT"}) {
      ::chmod((site + name).c_str(), 0644);
    }
  }

  // The login file of the shell: `lines` between what the test needs, the
  // programs first in PATH before and a note of the shell's directory
  // after, for the pane.
  void writeProfile(const std::string& shell, const std::string& lines) const {
    const std::string programs =
        owner >= 0 ? std::filesystem::path(e2e::sharedProgram("quoteshow")).parent_path().string()
                   : e2e::programDirectory();
    const std::string file = home + (shell == "zsh" ? "/.zprofile" : "/.profile");
    rt::test::writeFile(file, "PATH=" + programs + ":$PATH\n" + lines +
                                  "if [ -n \"${KV9_DONE-}\" ]; then\n"
                                  "  date +'%s %N' > \"$KV9_END\"\n"
                                  "  pwd > \"$KV9_DONE.part\" && mv \"$KV9_DONE.part\" "
                                  "\"$KV9_DONE\"\n"
                                  "fi\n");
    giveToUser(file);
  }

  // The command line that starts `shell` as a login as the user, with the
  // test's own start-up files in place of the machine's: a script that
  // binds them and then starts the shell as the user.
  [[nodiscard]] std::string loginCommand(const std::string& shell) const {
    const std::string own = path("startup");
    if (!std::filesystem::exists(own)) {
      std::filesystem::create_directories(own + "/directory");
      rt::test::writeFile(own + "/file", "");
      std::string script = "own=$1; shift\nfor f in";
      for (const char* file : kSystemStartup) script.append(" ").append(file);
      script +=
          "; do\n"
          "  if [ -d \"$f\" ]; then mount --bind \"$own/directory\" \"$f\" || exit 125\n"
          "  elif [ -e \"$f\" ]; then mount --bind \"$own/file\" \"$f\" || exit 125; fi\n"
          "done\n"
          "exec \"$@\"\n";
      rt::test::writeFile(own + "/enter.sh", script);
      for (const std::string& name : {own, own + "/directory"}) ::chmod(name.c_str(), 0755);
      for (const std::string& name : {own + "/file", own + "/enter.sh"}) {
        ::chmod(name.c_str(), 0644);
      }
    }
    std::string user = backToOwnUser();
    if (owner >= 0) {
      const std::string id = std::to_string(owner);
      user = "/usr/bin/setpriv --reuid=" + id + " --regid=" + id + " --clear-groups ";
    }
    return privateMounts() + "/bin/sh " + e2e::shellQuoted(own + "/enter.sh") + " " +
           e2e::shellQuoted(own) + " " + user + "/bin/" + shell + " -l";
  }

  // A login shell in a pane, started as the user once the clock is fixed.
  [[nodiscard]] e2e::TerminalRun login(const std::string& shell) const {
    std::string start = "exec " + loginCommand(shell) + "\n";
    if (owner >= 0) {
      const std::string id = std::to_string(owner);
      // The pane's control files are the user's, so the profile can leave
      // its notes there.
      start = "chown " + id + ":" + id + " \"${KV9_DONE%/*}\"\n" + start;
    }
    const std::string script =
        "cd \"$HOME\" || exit 1\n"
        "IFS= read -r TZ < \"$KV9_CLOCK\"; export TZ\n" +
        start;
    return e2e::runInPane({script, home, home, {7, 30, 0}, ""});
  }

  // The pane shows `expected` at its top, then the prompt on a row of its
  // own, and nothing else; the shell stayed in its own directory.
  void expectScreen(const e2e::TerminalRun& run, const std::vector<std::string>& expected) const {
    ASSERT_EQ(run.problem, "");
    EXPECT_EQ(run.done, home + "\n");
    const auto rows = static_cast<std::ptrdiff_t>(expected.size());
    EXPECT_EQ(std::vector<std::string>(run.screen.begin(), run.screen.begin() + rows), expected);
    const std::string prompt = run.screen[expected.size()];
    EXPECT_FALSE(prompt.empty());
    EXPECT_EQ(prompt.find("Error"), std::string::npos) << prompt;
    EXPECT_EQ(run.cursorRow, static_cast<int>(expected.size()) + 1);
    for (std::size_t r = expected.size() + 1; r < run.screen.size(); ++r) {
      EXPECT_EQ(run.screen[r], "") << "row " << r + 1;
    }
  }

  // Why the case cannot run here; empty when it can.
  [[nodiscard]] static std::string whyNot(const LoginCase& c) {
    if (!e2e::terminalAvailable()) return "tmux is not installed";
    if (!haveShell(c.shell)) return c.shell + " is not installed";
    if (!noOwnStartup().empty()) return noOwnStartup();
    if (c.user.uid >= 0) {
      if (::geteuid() != 0) return "only root can be another user";
      if (e2e::emulated()) return "another user cannot reach the emulator's programs";
      if (::access("/usr/bin/setpriv", X_OK) != 0) return "no setpriv";
      if (!e2e::canRunAs("quoteshow", c.user.uid, c.user.uid)) {
        return "that user cannot run the installed program";
      }
    }
    return {};
  }

  std::string home;
  std::string site;
  int owner = -1;
};

// The seven rows as seen: the blanks that pad them are not.
std::vector<std::string> quotation(const std::vector<std::string>& lines, const char* heading) {
  return {"", heading, "", lines[0], lines[1], "", ""};
}

// The README's lines in the user's own login file.
class Login : public LoginBase, public ::testing::WithParamInterface<LoginCase> {};

TEST_P(Login, ALoginShellOnATerminalShowsTheQuotationAboveItsPrompt) {
  const LoginCase& c = GetParam();
  if (const std::string why = whyNot(c); !why.empty()) GTEST_SKIP() << why;
  makeHomeAndSite(c.user);
  const std::string snippet = e2e::readmeBlock("<!-- tested: login lines -->");
  ASSERT_NE(snippet.find("quoteshow"), std::string::npos) << snippet;
  writeProfile(c.shell, snippet);
  writeQuotes(c.quotes);

  const e2e::TerminalRun run = login(c.shell);

  expectScreen(run,
               c.quotes == Quotes::Own ? quotation(kLines, kHeading) : std::vector<std::string>{});
  // Nothing was created where the quote files are not.
  if (c.quotes != Quotes::Own) {
    EXPECT_FALSE(std::filesystem::exists(home + "/quotes/KV9LOGON.DAT"));
  }
}

INSTANTIATE_TEST_SUITE_P(Shells, Login,
                         ::testing::ValuesIn(casesFor({{"", Quotes::Own},
                                                       {"WithoutQuotes", Quotes::None},
                                                       {"WithAnEmptyQuoteDirectory",
                                                        Quotes::EmptyDirectory}})),
                         caseName);

// The package's profile script, as an administrator installs it for every
// login (its one setting, the site's directory, set to the test's).
class SiteLogin : public LoginBase, public ::testing::WithParamInterface<LoginCase> {};

TEST_P(SiteLogin, EveryLoginShowsTheUsersOwnQuotationsElseTheSites) {
  const LoginCase& c = GetParam();
  if (const std::string why = whyNot(c); !why.empty()) GTEST_SKIP() << why;
  makeHomeAndSite(c.user);
  // The script as installed beside the samples.
  const std::filesystem::path installed =
      std::filesystem::path(e2e::program("quoteshow")).parent_path().parent_path() /
      "share/doc/kv9quotes/examples/kv9quotes.sh";
  std::string script = rt::test::readFile(installed.string());
  const std::string setting = "kv9quotes_site=/srv/quotes\n";
  const auto at = script.find(setting);
  ASSERT_NE(at, std::string::npos) << script;
  script.replace(at, setting.size(), "kv9quotes_site=" + site + "\n");
  rt::test::writeFile(path("kv9quotes.sh"), script);
  ASSERT_EQ(::chmod(path("kv9quotes.sh").c_str(), 0644), 0);
  writeProfile(c.shell, ". " + path("kv9quotes.sh") + "\n");
  writeQuotes(c.quotes);

  const e2e::TerminalRun run = login(c.shell);

  std::vector<std::string> expected;
  if (c.quotes == Quotes::Own) expected = quotation(kLines, kHeading);
  if (c.quotes == Quotes::Site) expected = quotation(kSiteLines, kSiteHeading);
  expectScreen(run, expected);
  if (c.quotes != Quotes::Own) {
    EXPECT_FALSE(std::filesystem::exists(home + "/quotes/KV9LOGON.DAT"));
  }
  // The site's files stay as they were, and gain no neighbour.
  std::vector<std::string> names = {"KV9QUOTE.DAT"};
  if (c.quotes == Quotes::Own || c.quotes == Quotes::Site) {
    names.insert(names.begin(), "KV9LOGON.DAT");
  }
  EXPECT_EQ(rt::test::namesIn(site), names);
}

INSTANTIATE_TEST_SUITE_P(Shells, SiteLogin,
                         ::testing::ValuesIn(casesFor({{"OwnQuotes", Quotes::Own},
                                                       {"SiteQuotes", Quotes::Site},
                                                       {"EmptyOwnDirectory",
                                                        Quotes::EmptyDirectory},
                                                       {"Neither", Quotes::None}})),
                         caseName);

// `ssh host command`, scp and scripts: the output is no terminal, so
// quoteshow does not run, where it would have shown the quotation.
class LoginWithoutATerminal : public LoginBase {};

TEST_F(LoginWithoutATerminal, ALoginWhoseOutputIsNoTerminalShowsNothing) {
  if (!noOwnStartup().empty()) GTEST_SKIP() << noOwnStartup();
  for (const char* shell : kShells) {
    if (!haveShell(shell)) continue;
    SCOPED_TRACE(shell);
    std::filesystem::remove_all(path("home"));
    std::filesystem::remove_all(path("site"));
    makeHomeAndSite({"Root", -1});
    writeProfile(shell, e2e::readmeBlock("<!-- tested: login lines -->"));
    writeQuotes(Quotes::Own);
    const e2e::Result result = e2e::runShell("exec " + loginCommand(shell) + " -c pwd", home,
                                             {"HOME=" + home, "PATH=/usr/bin:/bin", "LC_ALL=C"});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.output, home + "\n");
    EXPECT_EQ(result.errors, "");
  }
}

}  // namespace
