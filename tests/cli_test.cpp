// The console tool as scripts see it: a separate process, its standard output line by line,
// its standard error and its exit status. Covers the --parse mode, --help and --version, the
// usage errors, a connection that is refused, and a session against the scripted peer.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/CliRun.h"
#include "tests/support/DataSideSession.h"
#include "tests/support/FolderTrees.h"
#include "tests/support/LoopbackSockets.h"
#include "tests/support/RealServers.h"
#include "tests/support/SshdServer.h"
#include "tests/support/TestPattern.h"

extern char** environ;

namespace {

using talvo::test::CliRun;
using talvo::test::Millis;
using talvo::test::kCli;
using talvo::test::Lines;
using talvo::test::RunCli;
using talvo::test::TerminalInput;

std::string Join(const std::vector<std::string>& args) {
  std::string text;
  for (const auto& a : args) text += (text.empty() ? "" : " ") + a;
  return text;
}

constexpr Millis kLimit{30000};

// Starts the tool with `args` and kills it (SIGKILL) once `path` holds `bytes`, or after
// kLimit.
void KillWhenItHas(const std::vector<std::string>& args, const std::string& path, off_t bytes) {
  std::vector<char*> argv{const_cast<char*>(kCli.c_str())};
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  ASSERT_EQ(posix_spawn(&pid, kCli.c_str(), &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  const auto deadline = std::chrono::steady_clock::now() + kLimit;
  struct stat st {};
  while ((::stat(path.c_str(), &st) != 0 || st.st_size < bytes) && std::chrono::steady_clock::now() < deadline) {
    ::usleep(200);
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

class CliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(access(kCli.c_str(), X_OK), 0) << kCli << " is not built";
  }
};

TEST_F(CliTest, ParseModePrintsOneResultPerInputLine) {
  struct Row {
    std::string dialect;
    std::string input;
    std::string expected;
  };
  const std::vector<Row> rows = {
      {"ftpstUNIX",
       "total 24\r\n"
       "drwxr-xr-x   2 ftp  ftp   512 Jan 10 12:00 pub\r\n"
       "lrwxrwxrwx   1 root root    7 Jan 10 12:00 bin -> usr/bin\n"
       "-rw-r--r--   1 ftp  ftp   100 Jan 10 12:00 my notes.txt\n"
       "crw-rw-rw-   1 root root  1, 3 Jan 10 12:00 null\n"
       "\n"
       "-rw-r--r--   1 ftp  ftp 12345 Jan 10  1999 readme.txt",  // no LF at the end
       "none\ndir pub\ndir bin\nfile my notes.txt\nnone\nnone\nfile readme.txt\n"},
      // Only one CR is taken off; a lone CR inside the line stays.
      {"ftpstUNIX", "-rw-r--r-- 1 ftp ftp 1 Jan 10 12:00 two\r\r\n-rw-r--r-- 1 ftp ftp 1 Jan 10 12:00 a\rb\r\n",
       "file two\r\nfile a\rb\n"},
      {"ftpstUNIX", "", ""},
      {"ftpstVmsUcx",
       "Directory DKA100:[FTP]\r\n"
       "\r\n"
       "SUBDIR.DIR;1      1/3   12-MAR-1999 10:20:30 [GRP,OWN] (RWE,RWE,RE,RE)\r\n"
       "README.TXT;3      5/6   12-MAR-1999 10:21:00 [GRP,OWN] (RWED,RWED,RE,)\r\n"
       "A_LONG_NAME_OF_A_FILE.TXT;1\r\n"
       "      12/15  12-MAR-1999 10:22:00 [GRP,OWN] (RWED,RWED,RE,)\r\n"
       "Total of 2 files, 6/9 blocks.\r\n",
       "none\nnone\ndir SUBDIR\nfile README.TXT\nnone\nfile A_LONG_NAME_OF_A_FILE.TXT\nnone\n"},
      {"ftpstVM",
       "PROFILE  EXEC     A1 V 80 12 1 1999-01-01 12:00:00\r\n"
       "ONE FIELD\n"
       "ONLY\n",
       "file PROFILE.EXEC\nfile ONE.\nfile .\n"},
      {"ftpstVMVPS",
       "A1 PAYROLL DATA 80 12\r\n"
       "track limit 1000\r\n"
       "totals: 3 files\n"
       "A1 X=Y DATA 80\n"
       "A1 12 rf trks 80\n"
       "SINGLE\n",
       "file .PAYROLL\nnone\nnone\nnone\nnone\nfile .\n"},
      {"ftpstMVS", "drwxr-xr-x 2 ftp ftp 512 Jan 10 12:00 pub\r\nREADME.TXT;3 5/6\n", "none\nnone\n"},
      {"MLSD", "type=cdir; .\r\ntype=file;size=3; a b\n", "none\nfile a b\n"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.dialect + " on [" + r.input.substr(0, 40) + "]");
    const CliRun run = RunCli({"--parse", r.dialect}, r.input, kLimit);
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.out, r.expected);
    EXPECT_EQ(run.err, "");
  }
}

TEST_F(CliTest, HelpAndVersionAnswerOnStandardOutput) {
  const std::pair<std::vector<std::string>, std::string> rows[] = {
      {{"--help"}, "usage: talvoftp-cli"},
      {{"--port", "21", "--help", "127.0.0.1", "ls"}, "usage: talvoftp-cli"},
      {{"--version"}, "talvoftp-cli (TFtp 1.4.2)\n"},
  };
  for (const auto& [args, start] : rows) {
    SCOPED_TRACE("talvoftp-cli " + Join(args));
    const CliRun run = RunCli(args, "", kLimit);
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.out.rfind(start, 0), 0u) << run.out;
    EXPECT_EQ(run.err, "");
  }
}

// --help names every dialect that --parse takes.
TEST_F(CliTest, HelpNamesTheDialectsThatParseTakes) {
  const std::string help = RunCli({"--help"}, "", kLimit).out;
  for (int i = 0; i <= kServerTypeCount; ++i) {
    const std::string name = i < kServerTypeCount ? ServerTypeName(static_cast<TFTPServerType>(i)) : "MLSD";
    EXPECT_TRUE(help.find(" " + name + " ") != std::string::npos || help.find(" " + name + "\n") != std::string::npos)
        << name;
  }
}

TEST_F(CliTest, BadUsageExitsWithTwoAndTheUsageText) {
  const std::vector<std::vector<std::string>> rows = {
      {},
      {"--quiet"},                         // no host
      {"--port", "21"},                    // no host
      {"127.0.0.1", "frob"},               // unknown command
      {"127.0.0.1", "ls", "frob", "x"},
      {"127.0.0.1", "cd"},                 // missing argument
      {"127.0.0.1", "get", "remote"},
      {"127.0.0.1", "mv", "old"},
      {"127.0.0.1", "abort-at", "many"},
      {"--port"},                          // missing value
      {"--user"},
      {"--port", "0", "127.0.0.1", "ls"},  // bad port
      {"--port", "65536", "127.0.0.1", "ls"},
      {"--port", "21x", "127.0.0.1", "ls"},
      {"--port", "-1", "127.0.0.1", "ls"},
      {"--timeout-connect", "soon", "127.0.0.1", "ls"},
      {"--verbose", "127.0.0.1", "ls"},    // unknown option
      {"--parse"},                         // unknown or missing dialect
      {"--parse", "ftpstBogus"},
      {"--parse", "ftpstvmsucx"},
      {"--parse", "7"},
      {"--parse", "ftpstUNIX", "extra"},
  };
  for (const auto& args : rows) {
    SCOPED_TRACE("talvoftp-cli " + Join(args));
    const CliRun run = RunCli(args, "-rw-r--r-- 1 ftp ftp 1 Jan 10 12:00 a\n", kLimit);
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitStatus, 2);
    EXPECT_EQ(run.out, "");  // nothing was attempted
    EXPECT_NE(run.err.find("usage: talvoftp-cli"), std::string::npos) << run.err;
  }
}

