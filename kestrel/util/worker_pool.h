#ifndef KESTREL_UTIL_WORKER_POOL_H
#define KESTREL_UTIL_WORKER_POOL_H

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace kestrel {
namespace util {

// A few threads kept for many short batches of tasks. `run(count, task)` calls task(0) ..
// task(count - 1), each index once, on the calling thread and the pool's threads, each taking the
// next index in turn; it returns when all have finished and then rethrows the first exception a
// task raised (the other tasks still run). Which thread runs a task is left open, so tasks must
// write to disjoint data.
class worker_pool {
public:
    // `num_threads` counts the calling thread: with 1 (or 0) every task runs on the caller. When
    // the system refuses more threads, the pool works with those it got.
    explicit worker_pool(unsigned int num_threads);
    // Stops and joins the threads.
    ~worker_pool();

    worker_pool(const worker_pool&) = delete;
    worker_pool& operator=(const worker_pool&) = delete;

    // The threads that run a batch, the caller included.
    unsigned int num_threads() const { return static_cast<unsigned int>(threads_.size()) + 1; }

    void run(std::size_t count, const std::function<void(std::size_t)>& task);

private:
    void work_loop();
    // Runs tasks of the current batch until none is left; records the first failure.
    void take_tasks();

    std::mutex mutex_;
    std::condition_variable batch_posted_;
    std::condition_variable batch_finished_;
    // The current batch, written before its number is published. Threads poll the number for a
    // short while before they block on the condition variables.
    const std::function<void(std::size_t)>* task_ = nullptr;
    std::size_t count_ = 0;
    std::atomic<std::uint64_t> batch_{0};
    std::atomic<std::size_t> next_{0};
    // Workers that have not yet left the current batch.
    std::atomic<unsigned int> working_{0};
    std::atomic<bool> stopping_{false};
    std::exception_ptr failure_;
    std::vector<std::thread> threads_;
};

}  // namespace util
}  // namespace kestrel

#endif  // KESTREL_UTIL_WORKER_POOL_H
