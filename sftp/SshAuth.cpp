#include "sftp/SshAuth.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "sftp/SshText.h"

namespace {

// The keyboard-interactive callback gets the session's pointer, not ours: the login that
// is answering prompts is noted here for the length of that one call (one thread, one loop).
thread_local const std::string* gAnswer = nullptr;

bool Readable(const std::string& path) { return ::access(path.c_str(), R_OK) == 0; }

}  // namespace

TSshAuth::TSshAuth(LIBSSH2_SESSION* session, std::string user, std::string agentSocket,
                   std::vector<std::string> keyFiles, std::string& password, TAsk ask)
    : session_(session),
      user_(std::move(user)),
      agentSocket_(std::move(agentSocket)),
      keyFiles_(std::move(keyFiles)),
      password_(password),
      ask_(std::move(ask)) {}

bool TSshAuth::Offered(const char* method) const {
  return ("," + offered_ + ",").find(std::string(",") + method + ",") != std::string::npos;
}

void TSshAuth::Note(const std::string& way) {
  for (const std::string& tried : tried_) {
    if (tried == way) return;
  }
  tried_.push_back(way);
}

std::string TSshAuth::Tried() const {
  std::string text;
  for (const std::string& way : tried_) text += way + "\n";
  return text + "offered:" + offered_;
}

TSshStatus TSshAuth::Accept(const std::string& way) {
  accepted_ = way;
  agent_.reset();
  return TSshStatus::Done;
}

TSshStatus TSshAuth::Step() {
  for (;;) {
    TSshStatus status = TSshStatus::Failed;
    switch (stage_) {
      case Stage::List:
        status = List();
        break;
      case Stage::Agent:
        status = Agent();
        break;
      case Stage::Keys:
        status = Keys();
        break;
      case Stage::Password:
        status = Password();
        break;
      case Stage::Interactive:
        status = Interactive();
        break;
      case Stage::Refused:
        return TSshStatus::Failed;
    }
    // Progress: this way is over, on to the next one.
    if (status != TSshStatus::Progress || abandoned_) return abandoned_ ? TSshStatus::Failed : status;
  }
}

// The "none" request: the server answers with the methods it takes (or lets the user in).
TSshStatus TSshAuth::List() {
  const char* methods = libssh2_userauth_list(session_, user_.c_str(), static_cast<unsigned>(user_.size()));
  if (methods == nullptr) {
    if (libssh2_userauth_authenticated(session_)) return Accept("none");
    if (libssh2_session_last_errno(session_) == LIBSSH2_ERROR_EAGAIN) return TSshStatus::Again;
    stage_ = Stage::Refused;
    return TSshStatus::Failed;
  }
  offered_ = methods;
  stage_ = Stage::Agent;
  return TSshStatus::Progress;
}

TSshStatus TSshAuth::Agent() {
  if (!agent_) {
    if (agentSocket_.empty() || !Offered("publickey")) {
      stage_ = Stage::Keys;
      return TSshStatus::Progress;
    }
    agent_ = std::make_unique<TSshAgent>(agentSocket_);
    if (!agent_->ListIdentities(identities_) || identities_.empty()) {
      stage_ = Stage::Keys;
      return TSshStatus::Progress;
    }
    Note("agent");
  }
  while (identity_ < identities_.size()) {
    const std::string& blob = identities_[identity_].Blob;
    const int rc =
        libssh2_userauth_publickey(session_, user_.c_str(), reinterpret_cast<const unsigned char*>(blob.data()),
                                   blob.size(), &TSshAuth::SignWithAgent, &self_);
    if (rc == LIBSSH2_ERROR_EAGAIN) return TSshStatus::Again;
    if (rc == 0) return Accept("agent");
    ++identity_;
  }
  agent_.reset();
  stage_ = Stage::Keys;
  return TSshStatus::Progress;
}

// libssh2 asks for the signature that proves the key; the agent makes it.
int TSshAuth::SignWithAgent(LIBSSH2_SESSION*, unsigned char** sig, size_t* length, const unsigned char* data,
                            size_t dataLength, void** abstract) {
  auto* self = static_cast<TSshAuth*>(*abstract);
  std::string signature;
  if (!self->agent_ || !self->agent_->Sign(self->identities_[self->identity_].Blob,
                                           std::string(reinterpret_cast<const char*>(data), dataLength), signature)) {
    return -1;
  }
  // libssh2 frees it with free().
  *sig = static_cast<unsigned char*>(std::malloc(signature.size()));
  if (*sig == nullptr) return -1;
  std::memcpy(*sig, signature.data(), signature.size());
  *length = signature.size();
  return 0;
}

