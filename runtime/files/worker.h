// Internal to the record files: one job at a time on a thread of its own,
// for the work a handle can do beside its caller (the next stretch of the
// append window made ready, the held key entries put into their trees).
// The thread is started with the first job and ends with the worker.
// Where no thread can be had, a job runs at once on the caller's thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <exception>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace kova::files {

// Runs job(0) .. job(jobs - 1), each once, on up to `threads` threads
// (the caller's among them), each taking the next job when it has done one;
// returns when all are done. Where no thread can be had the caller's
// thread does the rest. An exception a job throws is thrown again here
// once every thread has stopped (the jobs not started then are skipped).
void ShareOut(size_t jobs, size_t threads, const std::function<void(size_t)>& job);

// Jobs that may add jobs of their own, run on up to a number of threads
// until none is left, the largest taken first. An exception a job throws
// drops the jobs not started and is thrown again by Run once every thread
// has stopped.
class JobPool {
 public:
  // From any thread, a job of this pool's among them; `size` ranks it.
  void Add(size_t size, std::function<void()> job);
  // Runs the jobs on up to `threads` threads (the caller's among them; it
  // alone where no other can be had); returns when all are done.
  void Run(size_t threads);

 private:
  struct Job {
    size_t size;
    std::function<void()> run;
    bool operator<(const Job& o) const { return size < o.size; }
  };
  void Work();
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Job> heap_;
  size_t running_ = 0;
  std::exception_ptr failed_;
};

// The threads worth using for work shared out in memory: the processors
// there are, at most eight.
size_t ThreadsForSharing();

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