TEST_F(CliTest, RefusedConnectionExitsWithOneAfterTheErrorAndQuit) {
  // A loopback port that was free a moment ago: nothing listens there.
  const std::uint16_t port = talvo::test::PickFreePort();
  ASSERT_NE(port, 0);
  for (const bool quiet : {false, true}) {
    SCOPED_TRACE(quiet ? "--quiet" : "verbose");
    std::vector<std::string> args = {"--port", std::to_string(port), "--timeout-connect", "10"};
    if (quiet) args.push_back("--quiet");
    args.insert(args.end(), {"127.0.0.1", "ls"});
    const CliRun run = RunCli(args, "", kLimit);
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitStatus, 1);
    const std::vector<std::string> lines = Lines(run.out);
    // The code, then its French message on the same line.
    const std::string refused = "error ftpeConnectionRefused Le serveur refuse la connection.";
    const auto isError = [&](const std::string& line) { return line.rfind(refused, 0) == 0; };
    if (quiet) {
      // Only the error is essential; quit is not printed under --quiet.
      ASSERT_EQ(lines.size(), 1u) << run.out;
      EXPECT_TRUE(isError(lines[0])) << run.out;
      continue;
    }
    const auto error = std::find_if(lines.begin(), lines.end(), isError);
    ASSERT_NE(error, lines.end()) << run.out;
    const auto quit = std::find(error, lines.end(), "quit");
    EXPECT_NE(quit, lines.end()) << run.out;
    EXPECT_EQ(lines.back(), "quit");
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.rfind("done ", 0) == 0; }),
              0)
        << "nothing ran, so nothing is done: " << run.out;
  }
}