TSshStatus TSshAuth::Keys() {
  while (key_ < keyFiles_.size()) {
    const std::string& path = keyFiles_[key_];
    if (!Offered("publickey") || !Readable(path)) {
      ++key_;
      continue;
    }
    if (!keyPending_) {
      passphrase_.clear();
      if (KeyFileEncrypted(path)) {
        if (!ask_(true, path, passphrase_)) {
          abandoned_ = true;
          return TSshStatus::Failed;
        }
        if (passphrase_.empty()) {  // not given: the key is left out
          ++key_;
          continue;
        }
      }
      Note(path);
    }
    const std::string publicKey = path + ".pub";
    const int rc = libssh2_userauth_publickey_fromfile_ex(session_, user_.c_str(), static_cast<unsigned>(user_.size()),
                                                          Readable(publicKey) ? publicKey.c_str() : nullptr,
                                                          path.c_str(), passphrase_.c_str());
    keyPending_ = rc == LIBSSH2_ERROR_EAGAIN;
    if (keyPending_) return TSshStatus::Again;
    if (rc == 0) return Accept(path);
    ++key_;
  }
  stage_ = Stage::Password;
  return TSshStatus::Progress;
}

TSshStatus TSshAuth::Password() {
  if (!Offered("password")) {
    stage_ = Stage::Interactive;
    return TSshStatus::Progress;
  }
  if (password_.empty() && !ask_(false, "", password_)) {
    abandoned_ = true;
    return TSshStatus::Failed;
  }
  if (!password_.empty()) {
    Note("password");
    const int rc = libssh2_userauth_password_ex(session_, user_.c_str(), static_cast<unsigned>(user_.size()),
                                                password_.c_str(), static_cast<unsigned>(password_.size()), nullptr);
    if (rc == LIBSSH2_ERROR_EAGAIN) return TSshStatus::Again;
    if (rc == 0) return Accept("password");
    passwordRefused_ = true;
  }
  stage_ = Stage::Interactive;
  return TSshStatus::Progress;
}

// Keyboard-interactive answers the server's hidden prompts with the password: where the
// password method refused it already, the same password would be refused again.
TSshStatus TSshAuth::Interactive() {
  if (!Offered("keyboard-interactive") || passwordRefused_) {
    stage_ = Stage::Refused;
    return TSshStatus::Failed;
  }
  if (password_.empty() && !ask_(false, "", password_)) {
    abandoned_ = true;
    return TSshStatus::Failed;
  }
  if (password_.empty()) {
    stage_ = Stage::Refused;
    return TSshStatus::Failed;
  }
  Note("keyboard-interactive");
  gAnswer = &password_;
  const int rc = libssh2_userauth_keyboard_interactive_ex(session_, user_.c_str(), static_cast<unsigned>(user_.size()),
                                                          &TSshAuth::Respond);
  gAnswer = nullptr;
  if (rc == LIBSSH2_ERROR_EAGAIN) return TSshStatus::Again;
  if (rc == 0) return Accept("keyboard-interactive");
  stage_ = Stage::Refused;
  return TSshStatus::Failed;
}

void TSshAuth::Respond(const char*, int, const char*, int, int count, const LIBSSH2_USERAUTH_KBDINT_PROMPT* prompts,
                       LIBSSH2_USERAUTH_KBDINT_RESPONSE* responses, void**) {
  for (int i = 0; i < count; ++i) {
    // A prompt shown with echo asks for something else than a secret: it gets nothing.
    const std::string answer = (gAnswer != nullptr && prompts[i].echo == 0) ? *gAnswer : std::string();
    // libssh2 frees the answers with free().
    responses[i].text = static_cast<char*>(std::malloc(answer.size() + 1));
    if (responses[i].text == nullptr) {
      responses[i].length = 0;
      continue;
    }
    std::memcpy(responses[i].text, answer.c_str(), answer.size() + 1);
    responses[i].length = static_cast<unsigned>(answer.size());
  }
}

bool TSshAuth::KeyFileEncrypted(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  const std::string key = text.str();
  if (key.find("ENCRYPTED") != std::string::npos) return true;  // PEM, traditional or PKCS#8
  const std::string begin = "-----BEGIN OPENSSH PRIVATE KEY-----";
  const std::size_t start = key.find(begin);
  if (start == std::string::npos) return false;
  const std::size_t end = key.find("-----END", start + begin.size());
  std::string base64;
  for (std::size_t i = start + begin.size(); i < end && i < key.size(); ++i) {
    if (key[i] != '\n' && key[i] != '\r') base64 += key[i];
  }
  // "openssh-key-v1\0", then the cipher's name as an SSH string.
  const std::string blob = Base64Decode(base64);
  const std::size_t at = std::strlen("openssh-key-v1") + 1;
  if (blob.size() < at + 4) return false;
  const std::uint32_t length = (static_cast<std::uint8_t>(blob[at]) << 24) |
                               (static_cast<std::uint8_t>(blob[at + 1]) << 16) |
                               (static_cast<std::uint8_t>(blob[at + 2]) << 8) | static_cast<std::uint8_t>(blob[at + 3]);
  return blob.compare(at + 4, length, "none") != 0;
}
