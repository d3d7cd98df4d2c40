// The server as typed: names, host:port, IPv6 with and without brackets, links with their
// escapes, and one message for each kind of text that cannot be read.
#include <gtest/gtest.h>

#include "session/ServerText.h"

namespace {

struct Row {
  std::string typed;
  TServerProtocol protocol;
  std::string host;
  std::uint16_t port;
  std::optional<std::string> user, password;
  std::string path;
};

TEST(ServerTextTest, ReadsNamesPortsAddressesAndLinks) {
  using P = TServerProtocol;
  const Row rows[] = {
      {"ftp.example.org", P::Ftp, "ftp.example.org", 0, {}, {}, ""},
      {"  163.com\t", P::Ftp, "163.com", 0, {}, {}, ""},
      {"127.0.0.1:2900", P::Ftp, "127.0.0.1", 2900, {}, {}, ""},
      {"host:", P::Ftp, "host", 0, {}, {}, ""},
      {"::1", P::Ftp, "::1", 0, {}, {}, ""},
      {"fe80::1%eth0", P::Ftp, "fe80::1%eth0", 0, {}, {}, ""},
      {"[2001:db8::7]", P::Ftp, "2001:db8::7", 0, {}, {}, ""},
      {"[::1]:2121", P::Ftp, "::1", 2121, {}, {}, ""},
      {"ftp://host", P::Ftp, "host", 0, {}, {}, ""},
      {"FTP://me@host/", P::Ftp, "host", 0, "me", {}, "/"},
      {"ftp://me:s%3Acr%40t@host:2121/pub/a%20b.txt", P::Ftp, "host", 2121, "me", "s:cr@t", "/pub/a b.txt"},
      {"ftp://a@b@host", P::Ftp, "host", 0, "a@b", {}, ""},
      {"ftp://:@host", P::Ftp, "host", 0, "", "", ""},
      {"ftp://%C3%A9l%FF@[::1]:21/%2Fetc", P::Ftp, "::1", 21, "\xC3\xA9l\xFF", {}, "//etc"},
      {"ftp://[fe80::1%25eth0]/", P::Ftp, "fe80::1%eth0", 0, {}, {}, "/"},
      {"ftps://me@host", P::Ftps, "host", 0, "me", {}, ""},
      {"sftp://me@host:2222/home/me", P::Sftp, "host", 2222, "me", {}, "/home/me"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.typed);
    TServerTarget t;
    std::string problem;
    ASSERT_TRUE(ParseServerText(r.typed, t, problem)) << problem;
    EXPECT_EQ(t.Protocol, r.protocol);
    EXPECT_EQ(t.Host, r.host);
    EXPECT_EQ(t.Port, r.port);
    EXPECT_EQ(t.User, r.user);
    EXPECT_EQ(t.Password, r.password);
    EXPECT_EQ(t.Path, r.path);
    EXPECT_EQ(problem, "");
  }
}

TEST(ServerTextTest, OneMessageNamesWhatCannotBeRead) {
  const std::pair<std::string, std::string> rows[] = {
      {"127.0.0.1:70000", "le port « 70000 » n'est pas un nombre de 1 à 65535."},
      {"host:0", "le port « 0 »"},
      {"host:21x", "le port « 21x »"},
      {"ftp://host:99999999999999999999/", "le port « 99999999999999999999 »"},
      {"http://host/", "le protocole « http » n'est pas pris en charge (ftp, ftps ou sftp)."},
      {"ftp://me@/", "le nom du serveur est vide."},
      {"", "le nom du serveur est vide."},
      {":21", "le nom du serveur est vide."},
      {"ftp://h/a%zzb", "la séquence d'échappement « %zz » dans le chemin"},
      {"ftp://h/a%4", "« %4 »"},
      {"ftp://me%0D%0ADELE x@h/", "le nom d'utilisateur contient un retour à la ligne"},
      {"ftp://h/%00", "le chemin contient un retour à la ligne ou un caractère nul"},
      {"ftp://h%0a/", "le nom du serveur contient un retour à la ligne"},
      {"ftp://::1/", "dans un lien, une adresse IPv6 s'écrit entre crochets"},
      {"[::1", "le crochet « [ » de l'adresse n'est pas fermé."},
      {"[::1]x", "après l'adresse entre crochets"},
  };
  for (const auto& [typed, expected] : rows) {
    SCOPED_TRACE(typed);
    TServerTarget t;
    std::string problem;
    EXPECT_FALSE(ParseServerText(typed, t, problem));
    EXPECT_EQ(problem.rfind("Adresse du serveur illisible : ", 0), 0u) << problem;
    EXPECT_NE(problem.find(expected), std::string::npos) << problem;
  }
  // A bad escape in the password is named without any of the password.
  TServerTarget t;
  std::string problem;
  EXPECT_FALSE(ParseServerText("ftp://me:sec%zzret@h/", t, problem));
  EXPECT_NE(problem.find("dans le mot de passe"), std::string::npos) << problem;
  EXPECT_EQ(problem.find("%zz"), std::string::npos) << problem;
}

// What the recent servers keep: the link without password, path or default port, its
// odd bytes escaped so that it reads back as the same server.
TEST(ServerTextTest, LinksWrittenReadBackAsTheSameServer) {
  TServerTarget t, again;
  std::string problem;
  ASSERT_TRUE(ParseServerText("ftps://a%20b%3A%40%0C:secret@[fe80::1%25eth0]:990/pub/", t, problem)) << problem;
  const std::string link = ServerLink(t, t.Port);
  EXPECT_EQ(link, "ftps://a%20b%3A%40%0C@[fe80::1%25eth0]:990");
  ASSERT_TRUE(ParseServerText(link, again, problem)) << problem;
  EXPECT_EQ(again.User, t.User);
  EXPECT_EQ(again.Host, t.Host);
  EXPECT_EQ(LoginRelativePath(t), "pub/");
}

// The folder entered once logged in: an FTP link's from the login folder, an SFTP link's
// absolute unless it begins with "/~".
TEST(ServerTextTest, StartFolderOfEachProtocol) {
  const std::pair<std::string, std::string> rows[] = {
      {"ftp://h/pub/", "pub/"},        {"ftp://h/%2Fetc", "/etc"},     {"ftp://h", ""},
      {"sftp://h/~/www/a%20b", "www/a b"}, {"sftp://h/~", ""},            {"sftp://h/~/", ""},
      {"sftp://h/srv/~/x", "/srv/~/x"}, {"sftp://h/", "/"},            {"sftp://h", ""},
  };
  for (const auto& [typed, folder] : rows) {
    SCOPED_TRACE(typed);
    TServerTarget t;
    std::string problem;
    ASSERT_TRUE(ParseServerText(typed, t, problem)) << problem;
    EXPECT_EQ(StartFolder(t), folder);
  }
}

}  // namespace
