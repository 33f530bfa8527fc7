#pragma once
// The update service of the tests: a test certificate authority, a server certificate
// and code-signing certificates made with openssl in a temporary folder, and
// update_server.py serving that folder over HTTPS on 127.0.0.1. Started on first use,
// stopped when the test program ends (the server also ends when its standard input
// closes, so it never outlives a crashed test).
#include <functional>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <vector>

#include "TestUtil.h"
#include "Update/AutoUpdater.h"

// Who signs an installer in a test.
enum class TSigner {
  Publisher,          // the expected publisher's code-signing certificate
  OtherOrganisation,  // a code-signing certificate of another organisation
  TlsServerOnly,      // the server's certificate: right organisation, serverAuth only
  Untrusted,          // self-signed, right organisation and usage, no trusted root
};

class TUpdateTestServer {
 public:
  static TUpdateTestServer& Get();
  ~TUpdateTestServer();
  TUpdateTestServer(const TUpdateTestServer&) = delete;
  TUpdateTestServer& operator=(const TUpdateTestServer&) = delete;

  static constexpr const char* kPublisher = "Calvendrix Test Publisher";

  // "https://127.0.0.1:<port>" + APath.
  std::string Url(const std::string& APath) const;
  // "http://127.0.0.1:<plain port>" + APath: a listener that only records connections.
  std::string PlainUrl(const std::string& APath) const;
  // Settings for the service whose answer PutVersion(AScenario) serves: the test CA as
  // trust anchor, the test publisher, no proxy for loopback.
  TUpdateSettings Settings(const std::string& AScenario = "") const;

  // Serves AData at APath with status AStatus; the file below the served folder.
  std::string Put(const std::string& APath, const std::string& AData, int AStatus = 200) const;
  void PutVersion(const std::string& AScenario, const std::string& AJson, int AStatus = 200) const;
  // Writes AFile + ".p7s", a detached DER signature over AFile made by ASigner.
  void Sign(const std::string& AFile, TSigner ASigner) const;

  // The requests seen so far, one line each: "GET <path?query> <user agent>" or
  // "PLAIN connection".
  std::vector<std::string> Requests() const;
  void ClearRequests() const;
  const std::string& CAFile() const { return FCAFile; }

 private:
  TUpdateTestServer();
  void MakeCertificates();
  void StartServer();

  TTempDir FDir;
  std::string FRoot;
  std::string FCAFile;
  pid_t FPid = -1;
  int FStdin = -1;
  int FStdout = -1;
  int FPort = 0;
  int FPlainPort = 0;
};

// Runs a program (no shell) and returns its exit status, -1 when it did not run.
int RunProgram(const std::vector<std::string>& AArgs);
// A shell script that writes AMarker when it runs.
std::string MarkerInstaller(const std::string& AMarker);
// Waits up to ten seconds for APath to exist.
bool WaitForFile(const std::string& APath);

// Calls posted by the workers, run when the test pumps them (a stand-in for the UI
// thread's queue).
class TCallQueue {
 public:
  TPostToUI Poster();
  size_t Pending() const;
  // Runs the calls posted so far, in order; returns how many ran.
  size_t Pump();

 private:
  mutable std::mutex FLock;
  std::vector<std::function<void()>> FCalls;
};

// The one service of the test program.
inline TUpdateTestServer& Server() { return TUpdateTestServer::Get(); }