// The data connection modes against real servers: by default (automatic) the tool works
// with servers that refuse active mode, --active then fails on the refused PORT, and
// --passive works with any server. Files byte for byte both ways.
TEST_F(CliTest, DataConnectionModesAgainstRealServers) {
  using talvo::test::FtpServerFixture;
  const auto portRefusingVsftpd = [] {
    return std::make_unique<talvo::test::VsftpdServer>(std::vector<std::string>{"port_enable=NO"});
  };
  const auto portRefusingPyftpd = [] { return std::make_unique<talvo::test::PyFtpdServer>(true); };
  const auto plainVsftpd = [] { return std::make_unique<talvo::test::VsftpdServer>(); };
  const auto plainPyftpd = [] { return std::make_unique<talvo::test::PyFtpdServer>(); };
  const struct {
    const char* name;
    std::function<std::unique_ptr<FtpServerFixture>()> make;
    std::vector<std::string> mode;
    bool works;
  } rows[] = {
      {"vsftpd refusing PORT, automatic", portRefusingVsftpd, {}, true},
      {"pyftpdlib refusing PORT, automatic", portRefusingPyftpd, {}, true},
      {"vsftpd refusing PORT, --active", portRefusingVsftpd, {"--active"}, false},
      {"vsftpd, --passive", plainVsftpd, {"--passive"}, true},
      {"pyftpdlib, --passive", plainPyftpd, {"--passive"}, true},
  };
  const std::string content = talvo::test::PatternBytes(300000);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const std::unique_ptr<FtpServerFixture> server = row.make();
    ASSERT_TRUE(server->Start()) << server->Error();
    talvo::test::TempTree local("cli");
    ASSERT_TRUE(server->Root().WriteFile("down.bin", content));
    ASSERT_TRUE(local.WriteFile("up.bin", content));
    std::vector<std::string> args = {"--port", std::to_string(server->Port()), "--user", server->User(),
                                     "--password", server->Password(), "--quiet"};
    args.insert(args.end(), row.mode.begin(), row.mode.end());
    for (const std::string& a : {server->Host(), std::string("ls"), std::string("get"), std::string("down.bin"),
                                 local.PathOf("down.bin"), std::string("put"), local.PathOf("up.bin"),
                                 std::string("up.bin")}) {
      args.push_back(a);
    }
    const CliRun run = RunCli(args, "", kLimit);
    ASSERT_TRUE(run.finished);
    if (!row.works) {
      EXPECT_EQ(run.exitStatus, 1) << run.out << run.err;
      EXPECT_NE(run.out.find("error ftpeUnexpectedReply"), std::string::npos) << run.out;
      continue;
    }
    EXPECT_EQ(run.exitStatus, 0) << run.out << run.err << server->Log();
    EXPECT_TRUE(local.ReadFile("down.bin") == content) << "download differs";
    EXPECT_TRUE(server->Root().ReadFile("up.bin") == content) << "upload differs";
  }
}

