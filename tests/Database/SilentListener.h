#pragma once
// A server that never answers, for tests of what waits on one.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "Core/GenericTypes.h"

// A listening socket on loopback that never accepts: the kernel completes each
// connection, and nothing is ever sent.
class TSilentListener {
 public:
  TSilentListener() {
    FSocket = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (FSocket < 0 || ::bind(FSocket, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(FSocket, 16) != 0 || ::getsockname(FSocket, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
      return;
    FPort = ntohs(addr.sin_port);
  }
  ~TSilentListener() { Release(); }
  // Closes the socket: waiting clients are refused at once.
  void Release() {
    if (FSocket >= 0) ::close(FSocket);
    FSocket = -1;
  }
  int Port() const { return FPort; }

 private:
  int FSocket = -1;
  int FPort = 0;
};

// A PostgreSQL data source on a silent listener's port.
inline TDataSourceInfo SilentPostgresSource(int APort) {
  TDataSourceInfo info;
  info.Name = "silent";
  info.DBType = "postgresql";
  info.Host = "127.0.0.1";
  info.Port = APort;
  info.User = "u";
  info.Password = "pw";
  info.Database = "d";
  return info;
}
