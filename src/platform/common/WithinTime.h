#pragma once
// A query of a server that may not answer (the print server, the spooler), run on a thread of its
// own and given up on after a time: the caller gets an empty result rather than freeze, and the
// query is left to finish by itself. A query that throws gives an empty result too.
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace tq {

template <class Result, class Query>
Result ResultWithin(std::chrono::milliseconds timeout, Query query) {
  struct Shared {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    Result result{};
  };
  auto shared = std::make_shared<Shared>();
  std::thread worker;
  try {
    worker = std::thread([shared, query = std::move(query)]() mutable {
      Result result{};
      try {
        result = query();
      } catch (...) {
        result = Result{};
      }
      std::lock_guard lock(shared->mutex);
      shared->result = std::move(result);
      shared->finished = true;
      shared->done.notify_all();
    });
  } catch (const std::system_error&) {
    return Result{};
  }
  std::unique_lock lock(shared->mutex);
  if (shared->done.wait_for(lock, timeout, [&] { return shared->finished; })) {
    lock.unlock();
    worker.join();
    return std::move(shared->result);
  }
  lock.unlock();
  worker.detach();
  return Result{};
}

}  // namespace tq
