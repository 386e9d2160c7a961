/*
 * Swaps spdlog's default logger for one whose sink keeps each message in memory, and answers
 * queries on that record. A query copies the messages under a lock and searches the copy,
 * comparing whole messages rather than parts of them.
 */
#include "tests/support/captured_log.h"

#include <algorithm>
#include <mutex>
#include <thread>

#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

namespace kestrel {
namespace testing {

class message_sink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    std::vector<std::string> messages() const {
        std::lock_guard<std::mutex> lock(messages_mutex_);
        return messages_;
    }

protected:
    // base_sink calls this under its own mutex, which messages() does not take, so messages_mutex_
    // is what keeps readers and logging threads apart.
    void sink_it_(const spdlog::details::log_msg& msg) override {
        std::lock_guard<std::mutex> lock(messages_mutex_);
        // The payload is only a view into the logger's buffer, so the text must be copied here.
        messages_.emplace_back(msg.payload.data(), msg.payload.size());
    }
    void flush_() override {}

private:
    mutable std::mutex messages_mutex_;
    std::vector<std::string> messages_;
};

captured_log::captured_log()
    : sink_(std::make_shared<message_sink>()), previous_(spdlog::default_logger()) {
    auto logger = std::make_shared<spdlog::logger>("captured", sink_);
    // A new logger starts at info level and would drop debug messages.
    logger->set_level(spdlog::level::debug);
    spdlog::set_default_logger(logger);
}

captured_log::~captured_log() { spdlog::set_default_logger(previous_); }

std::vector<std::string> captured_log::messages() const { return sink_->messages(); }

unsigned int captured_log::count(const std::string& text) const {
    const auto all = messages();
    return static_cast<unsigned int>(std::count(all.begin(), all.end(), text));
}

bool captured_log::wait_for(const std::string& text, const unsigned int times,
                            const std::chrono::milliseconds timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The count comes before the deadline check, so even a zero timeout looks once.
    while (count(text) < times) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

int captured_log::index_of(const std::string& text) const {
    const auto all = messages();
    const auto it = std::find(all.begin(), all.end(), text);
    return it == all.end() ? -1 : static_cast<int>(it - all.begin());
}

}  // namespace testing
}  // namespace kestrel