// A certificate for another host name: refused with its problem and fingerprint printed;
// accepted with --trust-fingerprint in any of the forms people paste; then remembered for
// the next run. --tls require against a server without TLS logs in to nothing; auto goes on
// in clear, and says so on the error output even with --quiet.
TEST_F(CliTest, CertificatesAndTlsModes) {
  talvo::test::VsftpdServer server;
  server.EnableTls();
  ASSERT_TRUE(server.Start()) << server.Error();
  ASSERT_TRUE(server.ChangeCertificate("nas.example") && server.Restart()) << server.Error();
  ASSERT_TRUE(server.Root().WriteFile("a.txt", "over tls"));
  talvo::test::TempTree local("cli-tls");
  const std::string fingerprint = server.Certificate().fingerprint;
  std::string typed;  // lower case, no colons
  for (const char c : fingerprint) {
    if (c != ':') typed += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  const auto run = [&](std::vector<std::string> extra) {
    std::vector<std::string> args = {"--port", std::to_string(server.Port()), "--user", server.User(),
                                     "--password", server.Password(), "--quiet"};
    args.insert(args.end(), extra.begin(), extra.end());
    for (const std::string& a : {server.Host(), std::string("get"), std::string("a.txt"), local.PathOf("a.txt")}) {
      args.push_back(a);
    }
    return RunCli(args, "", kLimit);
  };
  const CliRun refused = run({});
  ASSERT_TRUE(refused.finished);
  EXPECT_EQ(refused.exitStatus, 1) << refused.out << refused.err;
  EXPECT_NE(refused.out.find("certificate " + fingerprint), std::string::npos) << refused.out;
  EXPECT_NE(refused.out.find("error ftpeCertificateRejected"), std::string::npos) << refused.out;
  EXPECT_NE(refused.err.find("--trust-fingerprint " + fingerprint), std::string::npos) << refused.err;
  EXPECT_NE(refused.err.find("(it names nas.example, not 127.0.0.1; self-signed certificate)"), std::string::npos)
      << refused.err;
  EXPECT_FALSE(local.Exists("a.txt"));

  const CliRun trusted = run({"--trust-fingerprint", typed});
  EXPECT_EQ(trusted.exitStatus, 0) << trusted.out << trusted.err;
  EXPECT_EQ(local.ReadFile("a.txt"), "over tls");
  const CliRun remembered = run({});
  EXPECT_EQ(remembered.exitStatus, 0) << remembered.out << remembered.err;

  talvo::test::PyFtpdServer plain;
  ASSERT_TRUE(plain.Start()) << plain.Error();
  const CliRun required = RunCli({"--port", std::to_string(plain.Port()), "--user", plain.User(), "--password",
                                  plain.Password(), "--quiet", "--tls", "require", plain.Host(), "ls"},
                                 "", kLimit);
  EXPECT_EQ(required.exitStatus, 1) << required.out << required.err;
  EXPECT_NE(required.out.find("error ftpeTlsNotOffered"), std::string::npos) << required.out;
  const CliRun inClear = RunCli({"--port", std::to_string(plain.Port()), "--user", plain.User(), "--password",
                                 plain.Password(), "--quiet", plain.Host(), "ls"},
                                "", kLimit);
  EXPECT_EQ(inClear.exitStatus, 0) << inClear.out << inClear.err;
  EXPECT_EQ(inClear.err,
            "talvoftp-cli: Le serveur ne propose pas le chiffrement (TLS) : la session continue en clair.\n");
}

// A download stopped half-way says so, and where the part received was kept.
TEST_F(CliTest, AStoppedDownloadSaysWhereThePartReceivedIsKept) {
  talvo::test::PyFtpdServer server;
  ASSERT_TRUE(server.Start()) << server.Error();
  ASSERT_TRUE(server.Root().WritePatternFile("big.bin", 32 << 20));
  talvo::test::TempTree local("cli-stop");
  const CliRun run = RunCli({"--port", std::to_string(server.Port()), "--user", server.User(), "--password",
                             server.Password(), "--quiet", "--tls", "off", server.Host(), "abort-at", "100000", "get",
                             "big.bin", local.PathOf("big.bin")},
                            "", kLimit);
  EXPECT_EQ(run.exitStatus, 1) << run.out << run.err;
  const std::vector<std::string> lines = Lines(run.out);
  ASSERT_FALSE(lines.empty()) << run.out;
  EXPECT_EQ(lines.back().rfind("stopped Transfert arrêté : la partie reçue (", 0), 0u) << run.out;
  EXPECT_NE(lines.back().find(") est conservée dans " + local.PathOf("big.bin") + ".part."), std::string::npos);
}

// vsftpd (which lists with LIST) and pyftpdlib (with MLSD), each started by its test.
const std::function<std::unique_ptr<talvo::test::FtpServerFixture>()> kRealServers[] = {
    [] { return std::make_unique<talvo::test::VsftpdServer>(); },
    [] { return std::make_unique<talvo::test::PyFtpdServer>(); },
};

// Names with blanks, accents and an arrow are listed whole and download byte for byte, by
// LIST (vsftpd) and by MLSD (pyftpdlib).
TEST_F(CliTest, OddNamesAreListedWholeAndDownloadedFromRealServers) {
  const std::vector<std::string> names = {"file with blank.txt", "caf\xc3\xa9 d\xc3\xa9j\xc3\xa0.bin",
                                          "two  blanks.txt", "-> arrow.txt"};
  for (const auto& make : kRealServers) {
    const auto server = make();
    SCOPED_TRACE(server->Name());
    ASSERT_TRUE(server->Start()) << server->Error();
    talvo::test::TempTree local("cli-names");
    std::vector<std::string> args = {"--port", std::to_string(server->Port()), "--user", server->User(),
                                     "--password", server->Password(), "--quiet", server->Host(), "ls"};
    for (std::size_t i = 0; i < names.size(); ++i) {
      ASSERT_TRUE(server->Root().WriteFile(names[i], talvo::test::PatternBytes(1000 + i)));
      args.insert(args.end(), {"get", names[i], local.PathOf("copy" + std::to_string(i))});
    }
    const CliRun run = RunCli(args, "", kLimit);
    EXPECT_EQ(run.exitStatus, 0) << run.out << run.err << server->Log();
    const std::vector<std::string> lines = Lines(run.out);
    for (std::size_t i = 0; i < names.size(); ++i) {
      EXPECT_NE(std::find(lines.begin(), lines.end(), "file " + names[i]), lines.end()) << run.out;
      EXPECT_TRUE(local.ReadFile("copy" + std::to_string(i)) == talvo::test::PatternBytes(1000 + i)) << names[i];
    }
  }
}

// Without --password the password comes from TALVOFTP_PASSWORD (never seen in the process
// list); a listed name holding an LF, ESC or BEL is printed escaped on one line, so it can
// neither forge a line of the output nor command the terminal. A refused cd or rm says the
// server's reply on the error output, even with --quiet, and the exit status is 1.
TEST_F(CliTest, SessionTakesThePasswordFromTheEnvironmentEscapesNamesAndSaysWhyACommandFailed) {
  talvo::test::DataSideSession s;
  s.ListingOpens()
      .DataSend("-rw-r--r-- 1 ftp ftp 5 Jan 10 12:00 x\nquit\r\n-rw-r--r-- 1 ftp ftp 5 Jan 10 12:00 \x1b]0;t\x07\x7f\r\n")
      .DataClose()
      .Reply(talvo::test::kTransferComplete);
  s.peer.Expect("CWD nowhere").Reply("550 nowhere: No such directory \x1b[2J\r\n");
  s.peer.Expect("DELE kept").Reply("550 kept: Permission denied\r\n");
  s.peer.Expect("QUIT").Reply("221 Goodbye\r\n").Close();
  s.peer.Start();
  const CliRun run = RunCli({"--port", std::to_string(s.peer.Port()), "--user", "anna", "--quiet", "--tls", "off",
                             "127.0.0.1", "ls", "cd", "nowhere", "rm", "kept"},
                            "", kLimit, {"TALVOFTP_PASSWORD=from-env"});
  ASSERT_TRUE(run.finished);
  EXPECT_EQ(run.exitStatus, 1) << run.out << run.err;
  EXPECT_EQ(Lines(run.out), (std::vector<std::string>{"done OnLoggedIn 1", "type ftpstUNIX", "done OnListingDone 1",
                                                      "cwd /home/anna", "file x\\nquit", "file \\x1B]0;t\\x07\\x7F",
                                                      "done OnDirectoryChanged 0", "done OnFileDeleted 0"}));
  EXPECT_EQ(run.err,
            "talvoftp-cli: refused by the server: 550 nowhere: No such directory \\x1B[2J\n"
            "talvoftp-cli: refused by the server: 550 kept: Permission denied\n");
  EXPECT_EQ(s.PeerFailure(), "");
  const std::vector<std::string> commands = s.peer.Commands();
  ASSERT_GE(commands.size(), 2u);
  EXPECT_EQ(commands[1], "PASS from-env");
}

// get -r and put -r with real servers (LIST for vsftpd, MLSD for pyftpdlib): a tree of
// three levels with an empty folder, names with blanks and accents and a 50 MiB file comes
// down and goes up byte for byte, into folders partly there already; a link back up is a
// loop (vsftpd's PWD names the folder it leads to, pyftpdlib's MLSD its identity): it is
// skipped and named, the rest copied, and the exit status is 1. A folder of the server
// holding a "data.bin.part" of its own is mirrored twice, byte for byte: that part is another
// program's, neither appended to data.bin nor removed. A download killed half-way leaves its
// part, marked, and nothing else; the next one continues it.
TEST_F(CliTest, FolderCopiesLinksThatLoopMirroringAndKilledDownloadsWithRealServers) {
  for (const auto& make : kRealServers) {
    const auto server = make();
    SCOPED_TRACE(server->Name());
    ASSERT_TRUE(server->Start()) << server->Error();
    talvo::test::TempTree& root = server->Root();
    ASSERT_TRUE(talvo::test::MakeFolderTree(root, "site", 50 << 20));
    ASSERT_TRUE(root.MakeDirectory("up/empty"));
    talvo::test::TempTree local("cli-folders");
    const std::vector<std::string> login = {"--port", std::to_string(server->Port()), "--user", server->User(),
                                            "--password", server->Password()};
    std::vector<std::string> args = login;
    args.insert(args.end(), {"--quiet", server->Host(), "get", "-r", "site", local.PathOf("site"), "put", "-r",
                             local.PathOf("site"), "up"});
    const CliRun run = RunCli(args, "", kLimit);
    EXPECT_EQ(run.exitStatus, 0) << run.out << run.err << server->Log();
    EXPECT_NE(run.out.find("folder files 4 bytes " + std::to_string((50 << 20) + 70000 + 7 + 8)), std::string::npos)
        << run.out;
    const auto original = talvo::test::TreeContents(root.PathOf("site"));
    EXPECT_EQ(original.size(), 7u);
    EXPECT_EQ(talvo::test::TreeContents(local.PathOf("site")), original);
    EXPECT_EQ(talvo::test::TreeContents(root.PathOf("up")), original);

    ASSERT_TRUE(root.MakeSymlink("site/empty/loop", ".."));
    args = login;
    args.insert(args.end(), {"--quiet", server->Host(), "get", "-r", "site", local.PathOf("again")});
    const CliRun looped = RunCli(args, "", kLimit);
    EXPECT_EQ(looped.exitStatus, 1) << looped.out << looped.err;
    EXPECT_NE(looped.err.find("talvoftp-cli: not copied, a folder that leads back to one that holds it: "
                              "/site/empty/loop\n"),
              std::string::npos)
        << looped.err;
    EXPECT_EQ(talvo::test::TreeContents(local.PathOf("again")), original);

    ASSERT_TRUE(root.WritePatternFile("mirror/data.bin", 3 << 20) &&
                root.WriteFile("mirror/data.bin.part", "a leftover") && root.WritePatternFile("big/big.bin", 64 << 20));
    talvo::test::TempTree mirrored("cli-mirror");
    std::vector<std::string> mirror = login;
    mirror.insert(mirror.end(), {"--tls", "off", "--quiet", server->Host(), "get", "-r", "mirror",
                                 mirrored.PathOf("mirror")});
    for (int round = 0; round < 2; ++round) {
      const CliRun again = RunCli(mirror, "", kLimit);
      EXPECT_EQ(again.exitStatus, 0) << again.out << again.err;
      EXPECT_EQ(talvo::test::TreeContents(mirrored.PathOf("mirror")), talvo::test::TreeContents(root.PathOf("mirror")));
    }

    std::vector<std::string> get = login;
    get.insert(get.end(), {"--tls", "off", server->Host(), "get", "big/big.bin", mirrored.PathOf("big.bin")});
    KillWhenItHas(get, mirrored.PathOf("big.bin.part"), 1 << 20);
    ASSERT_FALSE(mirrored.Exists("big.bin"));
    const std::uint64_t part = mirrored.FileSize("big.bin.part").value_or(0);
    const CliRun resumed = RunCli(get, "", kLimit);
    EXPECT_EQ(resumed.exitStatus, 0) << resumed.err;
    EXPECT_NE(resumed.out.find("info ftpiResumed " + std::to_string(part)), std::string::npos);
    auto copied = talvo::test::TreeContents(mirrored.Path());
    std::vector<std::string> names;
    for (const auto& [name, contents] : copied) names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{"big.bin", "mirror", "mirror/data.bin", "mirror/data.bin.part"}));
    EXPECT_EQ(copied["big.bin"], talvo::test::TreeContents(root.PathOf("big"))["big.bin"]);
  }
}

