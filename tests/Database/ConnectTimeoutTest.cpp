// A server that accepts the connection and never answers: the MySQL and PostgreSQL
// drivers give up after their connect timeout instead of holding the caller for ever.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "Base/Errors.h"
#include "Database/MySQL.h"
#include "Database/PostgreSQL.h"
#include "Database/SilentListener.h"

namespace {

// Connect on a thread of its own; the message of the error it ended with.
struct TBackgroundConnect {
  std::future<std::string> Result;
  std::thread Thread;
  TBackgroundConnect() = default;
  TBackgroundConnect(TBackgroundConnect&&) = default;
  // Joined once it has answered, so that the client libraries' per-thread state is
  // released before the program ends; a driver that never gives up is left behind
  // (detached), so that it cannot hang the test program.
  ~TBackgroundConnect() {
    if (!Thread.joinable()) return;
    if (Result.valid() && Result.wait_for(std::chrono::seconds(0)) != std::future_status::ready) Thread.detach();
    else Thread.join();
  }
};

TBackgroundConnect ConnectInBackground(std::function<void()> AConnect) {
  auto promise = std::make_shared<std::promise<std::string>>();
  TBackgroundConnect c;
  c.Result = promise->get_future();
  c.Thread = std::thread([promise, AConnect] {
    try {
      AConnect();
      promise->set_value("connected");
    } catch (const EDBError& e) {
      promise->set_value(e.what());
    } catch (const std::exception& e) {
      promise->set_value(std::string("other error: ") + e.what());
    }
  });
  return c;
}

}  // namespace

TEST(ConnectTimeout, SilentServerEndsTheConnectWithAnError) {
  TSilentListener listener;
  ASSERT_GT(listener.Port(), 0);
  try {
    LoadPostgresLib();
    LoadMySQLLib();
  } catch (const EDBError& e) {
    GTEST_SKIP() << e.what();
  }
  const int port = listener.Port();
  // A timeout shorter than the drivers' own, which only makes the test quicker.
  const std::chrono::seconds timeout(2);
  TBackgroundConnect pg = ConnectInBackground([port, timeout] {
    TPostgreSQLConnection c("127.0.0.1", port, "u", "secret-pw", "d");
    c.SetConnectTimeout(timeout);
    c.Connect();
  });
  TBackgroundConnect my = ConnectInBackground([port, timeout] {
    TMySQLConnection c("127.0.0.1", port, "u", "secret-pw", "d");
    c.SetConnectTimeout(timeout);
    c.Connect();
  });
  // Both run at once and give up after their timeout; the bound only keeps a driver
  // that never does from hanging the run.
  for (auto* c : {&pg, &my}) {
    ASSERT_EQ(c->Result.wait_for(std::chrono::seconds(120)), std::future_status::ready) << "connect never gave up";
    const std::string msg = c->Result.get();
    EXPECT_TRUE(msg.rfind("PostgreSQL connection failed: ", 0) == 0 || msg.rfind("MySQL connection failed: ", 0) == 0)
        << msg;
    EXPECT_EQ(msg.find("secret-pw"), std::string::npos);
  }
}
