/*
 * Holds one mutex-guarded snapshot shared by two sides: update() overwrites it from the tracker
 * and draw_frame() copies it out. Scaling and drawing work on those local copies after the lock is
 * released, so a slow rendering does not hold up the tracking thread. The tracker state stored in
 * the snapshot selects the helper that draws the points, and that helper's count feeds the status
 * line. The keyframe and landmark totals are not part of the snapshot: they are read from the map
 * database while the text is drawn, so they can be newer than the image.
 */
#include "kestrel/publish/frame_publisher.h"

#include <iomanip>
#include <sstream>

#include <spdlog/spdlog.h>
#include <opencv2/imgproc.hpp>

#include "kestrel/config.h"
#include "kestrel/data/landmark.h"
#include "kestrel/data/map_database.h"
#include "kestrel/tracking_module.h"

namespace kestrel {
namespace publish {

// The black three-channel image lets draw_frame() work before the first update(). It is already
// image_width columns wide, so it is neither resized nor converted.
frame_publisher::frame_publisher(const std::shared_ptr<config>& cfg, data::map_database* map_db,
                                 const unsigned int image_width)
    : cfg_(cfg),
      map_db_(map_db),
      image_width_(image_width),
      img_(480, static_cast<int>(image_width), CV_8UC3, cv::Scalar(0, 0, 0)) {
    spdlog::debug("CONSTRUCT: publish::frame_publisher");
}

frame_publisher::~frame_publisher() { spdlog::debug("DESTRUCT: publish::frame_publisher"); }

void frame_publisher::update(tracking_module* tracker) {
    std::lock_guard<std::mutex> lock(mtx_);

    // Copies the pixels, so the snapshot does not change when the tracker moves on to its next
    // image.
    tracker->img_gray.copyTo(img_);

    const data::frame& curr_frm = tracker->curr_frm;
    const unsigned int num_keypts = curr_frm.n_keypts;
    curr_keypts_ = curr_frm.keypts;
    elapsed_ms_ = tracker->elapsed_ms;
    mapping_is_enabled_ = tracker->get_mapping_module_status();
    tracking_state_ = tracker->last_tracking_state;

    // Starts all false and is filled in the tracking state only. It is sized by n_keypts, while
    // draw_tracked_points() indexes it over the whole keypoint vector, so the two lengths must
    // agree.
    is_tracked_ = std::vector<bool>(num_keypts, false);

    switch (tracking_state_) {
        case tracker_state::initializing: {
            // Refreshed in this state only; in the others the old lists stay behind, and
            // draw_frame() does not copy them.
            init_keypts_ = tracker->get_initial_keypoints();
            init_matches_ = tracker->get_initial_matches();
            break;
        }
        case tracker_state::tracking: {
            for (unsigned int idx = 0; idx < num_keypts; ++idx) {
                const auto lm = curr_frm.landmarks.at(idx);
                if (!lm || curr_frm.outlier_flags.at(idx)) {
                    continue;
                }
                // A linked landmark that is not an outlier still does not count as tracked while
                // it has no observations.
                if (lm->get_num_observations() > 0) {
                    is_tracked_.at(idx) = true;
                }
            }
            break;
        }
        default: {
            break;
        }
    }
}

cv::Mat frame_publisher::draw_frame(const bool draw_text) {
    cv::Mat img;
    tracker_state tracking_state;
    std::vector<cv::KeyPoint> init_keypts;
    std::vector<int> init_matches;
    std::vector<cv::KeyPoint> curr_keypts;
    double elapsed_ms;
    bool mapping_is_enabled;
    std::vector<bool> is_tracked;

    {
        std::lock_guard<std::mutex> lock(mtx_);
        img_.copyTo(img);
        tracking_state = tracking_state_;
        curr_keypts = curr_keypts_;
        elapsed_ms = elapsed_ms_;
        mapping_is_enabled = mapping_is_enabled_;
        is_tracked = is_tracked_;
        if (tracking_state == tracker_state::initializing) {
            init_keypts = init_keypts_;
            init_matches = init_matches_;
        }
    }

    // The image is scaled down to the publisher's width, never enlarged.
    const float mag = (image_width_ < static_cast<unsigned int>(img.cols))
                          ? static_cast<float>(image_width_) / static_cast<float>(img.cols)
                          : 1.0f;
    // With a width of 1024, a 2048-column image gives 0.5 and a 640-column one keeps 1. Resizing
    // before any drawing keeps dots, lines and text at a fixed pixel size, but every keypoint must
    // then be multiplied by the same mag to land on its image position.
    if (mag != 1.0f) {
        cv::resize(img, img, cv::Size(), mag, mag, cv::INTER_NEAREST);
    }

    // Coloured drawing needs three channels, and the tracker's grayscale image has one.
    if (img.channels() < 3) {
        cv::cvtColor(img, img, cv::COLOR_GRAY2BGR);
    }

    unsigned int num_tracked = 0;
    switch (tracking_state) {
        case tracker_state::initializing: {
            num_tracked = draw_initial_points(img, init_keypts, init_matches, curr_keypts, mag);
            break;
        }
        case tracker_state::tracking: {
            num_tracked =
                draw_tracked_points(img, curr_keypts, is_tracked, mapping_is_enabled, mag);
            break;
        }
        default: {
            break;
        }
    }

    // Drawn last, so the band also darkens any points that lie under it and the text stays
    // readable.
    if (draw_text) {
        draw_info_text(img, tracking_state, num_tracked, elapsed_ms, mapping_is_enabled);
    }

    return img;
}

unsigned int frame_publisher::draw_initial_points(cv::Mat& img,
                                                  const std::vector<cv::KeyPoint>& init_keypts,
                                                  const std::vector<int>& init_matches,
                                                  const std::vector<cv::KeyPoint>& curr_keypts,
                                                  const float mag) const {
    unsigned int num_tracked = 0;
    for (unsigned int i = 0; i < init_matches.size(); ++i) {
        // The index is a keypoint of the initial frame and the value its match in the current one:
        // 17 at index 3 joins initial keypoint 3 to current keypoint 17. A negative value means no
        // match.
        if (init_matches.at(i) < 0) {
            continue;
        }
        const cv::Point pt_init = init_keypts.at(i).pt * mag;
        const cv::Point pt_curr =
            curr_keypts.at(static_cast<unsigned int>(init_matches.at(i))).pt * mag;
        cv::circle(img, pt_init, 2, mapping_color, -1, cv::LINE_8);
        cv::circle(img, pt_curr, 2, mapping_color, -1, cv::LINE_8);
        cv::line(img, pt_init, pt_curr, mapping_color, 1, cv::LINE_8);
        ++num_tracked;
    }
    return num_tracked;
}

unsigned int frame_publisher::draw_tracked_points(cv::Mat& img,
                                                  const std::vector<cv::KeyPoint>& curr_keypts,
                                                  const std::vector<bool>& is_tracked,
                                                  const bool mapping_is_enabled,
                                                  const float mag) const {
    // Applied after scaling, so the square reaches 5 pixels to each side at any mag: a keypoint at
    // (200, 120) with mag 0.5 lands on (100, 60) and gets the corners (95, 55) and (105, 65).
    const cv::Point2f offset(5.0f, 5.0f);
    const cv::Scalar& color = mapping_is_enabled ? mapping_color : localization_color;

    unsigned int num_tracked = 0;
    for (unsigned int i = 0; i < curr_keypts.size(); ++i) {
        if (!is_tracked.at(i)) {
            continue;
        }
        const cv::Point2f pt = curr_keypts.at(i).pt * mag;
        cv::rectangle(img, cv::Point(pt - offset), cv::Point(pt + offset), color, 1, cv::LINE_8);
        cv::circle(img, cv::Point(pt), 2, color, -1, cv::LINE_8);
        ++num_tracked;
    }
    return num_tracked;
}

void frame_publisher::draw_info_text(cv::Mat& img, const tracker_state tracking_state,
                                     const unsigned int num_tracked, const double elapsed_ms,
                                     const bool mapping_is_enabled) const {
    std::stringstream ss;
    // Rounds to whole milliseconds, so 12.7 prints as 13ms. The stream is captured by reference
    // because each case appends the time at its own point in the line.
    const auto time_part = [&ss, elapsed_ms] {
        ss << "track time: " << std::fixed << std::setprecision(0) << elapsed_ms << "ms";
    };
    // There is no default, so a tracker state added without a case here would give an empty status
    // line.
    switch (tracking_state) {
        case tracker_state::not_initialized: {
            ss << "WAITING FOR IMAGES ";
            break;
        }
        case tracker_state::initializing: {
            ss << "INITIALIZE | ";
            ss << "KP: " << num_tracked << ", ";
            time_part();
            break;
        }
        case tracker_state::tracking: {
            ss << (mapping_is_enabled ? "MAPPING | " : "LOCALIZATION | ");
            ss << "KF: " << map_db_->get_num_keyframes() << ", ";
            ss << "LM: " << map_db_->get_num_landmarks() << ", ";
            ss << "KP: " << num_tracked << ", ";
            time_part();
            break;
        }
        case tracker_state::lost: {
            ss << "LOST | ";
            time_part();
            break;
        }
    }

    int baseline = 0;
    const cv::Size text_size = cv::getTextSize(ss.str(), cv::FONT_HERSHEY_PLAIN, 1.0, 1, &baseline);

    // Darken the bottom band to 40 % and write the text on it.
    cv::Mat band_img = img.clone();
    // For a text 10 pixels high in a 480-row image the band starts at row 460, and the text
    // baseline below sits at row 475.
    cv::rectangle(band_img, cv::Point(0, img.rows - text_size.height - 10),
                  cv::Point(img.cols, img.rows), cv::Scalar(0, 0, 0), cv::FILLED);
    // Outside the band both inputs are equal and the weights sum to 1, so the picture is kept;
    // inside it a value of 200 becomes 0.6 * 0 + 0.4 * 200 = 80. The black fill goes to a clone
    // because filling img itself would lose what lies underneath.
    cv::addWeighted(band_img, 0.6f, img, 0.4f, 0, img);
    cv::putText(img, ss.str(), cv::Point(5, img.rows - 5), cv::FONT_HERSHEY_PLAIN, 1.0,
                cv::Scalar(255, 255, 255), 1, cv::LINE_8);
}

}  // namespace publish
}  // namespace kestrel
