/*
 * Gives manager tests a configuration database in a temporary folder and a connection that counts
 * its Connect and Close calls. The fixture closes any database already open before calling
 * InitDatabase, so each test uses its own folder. It closes the database again when destroyed.
 */
#pragma once
// A fresh configuration database in a temporary folder, and a stand-in connection that
// counts what is done to it, for the manager tests.
#include <atomic>

#include "Core/SqliteDb.h"
#include "Database/DBBase.h"
#include "TestUtil.h"

struct TConfigDbFixture {
  TTempDir Dir;
  TConfigDbFixture() {
    SetAppPaths(Dir.Paths());
    CloseDatabase();
    InitDatabase();
  }
  ~TConfigDbFixture() { CloseDatabase(); }
};

class TFakeConnection : public TDBConnectionBase {
 public:
  explicit TFakeConnection(std::string host, bool connects = true) : Host(std::move(host)), Connects(connects) {}
  ~TFakeConnection() override { Close(); }
  bool Connect() override {
    ++Connects_;
    FConnected = Connects;
    return Connects;
  }
  void Close() override {
    // Only closing a live connection counts, so the destructor's Close after an explicit one adds
    // nothing.
    if (FConnected) ++Closes;
    FConnected = false;
  }
  bool IsConnected() const override { return FConnected; }
  TDataSetPtr ExecuteQuery(const std::string&, size_t = 0) override { return std::make_unique<TDataSet>(); }
  std::vector<std::string> GetTables() override { return {"a", "b", "c"}; }
  std::vector<std::string> GetColumns(const std::string&) override { return {}; }

  std::string Host;
  bool Connects;
  std::atomic<int> Connects_{0};
  std::atomic<int> Closes{0};

 private:
  std::atomic<bool> FConnected{false};
};