// sftp:// URLs take the same commands and print the same lines. An unknown server key is
// refused with its fingerprint until --trust-host-key names it (then it is known); a stop
// keeps the part; a link that loops stops a folder copy at the depth bound.
TEST_F(CliTest, SftpUrlsWithTheSameCommandsAndLines) {
  talvo::test::SshdServer server;
  ASSERT_TRUE(server.Start()) << server.Error();
  talvo::test::TempTree& root = server.Root();
  ASSERT_TRUE(talvo::test::MakeFolderTree(root, "site", 1 << 20));
  ASSERT_TRUE(root.WritePatternFile("big.bin", 64 << 20));
  talvo::test::TempTree home("cli-sftp-home");
  const std::string key = server.MakeUserKey("id_cli");
  std::ifstream keyFile(key, std::ios::binary);
  std::ostringstream keyText;
  keyText << keyFile.rdbuf();
  ASSERT_TRUE(home.WriteFile(".ssh/id_ed25519", keyText.str()));
  ASSERT_EQ(chmod(home.PathOf(".ssh/id_ed25519").c_str(), 0600), 0);
  const std::vector<std::string> env = {"HOME=" + home.Path(), "SSH_AUTH_SOCK="};
  const std::string url = "sftp://" + server.User() + "@" + server.Host() + ":" + std::to_string(server.Port());
  talvo::test::TempTree local("cli-sftp");

  const CliRun refused = RunCli({"--quiet", url, "ls"}, "", kLimit, env);
  EXPECT_EQ(refused.exitStatus, 1) << refused.out << refused.err;
  const std::size_t at = refused.out.find("hostkey ssh-ed25519 SHA256:");
  ASSERT_NE(at, std::string::npos) << refused.out;
  const std::string fingerprint = refused.out.substr(at + 20, refused.out.find('\n', at) - at - 20);
  EXPECT_NE(refused.out.find("error sftpeHostKeyUnknown La clé du serveur (" + fingerprint + ")"), std::string::npos)
      << refused.out;
  EXPECT_NE(refused.err.find("--trust-host-key " + fingerprint), std::string::npos) << refused.err;

  ASSERT_TRUE(local.WriteFile("up.txt", "envoyé"));
  const CliRun run = RunCli({"--quiet", "--trust-host-key", fingerprint, url + "/~/site", "ls", "mkdir", "neuf", "put",
                             local.PathOf("up.txt"), "neuf/up.txt", "rename", "neuf/up.txt", "neuf/moved.txt", "get",
                             "neuf/moved.txt", local.PathOf("down.txt"), "rm", "neuf/moved.txt", "rmdir", "neuf", "cd",
                             "..", "get", "-r", "site", local.PathOf("site")},
                            "", kLimit, env);
  EXPECT_EQ(run.exitStatus, 0) << run.out << run.err << server.Log();
  const std::vector<std::string> lines = Lines(run.out);
  const std::vector<std::string> expected = {
      "done OnLoggedIn 1",     "type sftp",           "cwd " + root.PathOf("site"), "dir empty",
      "file a b.txt",          "done OnDirectoryCreated 1", "done OnFileStored 1", "done OnFileRenamed 1",
      "done OnFileReceived 1", "done OnFileDeleted 1", "done OnDirectoryDeleted 1",  "done OnDirectoryChanged 1"};
  for (const std::string& line : expected) {
    EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << line << "\n" << run.out;
  }
  EXPECT_EQ(local.ReadFile("down.txt"), "envoyé");
  EXPECT_EQ(talvo::test::TreeContents(local.PathOf("site")), talvo::test::TreeContents(root.PathOf("site")));
  EXPECT_NE(home.ReadFile(".ssh/known_hosts").find("ssh-ed25519"), std::string::npos) << "the key is known now";

  ASSERT_TRUE(root.MakeSymlink("site/empty/loop", ".."));
  const CliRun stopped = RunCli({"--quiet", url, "abort-at", "100000", "get", "big.bin", local.PathOf("big.bin"), "get",
                                 "-r", "site", local.PathOf("again")},
                                "", kLimit, env);
  EXPECT_EQ(stopped.exitStatus, 1) << stopped.out << stopped.err;
  EXPECT_NE(stopped.out.find("stopped Transfert arrêté : la partie reçue ("), std::string::npos) << stopped.out;
  EXPECT_TRUE(local.Exists("big.bin.part"));
  // The folder that leads back is named and skipped; the rest is copied.
  EXPECT_NE(stopped.err.find("not copied, a folder that leads back to one that holds it: "), std::string::npos)
      << stopped.err;
  EXPECT_TRUE(local.Exists("again/a b.txt"));
  EXPECT_FALSE(local.Exists("again/empty/loop"));
  // A refusal is told as the server's, not as a name that could not be sent.
  const CliRun missing = RunCli({"--quiet", url, "cd", "missing"}, "", kLimit, env);
  EXPECT_EQ(missing.exitStatus, 1);
  EXPECT_EQ(missing.err, "talvoftp-cli: refused by the server\n");
}

