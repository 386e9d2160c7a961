#ifndef KESTREL_PUBLISH_FRAME_PUBLISHER_H
#define KESTREL_PUBLISH_FRAME_PUBLISHER_H

#include <memory>
#include <mutex>
#include <vector>

#include <opencv2/core.hpp>

#include "kestrel/tracker_state.h"

namespace kestrel {

class config;
class tracking_module;

namespace data {
class map_database;
}  // namespace data

namespace publish {

// Keeps a snapshot of the last tracked frame (grayscale image, keypoints, which of them are
// tracked, the initialisation matches, the tracker state and the step time) and draws it on
// request as a colour image, scaled down to at most `image_width` columns, with the keypoints
// and a status line in a darkened band at the bottom.
class frame_publisher {
public:
    frame_publisher(const std::shared_ptr<config>& cfg, data::map_database* map_db,
                    unsigned int image_width = 1024);

    virtual ~frame_publisher();

    frame_publisher(const frame_publisher&) = delete;
    frame_publisher& operator=(const frame_publisher&) = delete;

    // Takes the snapshot of the tracker's last step; called on the tracking thread.
    void update(tracking_module* tracker);

    // A new colour image of the snapshot; with draw_text, the status band and text as well.
    cv::Mat draw_frame(bool draw_text = true);

    // Drawing colours (blue, green, red).
    const cv::Scalar mapping_color{0, 255, 255};
    const cv::Scalar localization_color{255, 255, 0};

private:
    // Circles at both ends of each initialisation match and a line between them; returns the
    // number of matches drawn.
    unsigned int draw_initial_points(cv::Mat& img, const std::vector<cv::KeyPoint>& init_keypts,
                                     const std::vector<int>& init_matches,
                                     const std::vector<cv::KeyPoint>& curr_keypts, float mag) const;

    // A square and a dot on each tracked keypoint; returns the number drawn.
    unsigned int draw_tracked_points(cv::Mat& img, const std::vector<cv::KeyPoint>& curr_keypts,
                                     const std::vector<bool>& is_tracked, bool mapping_is_enabled,
                                     float mag) const;

    void draw_info_text(cv::Mat& img, tracker_state tracking_state, unsigned int num_tracked,
                        double elapsed_ms, bool mapping_is_enabled) const;

    std::shared_ptr<config> cfg_;
    data::map_database* const map_db_;
    const unsigned int image_width_;

    std::mutex mtx_;
    cv::Mat img_;
    tracker_state tracking_state_ = tracker_state::not_initialized;
    std::vector<cv::KeyPoint> init_keypts_;
    std::vector<int> init_matches_;
    std::vector<cv::KeyPoint> curr_keypts_;
    double elapsed_ms_ = 0.0;
    bool mapping_is_enabled_ = true;
    std::vector<bool> is_tracked_;
};

}  // namespace publish
}  // namespace kestrel

#endif  // KESTREL_PUBLISH_FRAME_PUBLISHER_H
