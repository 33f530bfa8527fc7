/*
 * Builds and runs the tests' update service: the constructor makes a throwaway CA and leaf
 * certificates with openssl, then spawns update_server.py with pipes on its standard input and
 * output and reads its two listening ports from the first line it prints. Tests then place files
 * under the served folder with Put, PutVersion and Sign, build client settings from Url, and read
 * the request log back. The free helpers run child programs without a shell and poll for marker
 * files. TCallQueue holds posted calls under a mutex until a test runs them with Pump.
 */
#include "UpdateTestServer.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "Base/FileUtils.h"
#include "Base/StrUtils.h"

extern char** environ;

namespace {

// Copies the arguments so argv can point at writable buffers that live until posix_spawnp returns;
// -1 means the spawn itself failed, for example no such program on PATH.
pid_t Spawn(const std::vector<std::string>& AArgs, posix_spawn_file_actions_t* AActions) {
  std::vector<std::string> args = AArgs;
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], AActions, nullptr, argv.data(), environ) != 0) return -1;
  return pid;
}

// Retries waitpid when a signal interrupts it; a child ended by a signal also yields -1, the same
// value as a failed spawn.
int Wait(pid_t APid) {
  int status = 0;
  while (::waitpid(APid, &status, 0) < 0)
    if (errno != EINTR) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

// The child's stdout and stderr go to /dev/null so openssl output does not clutter the test log;
// stdin is inherited.
int RunProgram(const std::vector<std::string>& AArgs) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const pid_t pid = Spawn(AArgs, &actions);
  // posix_spawnp has already applied the actions, so they can be destroyed before the wait.
  posix_spawn_file_actions_destroy(&actions);
  return pid < 0 ? -1 : Wait(pid);
}

// The script ignores its arguments; its one effect is writing "started" to AMarker, which lets a
// test see that the installer ran.
std::string MarkerInstaller(const std::string& AMarker) {
  return "#!/bin/sh\nprintf started > '" + AMarker + "'\n";
}