// The progress line goes to standard error when it is a terminal, unless --quiet.
TEST_F(CliTest, ProgressLineOnlyOnATerminal) {
  talvo::test::PyFtpdServer server;
  ASSERT_TRUE(server.Start()) << server.Error();
  ASSERT_TRUE(server.Root().WritePatternFile("f.bin", 1 << 20));
  talvo::test::TempTree local("cli-progress");
  const auto run = [&](bool quiet, bool terminal) {
    std::vector<std::string> args = {"--port", std::to_string(server.Port()), "--user", server.User(),
                                     "--password", server.Password()};
    if (quiet) args.push_back("--quiet");
    args.insert(args.end(), {server.Host(), "get", "f.bin", local.PathOf("f.bin")});
    return RunCli(args, "", kLimit, {}, terminal).err;
  };
  const std::string shown = run(false, true);
  EXPECT_NE(shown.find("\r"), std::string::npos) << shown;
  // The whole transfer's end stays shown, with its rate.
  EXPECT_NE(shown.find("100 %, 1048576/1048576 octets, "), std::string::npos) << shown;
  EXPECT_NE(shown.find("o/s, durée "), std::string::npos) << shown;
  EXPECT_EQ(run(true, true).find("octets"), std::string::npos);
  EXPECT_EQ(run(false, false).find("octets"), std::string::npos);
}

