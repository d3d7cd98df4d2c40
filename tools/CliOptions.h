// The console tool's command line: the options, the host and the commands, read into one
// value by a function the tests call directly; the usage text that goes with them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ftp/FtpTypes.h"
#include "platform/Winsock.h"
#include "session/ServerText.h"

struct TCliCommand {
  std::string verb;
  std::vector<std::string> args;
  bool recursive = false;  // get -r, put -r: a folder
};

struct TCliOptions {
  std::string host;
  std::uint16_t port = 21;
  TServerProtocol protocol = TServerProtocol::Ftp;
  std::string user, password, account;
  // A password came from somewhere (an empty one too): nothing else is asked for it.
  bool passwordGiven = false;
  bool ascii = false;
  bool quiet = false;
  TDataConnectionMode dataMode = dcmAutomatic;
  TTlsMode tlsMode = tlsmAuto;
  int family = platform::AF_UNSPEC_VALUE;
  std::string trustFingerprint;  // normalised
  // An SFTP server's key to trust when it is not known ("SHA256:...").
  std::string trustHostKey;
  int timeoutConnect = 30;
  int timeoutArp = 20;
  std::vector<TCliCommand> commands;
};

// What the command line asks for: a session, an answer printed on standard output (--help,
// --version), the lines of a listing read in a dialect (--parse), or nothing, for a usage
// error (with the usage text), or an input that cannot be taken (its message alone).
struct TCommandLine {
  enum class Kind { Session, Answer, ParseListing, UsageError, InputError };
  Kind kind = Kind::UsageError;
  TCliOptions options;  // Session
  std::string text;     // Answer: the text; ParseListing: the dialect; the errors: the problem
};

// The arguments after the program's name. HOST may be a link
// ("ftp://me:secret@host:2121/dir"): what it gives is taken where the options do not give
// it, and its folder is entered first. The password comes from --password or
// --password-file, else from the link, else from the environment variable
// TALVOFTP_PASSWORD when it is set.
TCommandLine ParseCommandLine(const std::vector<std::string>& args);

std::string UsageText();

// The name --parse takes for the lines of an MLSD listing; the others are the dialects.
constexpr const char* kMlsdDialect = "MLSD";
