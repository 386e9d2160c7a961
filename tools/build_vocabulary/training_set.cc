/*
 * Turns images into ORB descriptor matrices, batch by batch. The directory and video methods
 * collect grayscale images in pending_ and call flush() when batch_size of them are waiting, then
 * once more for the remainder. flush() lets several threads describe the batch into new slots at
 * the end of descriptors_, which keeps the order of adding. Progress is reported from the calling
 * thread after a flush, as the number of matrices held so far, earlier calls included.
 */
#include "tools/build_vocabulary/training_set.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <spdlog/spdlog.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include "kestrel/feature/orb_extractor.h"

namespace kestrel {
namespace tools {

namespace {

// Images read before they are described together.
constexpr std::size_t batch_size = 64;

// A single-channel image comes back as a header that shares the argument's pixels; only the colour
// cases get a new buffer.
cv::Mat to_gray(const cv::Mat& image) {
    if (image.channels() == 1) {
        return image;
    }
    cv::Mat gray;
    cv::cvtColor(image, gray, image.channels() == 4 ? cv::COLOR_BGRA2GRAY : cv::COLOR_BGR2GRAY);
    return gray;
}

}  // namespace

// Zero is raised to one for both numbers: add_video() takes a remainder by frame_step_, and
// flush() would start no worker with zero threads.
training_set::training_set(const feature::orb_params& params, const unsigned int frame_step,
                           const unsigned int num_threads)
    : params_(params),
      frame_step_(std::max(1u, frame_step)),
      num_threads_(std::max(1u, num_threads)) {}

void training_set::add_image_directory(const std::string& path, const progress_callback& progress) {
    std::vector<std::filesystem::path> files;
    std::error_code error;
    for (std::filesystem::directory_iterator it(path, error), end; !error && it != end;
         it.increment(error)) {
        if (it->is_regular_file()) {
            files.push_back(it->path());
        }
    }
    if (error) {
        throw std::runtime_error("cannot list the image directory " + path + ": " +
                                 error.message());
    }
    std::sort(files.begin(), files.end());
    for (const std::filesystem::path& file : files) {
        const cv::Mat image = cv::imread(file.string(), cv::IMREAD_GRAYSCALE);
        if (image.empty()) {
            spdlog::warn("skipping {}: not an image", file.string());
            continue;
        }
        pending_.push_back(image);
        if (pending_.size() >= batch_size) {
            flush();
            progress(descriptors_.size());
        }
    }
    flush();
    progress(descriptors_.size());
}

void training_set::add_video(const std::string& path, const progress_callback& progress) {
    cv::VideoCapture video(path);
    if (!video.isOpened()) {
        throw std::runtime_error("cannot open the video " + path);
    }
    cv::Mat frame;
    for (unsigned long index = 0; video.read(frame); ++index) {
        // The index counts every frame read, kept or not: with a step of 3, frames 0, 3 and 6 are
        // kept.
        if (frame.empty() || index % frame_step_ != 0) {
            continue;
        }
        // The next read may write into the same frame buffer, so a frame that is already gray must
        // be copied before it waits in the batch.
        pending_.push_back(to_gray(frame).clone());
        if (pending_.size() >= batch_size) {
            flush();
            progress(descriptors_.size());
        }
    }
    flush();
    progress(descriptors_.size());
}

std::size_t training_set::num_descriptors() const {
    std::size_t count = 0;
    for (const cv::Mat& d : descriptors_) {
        count += static_cast<std::size_t>(d.rows);
    }
    return count;
}

void training_set::flush() {
    if (pending_.empty()) {
        return;
    }
    const std::size_t first = descriptors_.size();
    // All slots exist before a thread starts, so the vector does not reallocate while workers
    // write. With 64 matrices held, pending image 5 goes to slot 69.
    descriptors_.resize(first + pending_.size());
    std::atomic<std::size_t> next{0};
    std::exception_ptr failure;
    std::mutex failure_mutex;
    // The extractor keeps its pyramid between calls, so each thread has its own.
    const auto worker = [&]() {
        try {
            feature::orb_extractor extractor(params_);
            for (std::size_t i = next++; i < pending_.size(); i = next++) {
                std::vector<cv::KeyPoint> keypoints;
                extractor.extract(pending_[i], cv::Mat(), keypoints, descriptors_[first + i]);
            }
        } catch (...) {
            // An exception that left the thread function would end the process, so the first one
            // is kept and rethrown after the joins.
            const std::lock_guard<std::mutex> lock(failure_mutex);
            if (!failure) {
                failure = std::current_exception();
            }
        }
    };
    std::vector<std::thread> threads;
    const unsigned int num_workers =
        static_cast<unsigned int>(std::min<std::size_t>(num_threads_, pending_.size()));
    for (unsigned int t = 0; t < num_workers; ++t) {
        threads.emplace_back(worker);
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    pending_.clear();
    if (failure) {
        std::rethrow_exception(failure);
    }
}

}  // namespace tools
}  // namespace kestrel
