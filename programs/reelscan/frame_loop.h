#ifndef KESTREL_PROGRAMS_REELSCAN_FRAME_LOOP_H
#define KESTREL_PROGRAMS_REELSCAN_FRAME_LOOP_H

#include <string>
#include <vector>

#include <opencv2/core/mat.hpp>

#include "programs/common/frame_sink.h"
#include "programs/reelscan/frame_source.h"

namespace kestrel {
namespace reelscan {

// The settings of one run's frame loop.
struct frame_loop_options {
    unsigned int frame_skip = 1;
    bool no_sleep = false;
    unsigned int repeat_times = 1;
    double downsample_scalar = 1.0;
    double camera_fps = 30.0;
    // A directory of per-frame masks ("%04d.jpg" by frame index), or empty.
    std::string mask_directory;
    // The file of the uniform mask, as the messages name it.
    std::string uniform_mask_path;
    // The configured camera's image size (`Camera.cols` x `Camera.rows`), which every fed frame
    // must have after downsampling.
    cv::Size camera_size;
    // The video, as the messages name it.
    std::string video_path;
};

// The worker's frame loops of a run: forward and backward passes over the frames, each frame
// read by seeking to its index, downsampled, masked, fed when its index is a multiple of the
// frame skip, timed and paced to the camera's frame rate. Timestamps advance by 1 / fps for
// every frame through all passes. A fed frame must have the camera's size and its mask the
// frame's.
class frame_loop {
public:
    // `uniform_mask` is used for every frame when there is no mask directory.
    frame_loop(const frame_loop_options& options, const cv::Mat& uniform_mask);

    // Map building: `repeat_times` passes, odd passes backwards.
    void run_mapping(frame_source& source, driver::frame_sink& sink);
    // Localisation: one forward pass.
    void run_localization(frame_source& source, driver::frame_sink& sink);

    // Tracking time of every timed frame, in seconds.
    const std::vector<double>& get_track_times() const { return track_times_; }

    // How many distinct frames could not be read in any pass.
    unsigned int get_num_unreadable_frames() const { return num_unreadable_frames_; }

    // The per-frame mask step of frame `frame_index` at loop counter `loop_counter`: when the
    // mask directory exists (tested every time), its file "%04d.jpg" of the index becomes the
    // mask (empty when missing or no image), logged at debug every 60 loop counts.
    void load_frame_mask(unsigned int frame_index, unsigned int loop_counter);

    // The current mask for a frame of `frame_size` after downsampling: scaled by the downsample
    // ratio (nearest neighbour). Throws `driver::input_error` when it does not then match the
    // frame's size, or when the frame's file of a mask directory is missing or no image.
    cv::Mat fit_mask(const cv::Size& frame_size) const;

private:
    // Runs the step of frame `index` at loop counter `counter`; returns false when the sink
    // asked to terminate. `localization` selects the localisation loop's order of steps.
    bool step(frame_source& source, driver::frame_sink& sink, unsigned int index,
              unsigned int counter, bool localization);
    void wait_for_loop_BA(const driver::frame_sink& sink) const;
    void reserve_track_times(unsigned int frame_count, unsigned int passes);
    void record_unreadable(unsigned int frame_index, unsigned int frame_count);

    frame_loop_options options_;
    // The mask of the frames: the uniform mask, or the last per-frame mask read, and what it was
    // read from.
    cv::Mat mask_;
    std::string mask_source_;
    double timestamp_ = 0.0;
    std::vector<double> track_times_;
    std::vector<bool> is_unreadable_;
    unsigned int num_unreadable_frames_ = 0;
};

}  // namespace reelscan
}  // namespace kestrel

#endif  // KESTREL_PROGRAMS_REELSCAN_FRAME_LOOP_H
