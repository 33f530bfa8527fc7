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
std::future<std::string> ConnectInBackground(std::function<void()> AConnect) {
  auto promise = std::make_shared<std::promise<std::string>>();
  std::future<std::string> result = promise->get_future();
  std::thread([promise, AConnect] {
    try {
      AConnect();
      promise->set_value("connected");
    } catch (const EDBError& e) {
      promise->set_value(e.what());
    } catch (const std::exception& e) {
      promise->set_value(std::string("other error: ") + e.what());
    }
  }).detach();  // detached: a driver that never gives up must not hang the test program
  return result;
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
  std::future<std::string> pg = ConnectInBackground(
      [port] { TPostgreSQLConnection("127.0.0.1", port, "u", "secret-pw", "d").Connect(); });
  std::future<std::string> my =
      ConnectInBackground([port] { TMySQLConnection("127.0.0.1", port, "u", "secret-pw", "d").Connect(); });
  // Both run at once and give up after their 15 s; the bound only keeps a driver that
  // never does from hanging the run.
  for (auto* f : {&pg, &my}) {
    ASSERT_EQ(f->wait_for(std::chrono::seconds(120)), std::future_status::ready) << "connect never gave up";
    const std::string msg = f->get();
    EXPECT_TRUE(msg.rfind("PostgreSQL connection failed: ", 0) == 0 || msg.rfind("MySQL connection failed: ", 0) == 0)
        << msg;
    EXPECT_EQ(msg.find("secret-pw"), std::string::npos);
  }
}
