#include "kestrel/util/worker_pool.h"

#include <system_error>

namespace kestrel {
namespace util {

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
            ++batch_;
        }
    }
    if (wake) {
        batch_posted_.notify_all();
    }
    take_tasks();

    std::exception_ptr failure;
    {
        // Every worker leaves the batch before the next can be posted, so none misses one.
        std::unique_lock<std::mutex> lock(mutex_);
        batch_finished_.wait(lock, [this] { return working_ == 0; });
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
        {
            std::unique_lock<std::mutex> lock(mutex_);
            batch_posted_.wait(lock, [&] { return stopping_ || batch_ != last_batch; });
            if (stopping_) {
                return;
            }
            last_batch = batch_;
        }
        take_tasks();
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            if (--working_ == 0) {
                batch_finished_.notify_one();
            }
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
