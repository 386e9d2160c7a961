// The tracking module's own part of a step: grayscale conversion by the camera's colour order,
// the initialisation extractor with twice the keypoints, and the state machine while no map
// exists.
#include <memory>
#include <vector>

#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>
#include <opencv2/imgproc.hpp>

#include "kestrel/config.h"
#include "kestrel/data/map_database.h"
#include "kestrel/feature/orb_extractor.h"
#include "kestrel/tracking_module.h"
#include "tests/support/camera_yaml.h"
#include "tests/support/natural_image.h"

namespace kestrel {
namespace {

std::shared_ptr<config> make_config(const std::string& color_order) {
    std::string yaml = testing::with_key(testing::perspective_camera_yaml(), "Camera.color_order",
                                         "\"" + color_order + "\"");
    yaml += "Feature.max_num_keypoints: 100\n";
    return std::make_shared<config>(YAML::Load(yaml), "");
}

// A colour image whose red and blue channels differ, so that the colour order matters.
cv::Mat colour_image() {
    const cv::Mat grey = testing::render_natural_image(640, 480, 3);
    cv::Mat inverted = 255 - grey;
    cv::Mat half = grey / 2;
    cv::Mat img;
    cv::merge(std::vector<cv::Mat>{grey, half, inverted}, img);
    return img;
}

TEST(tracking_module,
     converts_by_the_camera_colour_order_and_initialises_with_twice_the_keypoints) {
    struct order_case {
        const char* color_order;
        int conversion;
    };
    for (const auto& c :
         {order_case{"RGB", cv::COLOR_RGB2GRAY}, order_case{"BGR", cv::COLOR_BGR2GRAY}}) {
        SCOPED_TRACE(c.color_order);
        const auto cfg = make_config(c.color_order);
        data::map_database map_db;
        tracking_module tracker(cfg, nullptr, &map_db, nullptr, nullptr);

        const cv::Mat img = colour_image();
        const cv::Mat original = img.clone();
        const Eigen::Matrix4d pose = tracker.track_monocular_image(img, 0.0);

        cv::Mat expected;
        cv::cvtColor(original, expected, c.conversion);
        ASSERT_EQ(tracker.img_gray.type(), CV_8UC1);
        EXPECT_EQ(cv::norm(tracker.img_gray, expected, cv::NORM_INF), 0.0);
        // The caller's image is left as it was.
        EXPECT_EQ(cv::norm(img, original, cv::NORM_INF), 0.0);

        // While initialising, frames come from the extractor with the doubled budget.
        feature::orb_extractor doubled(cfg->orb_params);
        doubled.set_max_num_keypoints(200);
        std::vector<cv::KeyPoint> keypts;
        cv::Mat descriptors;
        doubled.extract(expected, cv::Mat(), keypts, descriptors);
        EXPECT_EQ(tracker.curr_frm.n_keypts, keypts.size());
        feature::orb_extractor single(cfg->orb_params);
        single.extract(expected, cv::Mat(), keypts, descriptors);
        EXPECT_GT(tracker.curr_frm.n_keypts, keypts.size());

        // The first frame starts the initialisation; without a map there is no pose.
        EXPECT_EQ(tracker.tracking_state, tracker_state::initializing);
        EXPECT_EQ(tracker.last_tracking_state, tracker_state::initializing);
        EXPECT_FALSE(tracker.curr_frm.pose_is_valid);
        EXPECT_EQ(pose, Eigen::Matrix4d::Identity());
        EXPECT_GE(tracker.elapsed_ms, 0.0);
    }
}

}  // namespace
}  // namespace kestrel
