#include "Database/DBCancel.h"

#include <system_error>

#include "Base/Errors.h"

TDBCancel::~TDBCancel() {
  if (FInterrupter.joinable()) FInterrupter.join();
}

void TDBCancel::Cancel() {
  FCancelled = true;
  std::lock_guard<std::mutex> lock(FLock);
  if (!FRunning || FInterrupter.joinable()) return;
  try {
    FInterrupter = std::thread([this] { InterruptLoop(); });
  } catch (const std::system_error&) {
    // No thread to be had: the statement runs to its end, and the next one is refused.
  }
}

void TDBCancel::Check() const {
  if (FCancelled) throw EDBCancelled();
}

void TDBCancel::InterruptLoop() {
  std::unique_lock<std::mutex> lock(FLock);
  while (FRunning) {
    std::function<void()> interrupt = FInterrupt;
    lock.unlock();
    try {
      if (interrupt) interrupt();
    } catch (...) {
      // An interrupt that fails is tried again; the statement's end stops the loop.
    }
    lock.lock();
    FRunEnded.wait_for(lock, InterruptInterval, [this] { return !FRunning; });
  }
}

void TDBCancel::EndRun() {
  std::thread interrupter;
  {
    std::lock_guard<std::mutex> lock(FLock);
    FRunning = false;
    FInterrupt = nullptr;
    interrupter = std::move(FInterrupter);
  }
  FRunEnded.notify_all();
  if (interrupter.joinable()) interrupter.join();
}

TDBCancel::TRun::TRun(TDBCancel& ACancel, std::function<void()> AInterrupt) : FCancel(ACancel) {
  std::lock_guard<std::mutex> lock(ACancel.FLock);
  // Read under the lock that Cancel takes after setting it: a cancel either is seen
  // here or finds this run and interrupts it.
  if (ACancel.FCancelled) throw EDBCancelled();
  ACancel.FRunning = true;
  ACancel.FInterrupt = std::move(AInterrupt);
}

TDBCancel::TRun::~TRun() { FCancel.EndRun(); }