// Ctrl-C in the middle of a download (the server sends slowly): the transfer stops the way
// abort-at stops it, keeping what it keeps, the progress line is erased, and the tool exits
// as a shell reports an interrupted program.
TEST_F(CliTest, CtrlCStopsTheTransferErasesTheLineAndExitsWith130) {
  talvo::test::PyFtpdServer server;
  server.Throttle(1 << 20);
  ASSERT_TRUE(server.Start()) << server.Error();
  ASSERT_TRUE(server.Root().WritePatternFile("big.bin", 8 << 20));
  talvo::test::TempTree local("cli-interrupt");
  // Ctrl-C once the progress line shows.
  const CliRun run = RunCli({"--port", std::to_string(server.Port()), "--user", server.User(), "--password",
                             server.Password(), "--tls", "off", server.Host(), "get", "big.bin",
                             local.PathOf("big.bin")},
                            "", kLimit, {}, true, TerminalInput{" %, ", true});
  EXPECT_EQ(run.exitStatus, 130) << run.err;
  const std::string erased = "\r\033[K";
  ASSERT_GE(run.err.size(), erased.size());
  EXPECT_EQ(run.err.substr(run.err.size() - erased.size()), erased) << run.err;
  const std::vector<std::string> lines = Lines(run.out);
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("stopped ", 0) == 0; }),
            1);
  EXPECT_EQ(lines.back(), "quit");
}

