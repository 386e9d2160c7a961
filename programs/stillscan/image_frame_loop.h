#ifndef KESTREL_PROGRAMS_STILLSCAN_IMAGE_FRAME_LOOP_H
#define KESTREL_PROGRAMS_STILLSCAN_IMAGE_FRAME_LOOP_H

#include <functional>
#include <set>
#include <string>
#include <vector>

#include <opencv2/core/mat.hpp>

#include "programs/common/frame_sink.h"
#include "programs/stillscan/image_sequence.h"

namespace kestrel {
namespace stillscan {

// The settings of one run's image loop.
struct image_frame_loop_options {
    unsigned int frame_skip = 1;
    bool no_sleep = false;
    // The configured camera's image size (`Camera.cols` x `Camera.rows`), which every fed image
    // and the mask must have.
    cv::Size camera_size;
    // The mask's file, as the messages name it.
    std::string mask_path;
};

// The worker's frame loops over an image sequence: passes alternate forward and backward (the
// frame list is reversed before every pass after the first), an image is fed with its own
// timestamp when its position in the current list is a multiple of the frame skip, and the loop
// waits until the next image's time unless `no_sleep`. A fed image must have the camera's size
// and the mask the image's.
class image_frame_loop {
public:
    using image_reader = std::function<cv::Mat(const std::string& path)>;

    // `read_image` reads an image file unchanged (OpenCV's imread by default).
    image_frame_loop(const image_frame_loop_options& options, const cv::Mat& mask,
                     image_reader read_image = {});

    // Map building: `repeat_times` passes.
    void run_mapping(std::vector<image_sequence::frame> frames, unsigned int repeat_times,
                     driver::frame_sink& sink);
    // Localisation: one forward pass.
    void run_localization(const std::vector<image_sequence::frame>& frames,
                          driver::frame_sink& sink);

    // Tracking time of every timed image, in seconds.
    const std::vector<double>& get_track_times() const { return track_times_; }

    // How many distinct images could not be read in any pass.
    unsigned int get_num_unreadable_images() const {
        return static_cast<unsigned int>(unreadable_paths_.size());
    }

private:
    // The step of position j; false when the sink asked to terminate.
    bool step(const std::vector<image_sequence::frame>& frames, std::size_t j,
              driver::frame_sink& sink);
    static void wait_for_loop_BA(const driver::frame_sink& sink);

    const image_frame_loop_options options_;
    const cv::Mat mask_;
    const image_reader read_image_;
    std::vector<double> track_times_;
    std::set<std::string> unreadable_paths_;
};

}  // namespace stillscan
}  // namespace kestrel

#endif  // KESTREL_PROGRAMS_STILLSCAN_IMAGE_FRAME_LOOP_H
