#ifndef KESTREL_TOOLS_BUILD_VOCABULARY_TRAINING_SET_H
#define KESTREL_TOOLS_BUILD_VOCABULARY_TRAINING_SET_H

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "kestrel/feature/orb_params.h"

namespace kestrel {
namespace tools {

// The ORB descriptors of the training images: the image files of directories (in file-name
// order) and every frame_step-th frame of video files. Images are read in batches and described
// in parallel, one extractor per thread, so that only descriptors are kept in memory.
class training_set {
public:
    using progress_callback = std::function<void(std::size_t num_images)>;

    training_set(const feature::orb_params& params, unsigned int frame_step,
                 unsigned int num_threads);

    // Throws std::runtime_error for a directory that cannot be listed.
    void add_image_directory(const std::string& path, const progress_callback& progress);
    // Throws std::runtime_error for a video that cannot be opened.
    void add_video(const std::string& path, const progress_callback& progress);

    // One descriptor matrix per image, in the order the images were added.
    const std::vector<cv::Mat>& descriptors() const { return descriptors_; }
    std::size_t num_descriptors() const;

private:
    // Describes the pending grayscale images and drops them.
    void flush();

    feature::orb_params params_;
    unsigned int frame_step_;
    unsigned int num_threads_;
    std::vector<cv::Mat> pending_;
    std::vector<cv::Mat> descriptors_;
};

}  // namespace tools
}  // namespace kestrel

#endif  // KESTREL_TOOLS_BUILD_VOCABULARY_TRAINING_SET_H
