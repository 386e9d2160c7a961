#include "kestrel/util/worker_pool.h"

#include <system_error>

namespace kestrel {
namespace util {

namespace {

// How many times a thread polls for the next batch, or for the end of its own, before it blocks:
// some tens of microseconds, about the gap between two batches of one solver iteration.
constexpr int spin_polls = 4000;

// Polls `done` up to spin_polls times; true once it held.
template <typename Condition>
bool spin_until(const Condition& done) {
    for (int i = 0; i < spin_polls; ++i) {
        if (done()) {
            return true;
        }
    }
    return false;
}

}  // namespace

worker_pool::worker_pool(const unsigned int num_threads) {
    for (unsigned int i = 1; i < num_threads; ++i) {
        try {
            threads_.emplace_back([this] { work_loop(); });
        } catch (const std::system_error&) {
            // The caller still runs every task.
            break;
        }
    }
}

worker_pool::~worker_pool() {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    batch_posted_.notify_all();
    for (auto& thread : threads_) {
        thread.join();
    }
}

void worker_pool::run(const std::size_t count, const std::function<void(std::size_t)>& task) {
    // A batch of one task is not worth waking anyone.
    const bool wake = 2 <= count && !threads_.empty();
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        task_ = &task;
        count_ = count;
        next_ = 0;
        failure_ = nullptr;
        if (wake) {
            working_ = static_cast<unsigned int>(threads_.size());
            // Published last: a worker that sees the new batch sees the task with it.
            batch_.fetch_add(1, std::memory_order_release);
        }
    }
    if (wake) {
        batch_posted_.notify_all();
    }
    take_tasks();

    std::exception_ptr failure;
    // Every worker leaves the batch before the next can be posted, so none misses one.
    const auto all_left = [this] { return working_.load(std::memory_order_acquire) == 0; };
    spin_until(all_left);
    {
        std::unique_lock<std::mutex> lock(mutex_);
        batch_finished_.wait(lock, all_left);
        task_ = nullptr;
        failure = std::move(failure_);
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}

void worker_pool::work_loop() {
    std::uint64_t last_batch = 0;
    for (;;) {
        const auto posted = [&] {
            return stopping_.load(std::memory_order_acquire) ||
                   batch_.load(std::memory_order_acquire) != last_batch;
        };
        if (!spin_until(posted)) {
            std::unique_lock<std::mutex> lock(mutex_);
            batch_posted_.wait(lock, posted);
        }
        if (stopping_.load(std::memory_order_acquire)) {
            return;
        }
        last_batch = batch_.load(std::memory_order_acquire);
        take_tasks();
        if (working_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            // Under the mutex, so that a caller about to wait cannot miss the notification.
            const std::lock_guard<std::mutex> lock(mutex_);
            batch_finished_.notify_one();
        }
    }
}

void worker_pool::take_tasks() {
    for (std::size_t i = next_++; i < count_; i = next_++) {
        try {
            (*task_)(i);
        } catch (...) {
            const std::lock_guard<std::mutex> lock(mutex_);
            if (!failure_) {
                failure_ = std::current_exception();
            }
        }
    }
}

}  // namespace util
}  // namespace kestrel
