#include "runtime/files/worker.h"

#include <system_error>

namespace kova::files {

Worker::~Worker() {
  Wait();
  if (thread_.joinable()) {
    thread_.request_stop();
    cv_.notify_all();
    thread_.join();
  }
}

void Worker::Start(std::function<void()> job) {
  Wait();
  if (!thread_.joinable() && !no_thread_) {
    try {
      thread_ = std::jthread([this](std::stop_token stop) { Loop(stop); });
    } catch (const std::system_error&) {
      no_thread_ = true;  // out of threads: the caller does the work
    }
  }
  if (no_thread_) {
    job();
    return;
  }
  {
    std::lock_guard lock(mu_);
    job_ = std::move(job);
    busy_.store(true, std::memory_order_relaxed);
  }
  cv_.notify_all();
}

void Worker::Wait() {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [this] { return !job_; });
}


void Worker::Loop(std::stop_token stop) {
  std::unique_lock lock(mu_);
  for (;;) {
    cv_.wait(lock, stop, [this] { return bool(job_); });
    if (!job_) return;  // asked to stop, nothing in hand
    lock.unlock();
    job_();  // Start waits for it before it sets another
    lock.lock();
    job_ = nullptr;
    busy_.store(false, std::memory_order_release);
    cv_.notify_all();
  }
}

}  // namespace kova::files