// The login from a link, from ~/.netrc and from --password-file, against a real server; a
// link that cannot be read, a ~/.netrc that others may read and one that cannot be read
// each stop the tool with one message before anything is sent. With no password from
// anywhere, the server's request for one is asked on the terminal without echo; the
// terminal echoes again afterwards, after Ctrl-C too.
TEST_F(CliTest, LinksNetrcPasswordFileAndTerminalAgainstARealServer) {
  talvo::test::PyFtpdServer server;
  ASSERT_TRUE(server.Start()) << server.Error();
  ASSERT_TRUE(server.Root().WriteFile("sub dir/inner.txt", "x"));
  talvo::test::TempTree home("cli-login");
  const std::string port = std::to_string(server.Port());
  const std::string netrc = "machine 127.0.0.1 login " + server.User() + " password " + server.Password() + "\n";
  ASSERT_TRUE(home.WriteFile("private/.netrc", netrc) && home.WriteFile("shared/.netrc", netrc));
  ASSERT_TRUE(home.WriteFile("password", server.Password() + "\nsecond line\n"));
  ASSERT_TRUE(home.MakeDirectory("folder/.netrc"));
  ASSERT_EQ(chmod(home.PathOf("private/.netrc").c_str(), 0600), 0);
  ASSERT_EQ(chmod(home.PathOf("shared/.netrc").c_str(), 0644), 0);
  const struct {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> env;
    int status;
    std::string said;  // on standard output when it worked, else the whole error output
  } rows[] = {
      {"link", {"ftp://" + server.User() + ":" + server.Password() + "@127.0.0.1:" + port + "/sub%20dir/", "ls"},
       {}, 0, "file inner.txt"},
      {"netrc", {"--tls", "off", "ftp://127.0.0.1:" + port, "ls"}, {"NETRC=" + home.PathOf("private/.netrc")}, 0,
       "password netrc"},
      {"password file", {"--user", server.User(), "--password-file", home.PathOf("password"), "127.0.0.1:" + port, "ls"},
       {}, 0, "done OnLoggedIn 1"},
      {"netrc others read", {"127.0.0.1:" + port, "ls"}, {"NETRC=" + home.PathOf("shared/.netrc")}, 1,
       "talvoftp-cli: Le fichier " + home.PathOf("shared/.netrc") + " contient un mot de passe et d'autres "
       "utilisateurs peuvent le lire ou le modifier : il n'est pas utilisé (chmod 600 " +
       home.PathOf("shared/.netrc") + ").\n"},
      {"netrc unreadable", {"127.0.0.1:" + port, "ls"}, {"NETRC=" + home.PathOf("folder/.netrc")}, 1,
       "talvoftp-cli: Le fichier " + home.PathOf("folder/.netrc") + " ne peut pas être lu (Is a directory) : ni "
       "nom d'utilisateur ni mot de passe n'en ont été pris.\n"},
      {"port out of range", {"ftp://me:secret@127.0.0.1:70000/", "ls"}, {}, 2,
       "talvoftp-cli: Adresse du serveur illisible : le port « 70000 » n'est pas un nombre de 1 à 65535.\n"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    const CliRun run = RunCli(r.args, "", kLimit, r.env);
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitStatus, r.status) << run.out << run.err;
    if (r.status == 0) {
      EXPECT_NE(std::find(Lines(run.out).begin(), Lines(run.out).end(), r.said), Lines(run.out).end()) << run.out;
      EXPECT_EQ(run.out.find(server.Password()), std::string::npos) << run.out;
    } else {
      EXPECT_EQ(run.err, r.said);
      EXPECT_EQ(run.out, "");  // nothing was attempted
    }
  }

  const std::vector<std::string> args = {"--user", server.User(), "127.0.0.1:" + std::to_string(server.Port()), "ls"};
  const std::string prompt = "Mot de passe de " + server.User() + " sur 127.0.0.1 : ";
  const CliRun run = RunCli(args, server.Password() + "\n", kLimit, {}, false, TerminalInput{prompt, false});
  ASSERT_TRUE(run.finished) << run.out << run.err << "[" << run.terminal << "]";
  EXPECT_EQ(run.exitStatus, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("done OnLoggedIn 1"), std::string::npos) << run.out;
  EXPECT_EQ(run.terminal.find(server.Password()), std::string::npos) << run.terminal;
  EXPECT_TRUE(run.echoAfter);

  const CliRun interrupted = RunCli(args, "", kLimit, {}, false, TerminalInput{prompt, true});
  EXPECT_EQ(interrupted.signal, SIGINT) << interrupted.out << interrupted.err;
  EXPECT_TRUE(interrupted.echoAfter);
}

}  // namespace
