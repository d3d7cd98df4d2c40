// The recent servers: most recent first, once each, at most twenty, no password, written
// for the owner only; a file that cannot be read is left as it is.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "session/RecentServers.h"
#include "tests/support/TempTree.h"

namespace {

TServerTarget Server(const std::string& text) {
  TServerTarget target;
  std::string problem;
  EXPECT_TRUE(ParseServerText(text, target, problem)) << problem;
  return target;
}

TEST(RecentServersTest, MostRecentFirstOnceEachAtMostTwenty) {
  talvo::test::TempTree config("recent");
  const TRecentServers recent(config.PathOf("talvo-ftp/recent-servers"));
  ASSERT_TRUE(recent.Add(Server("ftp://me:secret@Host.example:21/pub/a.txt")));
  ASSERT_TRUE(recent.Add(Server("ftps://you@[::1]:990")));
  // The same server typed another way moves up rather than coming twice.
  ASSERT_TRUE(recent.Add(Server("ftp://me@host.EXAMPLE")));
  std::vector<std::string> links;
  ASSERT_TRUE(recent.Read(links));
  EXPECT_EQ(links, (std::vector<std::string>{"ftp://me@host.EXAMPLE", "ftps://you@[::1]:990"}));
  EXPECT_EQ(config.ReadFile("talvo-ftp/recent-servers").find("secret"), std::string::npos);
  struct stat status {};
  ASSERT_EQ(::stat(recent.Path().c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u);

  for (int i = 0; i < 25; ++i) ASSERT_TRUE(recent.Add(Server("ftp://u@h" + std::to_string(i))));
  ASSERT_TRUE(recent.Read(links));
  ASSERT_EQ(links.size(), TRecentServers::kMaxServers);
  EXPECT_EQ(links.front(), "ftp://u@h24");
  EXPECT_EQ(links.back(), "ftp://u@h5");
}

TEST(RecentServersTest, AFileThatCannotBeReadIsReportedAndKept) {
  talvo::test::TempTree config("recent");
  ASSERT_TRUE(config.MakeDirectory("recent-servers"));  // a folder where the file should be
  const TRecentServers recent(config.PathOf("recent-servers"));
  std::vector<std::string> links;
  EXPECT_FALSE(recent.Read(links));
  EXPECT_FALSE(recent.Add(Server("ftp://me@host")));
  struct stat status {};
  ASSERT_EQ(::stat(recent.Path().c_str(), &status), 0);
  EXPECT_TRUE(S_ISDIR(status.st_mode));
  // A FIFO in its place is not waited on.
  ASSERT_EQ(::mkfifo(config.PathOf("fifo").c_str(), 0600), 0);
  EXPECT_FALSE(TRecentServers(config.PathOf("fifo")).Read(links));
}

}  // namespace
