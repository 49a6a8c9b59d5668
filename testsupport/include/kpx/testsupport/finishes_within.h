// A guard for tests of things that must not block (a FIFO, a device, a huge
// file): the work runs on a thread of its own and the test waits for it a
// generous while, so that a regression fails the test instead of hanging the
// suite. Not a speed measurement: the limit is seconds, far above the time
// the work needs.
#pragma once

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <thread>

namespace kpx::testsupport {

inline constexpr std::chrono::seconds kHangGuard{10};

// True when work finished within limit. On a timeout, unblock (when given)
// is called to release the work, which gets the same limit once more; a
// thread still stuck after that is left behind.
inline bool FinishesWithin(std::chrono::milliseconds limit, std::function<void()> work,
                           std::function<void()> unblock = {}) {
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> finished = done->get_future();
  std::thread thread([work = std::move(work), done] {
    work();
    done->set_value();
  });
  if (finished.wait_for(limit) == std::future_status::ready) {
    thread.join();
    return true;
  }
  if (unblock) unblock();
  if (finished.wait_for(limit) == std::future_status::ready) {
    thread.join();
  } else {
    thread.detach();
  }
  return false;
}

}  // namespace kpx::testsupport