// Checks every 10 ms on the steady clock until kWaitBound has passed, so wall-clock changes do not
// shorten or stretch the wait; false means the file never appeared.
bool WaitForFile(const std::string& APath) {
  const auto until = std::chrono::steady_clock::now() + kWaitBound;
  while (std::chrono::steady_clock::now() < until) {
    if (FileUtils::FileExists(APath)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// A function-local static is built on the first call, with thread-safe initialisation, and
// destroyed at program exit, which runs the destructor that stops the server; if the constructor
// throws, the next call tries again.
TUpdateTestServer& TUpdateTestServer::Get() {
  static std::unique_ptr<TUpdateTestServer> server(new TUpdateTestServer());
  return *server;
}

// MakeCertificates must run first: StartServer hands the script server.pem and server.key, which
// it writes into FDir.
TUpdateTestServer::TUpdateTestServer() {
  FRoot = FDir.Path() + "www";
  std::filesystem::create_directories(FRoot);
  MakeCertificates();
  StartServer();
}

TUpdateTestServer::~TUpdateTestServer() {
  // Closing stdin first lets the script exit by itself before any kill is needed.
  if (FStdin >= 0) ::close(FStdin);  // the server ends at EOF
  if (FPid > 0) {
    bool ended = false;
    // Gives the child about two seconds (200 polls of 10 ms) to exit; after SIGKILL the blocking
    // waitpid reaps it so no zombie is left.
    for (int i = 0; i < 200 && !ended; ++i) {
      ended = ::waitpid(FPid, nullptr, WNOHANG) == FPid;
      if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!ended) {
      ::kill(FPid, SIGKILL);
      ::waitpid(FPid, nullptr, 0);
    }
  }
  // The read end of stdout is closed only after the child is gone, so the server never writes into
  // a closed pipe while it winds down.
  if (FStdout >= 0) ::close(FStdout);
}

// Writes into FDir a self-signed CA, three leaves issued by it and one self-signed certificate;
// any openssl call that does not exit 0 throws out of the constructor.
void TUpdateTestServer::MakeCertificates() {
  const std::string d = FDir.Path();
  auto run = [](const std::vector<std::string>& AArgs) {
    // The message names the openssl subcommand and the last argument, which in every call here is
    // the output file.
    if (RunProgram(AArgs) != 0) throw std::runtime_error("openssl failed: " + AArgs[1] + " " + AArgs.back());
  };
  // EC keys: made in milliseconds, unlike RSA ones.
  const std::vector<std::string> newKey = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};
  // Each req call makes a fresh unencrypted P-256 key (-nodes) and appends the caller's arguments
  // after the key options.
  auto req = [&](std::vector<std::string> AArgs) {
    std::vector<std::string> args = {"openssl", "req"};
    args.insert(args.end(), newKey.begin(), newKey.end());
    args.insert(args.end(), AArgs.begin(), AArgs.end());
    run(args);
  };
  // The CA is valid for three days and has critical CA:TRUE with keyCertSign, which verifiers
  // require before accepting it as an issuer.
  req({"-x509", "-days", "3", "-keyout", d + "ca.key", "-out", d + "ca.pem", "-subj",
       "/O=Calvendrix Test/CN=Calvendrix Test CA", "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
       "keyUsage=critical,keyCertSign,cRLSign"});
  FCAFile = d + "ca.pem";

  struct TLeaf {
    const char* Name;
    const char* Subject;
    const char* Extensions;
  };
  const std::string publisher = std::string("/O=") + kPublisher;
  const TLeaf leaves[] = {
      {"server", "/CN=127.0.0.1",
       "basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature,keyEncipherment\n"
       "extendedKeyUsage=serverAuth\nsubjectAltName=IP:127.0.0.1\n"},
      {"signer", "/CN=Calvendrix Test Code Signing",
       "basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=codeSigning\n"},
      {"other", "", "basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=codeSigning\n"},
  };
  // Serials start at 2 and rise per leaf (server 2, signer 3, other 4), so no two leaves of this
  // CA share a serial.
  int serial = 2;
  for (const TLeaf& leaf : leaves) {
    const std::string name = leaf.Name;
    // "other" ignores its empty Subject entry and gets another organisation, so only the
    // organisation distinguishes it from "signer".
    const std::string subject =
        name == "other" ? "/O=Someone Else/CN=Someone Else Code Signing" : publisher + leaf.Subject;
    // x509 -req reads extensions only from a file, so each leaf gets its own .ext beside its key.
    FDir.Write(name + ".ext", leaf.Extensions);
    req({"-keyout", d + name + ".key", "-out", d + name + ".csr", "-subj", subject});
    run({"openssl", "x509", "-req", "-in", d + name + ".csr", "-CA", d + "ca.pem", "-CAkey", d + "ca.key",
         "-set_serial", std::to_string(serial++), "-days", "3", "-extfile", d + name + ".ext", "-out",
         d + name + ".pem"});
  }
  // Self-signed with the publisher's organisation and codeSigning usage, so only the missing chain
  // to the test CA separates it from "signer".
  req({"-x509", "-days", "3", "-keyout", d + "untrusted.key", "-out", d + "untrusted.pem", "-subj",
       publisher + "/CN=Untrusted Code Signing", "-addext", "basicConstraints=CA:FALSE", "-addext",
       "keyUsage=critical,digitalSignature", "-addext", "extendedKeyUsage=codeSigning"});
}

void TUpdateTestServer::StartServer() {
  int in[2], out[2];
  // O_CLOEXEC keeps the parent's pipe ends out of the child; the dup2 targets 0 and 1 do not
  // inherit the flag. Without it the child would hold the write end of its own stdin and never see
  // EOF.
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  FPid = Spawn({"python3", SourceDir() + "/tests/Update/update_server.py", FRoot, FDir.File("server.pem"),
                FDir.File("server.key")},
               &actions);
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  // The parent keeps only the write end of the child's stdin and the read end of its stdout.
  FStdin = in[1];
  FStdout = out[0];
  if (FPid < 0) throw std::runtime_error("python3 did not start");

  // Reads at most 64 bytes at a time until a newline arrives, allowing up to 20 s per poll; a
  // timeout, EOF or read error stops with what was read, and the check below then throws.
  std::string line;
  pollfd p{FStdout, POLLIN, 0};
  while (line.find('\n') == std::string::npos) {
    if (::poll(&p, 1, 20000) <= 0) break;
    char buf[64];
    const ssize_t n = ::read(FStdout, buf, sizeof buf);
    if (n <= 0) break;
    line.append(buf, size_t(n));
  }
  // Expects "<https port> <plain port>", for example "41235 41236" gives FPort 41235 and
  // FPlainPort 41236; a field that is not a number becomes 0.
  const auto parts = StrUtils::Split(StrUtils::Trim(line), ' ');
  if (parts.size() != 2) throw std::runtime_error("the update test server did not start");
  FPort = int(StrUtils::ParseInt(parts[0]).value_or(0));
  FPlainPort = int(StrUtils::ParseInt(parts[1]).value_or(0));
}

// Uses the IP rather than a name because the server certificate's subjectAltName is IP:127.0.0.1.
std::string TUpdateTestServer::Url(const std::string& APath) const {
  return "https://127.0.0.1:" + std::to_string(FPort) + APath;
}

std::string TUpdateTestServer::PlainUrl(const std::string& APath) const {
  return "http://127.0.0.1:" + std::to_string(FPlainPort) + APath;
}

TUpdateSettings TUpdateTestServer::Settings(const std::string& AScenario) const {
  TUpdateSettings s;
  // An empty scenario gives the bare origin; "x" gives ".../x", the prefix PutVersion("x") writes
  // under.
  s.Host = Url(AScenario.empty() ? "" : "/" + AScenario);
  s.Publisher = kPublisher;
  s.CAFile = FCAFile;
  s.NoProxy = "127.0.0.1";
  return s;
}

// APath needs a leading "/" because it is appended to FRoot directly. A non-200 status goes into a
// sibling ".status" file; status 200 removes one left by an earlier Put of the same path. Returns
// the full file path, which Sign takes.
std::string TUpdateTestServer::Put(const std::string& APath, const std::string& AData, int AStatus) const {
  const std::string file = FRoot + APath;
  std::filesystem::create_directories(std::filesystem::path(file).parent_path());
  FileUtils::WriteFileAtomic(file, AData);
  if (AStatus != 200)
    FileUtils::WriteFileAtomic(file + ".status", std::to_string(AStatus));
  else
    std::filesystem::remove(file + ".status");
  return file;
}

void TUpdateTestServer::PutVersion(const std::string& AScenario, const std::string& AJson, int AStatus) const {
  Put("/" + AScenario + "/api/calvendrix/version", AJson, AStatus);
}

// Maps the enum to the base names MakeCertificates used; any value other than the first three
// falls back to "untrusted".
void TUpdateTestServer::Sign(const std::string& AFile, TSigner ASigner) const {
  const char* name = ASigner == TSigner::Publisher           ? "signer"
                     : ASigner == TSigner::OtherOrganisation ? "other"
                     : ASigner == TSigner::TlsServerOnly     ? "server"
                                                             : "untrusted";
  // Without -nodetach the signature is detached, and -binary signs the bytes as they are; the DER
  // output is written beside the file.
  const int rc = RunProgram({"openssl", "cms", "-sign", "-binary", "-in", AFile, "-signer",
                             FDir.File(std::string(name) + ".pem"), "-inkey", FDir.File(std::string(name) + ".key"),
                             "-outform", "DER", "-out", AFile + ".p7s"});
  if (rc != 0) throw std::runtime_error("openssl cms -sign failed for " + AFile);
}

// A missing log means no requests yet; empty pieces, such as the one after the trailing newline,
// are dropped.
std::vector<std::string> TUpdateTestServer::Requests() const {
  const std::string log = FRoot + "/requests.log";
  if (!FileUtils::FileExists(log)) return {};
  std::vector<std::string> lines;
  for (const std::string& l : StrUtils::Split(FileUtils::ReadFile(log), '\n'))
    if (!l.empty()) lines.push_back(l);
  return lines;
}

// std::filesystem::remove returns false rather than throwing when the log is absent.
void TUpdateTestServer::ClearRequests() const { std::filesystem::remove(FRoot + "/requests.log"); }

// The poster captures this, so the queue must outlive every worker that holds it; calls may be
// appended from any thread.
TPostToUI TCallQueue::Poster() {
  return [this](std::function<void()> ACall) {
    std::lock_guard<std::mutex> lock(FLock);
    FCalls.push_back(std::move(ACall));
  };
}

size_t TCallQueue::Pending() const {
  std::lock_guard<std::mutex> lock(FLock);
  return FCalls.size();
}

// The calls are swapped out under the lock and run outside it, so a call that posts again does not
// deadlock; its new calls wait for the next Pump.
size_t TCallQueue::Pump() {
  std::vector<std::function<void()>> calls;
  {
    std::lock_guard<std::mutex> lock(FLock);
    calls.swap(FCalls);
  }
  for (auto& c : calls) c();
  return calls.size();
}
