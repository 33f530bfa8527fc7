#pragma once
// Shared by the background task tests of the core and of the forms.
#include <condition_variable>
#include <mutex>

namespace BackgroundTest {

// A gate a task waits at until the test opens it.
class TGate {
 public:
  void Open() {
    std::lock_guard<std::mutex> lock(FLock);
    FOpen = true;
    FChanged.notify_all();
  }
  void Wait() {
    std::unique_lock<std::mutex> lock(FLock);
    FChanged.wait(lock, [&] { return FOpen; });
  }

 private:
  std::mutex FLock;
  std::condition_variable FChanged;
  bool FOpen = false;
};

}  // namespace BackgroundTest
