/*
 * Runs jobs on several threads in three ways: a numbered range shared through an atomic counter, a
 * heap of jobs that may add more, and one background thread that takes a single job at a time. The
 * first two also use the caller's thread, and throw a job's exception again only after the other
 * threads are joined. The third hands its job over under a mutex and signals both its start and
 * its end on one condition variable.
 */
#include "runtime/files/worker.h"

#include <algorithm>
#include <exception>
#include <system_error>
#include <vector>

namespace kova::files {

namespace {

// Runs `work` on the caller's thread and on up to `threads` - 1 others
// (as many as the system gives), and returns when every one has ended.
void OnThreads(size_t threads, const std::function<void()>& work) {
  std::vector<std::jthread> others;
  for (size_t t = 1; t < threads; ++t) {
    try {
      others.emplace_back(work);
    } catch (const std::system_error&) {
      break;
    }
  }
  work();
}  // the others joined

}  // namespace

void ShareOut(size_t jobs, size_t threads, const std::function<void(size_t)>& job) {
  std::atomic<size_t> next{0};
  std::mutex mu;
  std::exception_ptr failed;
  auto run = [&] {
    for (size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < jobs;) {
      try {
        job(i);
      } catch (...) {
        std::lock_guard lock(mu);
        if (!failed) failed = std::current_exception();
        // Every later fetch_add now yields at least `jobs`, so each thread stops after the job it
        // has.
        next.store(jobs, std::memory_order_relaxed);
      }
    }
  };
  // With 3 jobs and 8 threads, only two are started beside the caller.
  OnThreads(std::min(threads, jobs), run);
  if (failed) std::rethrow_exception(failed);
}

void JobPool::Add(size_t size, std::function<void()> job) {
  std::lock_guard lock(mu_);
  if (failed_) return;
  heap_.push_back({size, std::move(job)});
  std::push_heap(heap_.begin(), heap_.end());
  cv_.notify_one();
}

void JobPool::Work() {
  std::unique_lock lock(mu_);
  for (;;) {
    if (heap_.empty()) {
      // An empty heap alone is not the end, since a running job may still call Add.
      if (running_ == 0) break;
      cv_.wait(lock);  // the jobs running may add more
      continue;
    }
    std::pop_heap(heap_.begin(), heap_.end());
    Job job = std::move(heap_.back());
    heap_.pop_back();
    ++running_;
    lock.unlock();
    try {
      job.run();
    } catch (...) {
      lock.lock();
      if (!failed_) failed_ = std::current_exception();
      heap_.clear();
      lock.unlock();
    }
    // Destroys what the job captured outside the lock, and while `running_` still counts it.
    job.run = nullptr;
    lock.lock();
    --running_;
    if (heap_.empty() && running_ == 0) cv_.notify_all();
  }
  cv_.notify_all();
}

void JobPool::Run(size_t threads) {
  OnThreads(threads, [this] { Work(); });
  if (failed_) std::rethrow_exception(failed_);
}

size_t ThreadsForSharing() { return std::clamp<size_t>(std::thread::hardware_concurrency(), 1, 8); }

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
  // Loop and callers of Wait sleep on the same variable, so waking just one might miss Loop.
  cv_.notify_all();
}

void Worker::Wait() {
  std::unique_lock lock(mu_);
  // `job_` stays set while it runs, so this waits for its end and not merely its start.
  cv_.wait(lock, [this] { return !job_; });
}


void Worker::Loop(std::stop_token stop) {
  std::unique_lock lock(mu_);
  for (;;) {
    cv_.wait(lock, stop, [this] { return bool(job_); });
    // A job set before the stop request is still run, because the wait returns with `job_` filled.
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
