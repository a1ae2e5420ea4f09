// Internal to the record files: one job at a time on a thread of its own,
// for the work a handle can do beside its caller (the next stretch of the
// append window made ready, the held key entries put into their trees).
// The thread is started with the first job and ends with the worker.
// Where no thread can be had, a job runs at once on the caller's thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace kova::files {

class Worker {
 public:
  Worker() = default;
  ~Worker();  // waits for the job in hand, then ends the thread
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  // Starts `job` (the one before it is waited for first).
  void Start(std::function<void()> job);
  // Returns once no job is in hand.
  void Wait();
  // Whether a job is in hand (started and not finished yet); once false,
  // what the job wrote may be read without Wait.
  bool Busy() const { return busy_.load(std::memory_order_acquire); }

 private:
  void Loop(std::stop_token stop);
  std::mutex mu_;
  std::condition_variable_any cv_;
  std::function<void()> job_;  // the job in hand, empty when none
  std::atomic<bool> busy_{false};
  std::jthread thread_;
  bool no_thread_ = false;  // the system gave none: jobs run on the caller's thread
};

}  // namespace kova::files
