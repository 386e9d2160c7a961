// The frame publisher's image: size and scaling, the darkened status band, the colours and the
// status texts of each tracker state.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>
#include <opencv2/imgproc.hpp>

#include "kestrel/config.h"
#include "kestrel/data/keyframe.h"
#include "kestrel/data/landmark.h"
#include "kestrel/data/map_database.h"
#include "kestrel/publish/frame_publisher.h"
#include "kestrel/tracking_module.h"
#include "tests/support/camera_yaml.h"
#include "tests/support/frame_builder.h"

namespace kestrel {
namespace {

// The image the publisher must draw for a uniform grey input: the input in colour, the bottom
// band (text height + 10 rows) at 40 % of it, and the text in white at (5, rows - 5).
cv::Mat expected_frame(const int cols, const int rows, const unsigned char grey,
                       const std::string& text) {
    cv::Mat expected(rows, cols, CV_8UC3, cv::Scalar::all(grey));
    int baseline = 0;
    const int text_height = cv::getTextSize(text, cv::FONT_HERSHEY_PLAIN, 1.0, 1, &baseline).height;
    // Rounded to the nearest integer by saturate_cast: grey 200 gives 80 and grey 50 gives 20.
    const unsigned char band = cv::saturate_cast<unsigned char>(0.4 * grey);
    // The band has to be filled before the text is drawn, or it would cover the text.
    expected.rowRange(rows - text_height - 10, rows).setTo(cv::Scalar::all(band));
    cv::putText(expected, text, cv::Point(5, rows - 5), cv::FONT_HERSHEY_PLAIN, 1.0,
                cv::Scalar(255, 255, 255), 1, cv::LINE_8);
    return expected;
}

// The order of the tests matters: cv::norm raises an error for images of different size or type,
// so these are compared first. NORM_INF is the largest difference of any channel, hence 0 means
// identical images.
bool same_image(const cv::Mat& a, const cv::Mat& b) {
    return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0.0;
}

class frame_publisher_image : public ::testing::Test {
protected:
    // The last argument of the publisher, 1024, limits the image width: a 2048 pixel frame comes
    // out at 1024. The tracker runs no tracking in these tests, so the other modules it could work
    // with are left null.
    frame_publisher_image()
        : cfg(std::make_shared<config>(YAML::Load(testing::perspective_camera_yaml()), "")),
          tracker(cfg, nullptr, &map_db, nullptr, nullptr),
          publisher(cfg, &map_db, 1024) {}

    // A tracking step that ended on a uniform grey image (without keypoints).
    void publish(const cv::Mat& img_gray, const tracker_state state, const double elapsed_ms,
                 const bool mapping_is_enabled = true) {
        tracker.img_gray = img_gray;
        tracker.last_tracking_state = state;
        tracker.elapsed_ms = elapsed_ms;
        tracker.set_mapping_module_status(mapping_is_enabled);
        // Comes last, because the publisher is handed nothing but the tracker and has to find the
        // values above already set.
        publisher.update(&tracker);
    }

    // Members are constructed in the order of declaration and destroyed in reverse. The tracker
    // and the publisher receive the address of map_db and share cfg, so both have to stay declared
    // above them.
    data::map_database map_db;
    std::shared_ptr<config> cfg;
    tracking_module tracker;
    publish::frame_publisher publisher;
};

// publish() is not called, so this is the publisher's initial image. On black the band is
// invisible (0.4 * 0 = 0), and the text is all that can be seen.
TEST_F(frame_publisher_image, waits_for_images_on_black_until_the_first_frame) {
    const cv::Mat img = publisher.draw_frame(true);
    EXPECT_EQ(img.cols, 1024);
    EXPECT_EQ(img.rows, 480);
    EXPECT_TRUE(same_image(img, expected_frame(1024, 480, 0, "WAITING FOR IMAGES ")));
}

struct text_case {
    tracker_state state;
    bool mapping_is_enabled;
    double elapsed_ms;
    std::string text;
};

TEST_F(frame_publisher_image, writes_the_status_of_each_state) {
    // KF, LM and KP are 0 because the map is empty and the frames have no keypoints. The mapping
    // switch changes the text in the tracking state, as the two tracking cases show. The first
    // case has the same text as before any frame, but over the published grey image instead of
    // black.
    const text_case cases[] = {
        {tracker_state::not_initialized, true, 0.0, "WAITING FOR IMAGES "},
        {tracker_state::initializing, true, 37.0, "INITIALIZE | KP: 0, track time: 37ms"},
        {tracker_state::tracking, true, 8.0, "MAPPING | KF: 0, LM: 0, KP: 0, track time: 8ms"},
        {tracker_state::tracking, false, 12.0,
         "LOCALIZATION | KF: 0, LM: 0, KP: 0, track time: 12ms"},
        {tracker_state::lost, true, 105.0, "LOST | track time: 105ms"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        publish(cv::Mat(480, 640, CV_8UC1, cv::Scalar(200)), c.state, c.elapsed_ms,
                c.mapping_is_enabled);
        EXPECT_TRUE(same_image(publisher.draw_frame(true), expected_frame(640, 480, 200, c.text)));
    }
}

// 640 is below the limit of 1024, so the frame is not scaled; only its single channel becomes
// three.
TEST_F(frame_publisher_image, keeps_a_640_pixel_frame_at_its_size) {
    publish(cv::Mat(480, 640, CV_8UC1, cv::Scalar(120)), tracker_state::lost, 3.0);
    const cv::Mat img = publisher.draw_frame(true);
    EXPECT_EQ(img.size(), cv::Size(640, 480));
    EXPECT_EQ(img.type(), CV_8UC3);
    EXPECT_TRUE(same_image(img, expected_frame(640, 480, 120, "LOST | track time: 3ms")));
}

TEST_F(frame_publisher_image, halves_a_2048_pixel_frame) {
    // Stripes two pixels wide become one pixel wide.
    cv::Mat img_gray(960, 2048, CV_8UC1);
    for (int x = 0; x < img_gray.cols; ++x) {
        // Columns 0 and 1 are 50, columns 2 and 3 are 200, and so on. At half size each output
        // column covers two equal input columns, so even columns must be exactly 50 and odd ones
        // exactly 200, with no mixed values.
        img_gray.col(x).setTo(cv::Scalar((x / 2) % 2 ? 200 : 50));
    }
    publish(img_gray, tracker_state::lost, 3.0);

    const cv::Mat img = publisher.draw_frame(true);
    ASSERT_EQ(img.size(), cv::Size(1024, 480));
    const cv::Mat above_band = img.rowRange(0, 400);
    for (int x = 0; x < 8; ++x) {
        EXPECT_EQ(above_band.at<cv::Vec3b>(100, x), cv::Vec3b::all(x % 2 ? 200 : 50)) << x;
    }

    // The band and the text are those of a 1024 x 480 image.
    const std::string text = "LOST | track time: 3ms";
    int baseline = 0;
    // The text is measured at its normal size, not halved. A band drawn before the scaling would
    // be half as high and start at a lower row.
    const int band_top =
        480 - cv::getTextSize(text, cv::FONT_HERSHEY_PLAIN, 1.0, 1, &baseline).height - 10;
    EXPECT_EQ(img.at<cv::Vec3b>(band_top - 1, 0), cv::Vec3b::all(50));
    EXPECT_EQ(img.at<cv::Vec3b>(band_top, 0), cv::Vec3b::all(20));
    // Column 3 is odd, so 0.4 * 200 = 80, while column 0 above gives 0.4 * 50 = 20. Both lie left
    // of the text, which starts at x = 5.
    EXPECT_EQ(img.at<cv::Vec3b>(band_top, 3), cv::Vec3b::all(80));
    cv::Mat white;
    // expected_frame() can draw only a uniform background, so the striped image is compared by its
    // white pixels. The stripes reach 200 at most, which leaves the text as the only source of
    // 255.
    cv::inRange(img, cv::Scalar::all(255), cv::Scalar::all(255), white);
    cv::Mat expected_white;
    cv::inRange(expected_frame(1024, 480, 0, text), cv::Scalar::all(255), cv::Scalar::all(255),
                expected_white);
    EXPECT_EQ(cv::countNonZero(white != expected_white), 0);
}

TEST_F(frame_publisher_image, leaves_band_and_text_out_without_draw_text) {
    // The tracking state would normally give a status text, so its absence is due to the argument
    // of draw_frame() alone.
    publish(cv::Mat(480, 640, CV_8UC1, cv::Scalar(90)), tracker_state::tracking, 3.0);
    EXPECT_TRUE(
        same_image(publisher.draw_frame(false), cv::Mat(480, 640, CV_8UC3, cv::Scalar::all(90))));
}

// Keypoints of a tracked frame: only those with a landmark that is no outlier and still has an
// observation are drawn and counted, in the colour of the mapping switch.
struct tracked_case {
    int cols;
    int rows;
    bool mapping_is_enabled;
    // In OpenCV's order of blue, green, red: {0, 255, 255} is yellow, used while mapping, and
    // {255, 255, 0} is cyan, used for localization.
    cv::Vec3b color;
    std::string text;
};

TEST_F(frame_publisher_image, draws_the_tracked_keypoints_in_the_colour_of_the_mode) {
    // A keyframe observes the landmark; a second landmark has no observation left.
    data::frame keyfrm_frame = testing::build_frame(cfg->camera.get(), {cv::KeyPoint(10, 10, 7)});
    data::keyframe keyfrm(keyfrm_frame, &map_db, nullptr);
    data::landmark observed(Eigen::Vector3d(0, 0, 5), &keyfrm, &map_db);
    // Index 0 is the only keypoint of the keyframe. The second landmark names the same keyframe
    // when it is built, but without this call it has no observation.
    observed.add_observation(&keyfrm, 0);
    data::landmark unobserved(Eigen::Vector3d(0, 0, 5), &keyfrm, &map_db);

    // KF and LM stay 0 although a keyframe and two landmarks exist: they are given a pointer to
    // the map but are not added to it here.
    const tracked_case cases[] = {
        {640, 480, true, {0, 255, 255}, "MAPPING | KF: 0, LM: 0, KP: 1, track time: 4ms"},
        {640, 480, false, {255, 255, 0}, "LOCALIZATION | KF: 0, LM: 0, KP: 1, track time: 4ms"},
        {2048, 960, false, {255, 255, 0}, "LOCALIZATION | KF: 0, LM: 0, KP: 1, track time: 4ms"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text + " at " + std::to_string(c.cols));
        // Positions in the scaled image; the frame's keypoints are at full size.
        const float m = c.cols > 1024 ? 0.5f : 1.0f;
        // For the 2048 pixel frame m is 0.5, so the mark expected at x = 100 comes from a keypoint
        // at 100 / 0.5 = 200.
        const std::vector<cv::Point> drawn_at = {{100, 100}, {300, 100}, {500, 100}, {300, 300}};
        std::vector<cv::KeyPoint> keypts;
        for (const auto& pt : drawn_at) {
            keypts.emplace_back(pt.x / m, pt.y / m, 7);
        }
        tracker.curr_frm = testing::build_frame(cfg->camera.get(), keypts);
        // The entries match the keypoints by index. The first is valid, the second is flagged as
        // an outlier, the third has no observation and the fourth has no landmark, so one is drawn
        // and the text says KP: 1. They are set after curr_frm is assigned, which replaces the
        // whole frame.
        tracker.curr_frm.landmarks = {&observed, &observed, &unobserved, nullptr};
        tracker.curr_frm.outlier_flags = {false, true, false, false};
        publish(cv::Mat(c.rows, c.cols, CV_8UC1, cv::Scalar(200)), tracker_state::tracking, 4.0,
                c.mapping_is_enabled);

        const cv::Mat img = publisher.draw_frame(true);
        const cv::Vec3b grey = cv::Vec3b::all(200);
        // A filled dot of radius 2 in a square outline of half-size 5.
        EXPECT_EQ(img.at<cv::Vec3b>(drawn_at[0]), c.color);
        EXPECT_EQ(img.at<cv::Vec3b>(drawn_at[0] + cv::Point(2, 0)), c.color);
        EXPECT_EQ(img.at<cv::Vec3b>(drawn_at[0] + cv::Point(3, 0)), grey);
        EXPECT_EQ(img.at<cv::Vec3b>(drawn_at[0] + cv::Point(5, 0)), c.color);
        // The corner shows that the outline is a square: a circle of radius 5 would not reach (5,
        // 5), about 7.1 pixels away.
        EXPECT_EQ(img.at<cv::Vec3b>(drawn_at[0] + cv::Point(5, 5)), c.color);
        // The same offsets are expected for the 2048 pixel frame, so the marks keep their size and
        // are not shrunk with the image.
        EXPECT_EQ(img.at<cv::Vec3b>(drawn_at[0] + cv::Point(6, 0)), grey);
        for (unsigned int i = 1; i < drawn_at.size(); ++i) {
            EXPECT_EQ(img.at<cv::Vec3b>(drawn_at[i]), grey) << i;
        }

        // Both mark colours have a channel at 0 and the background is 200, so only the text passes
        // the test for pure white.
        cv::Mat white;
        cv::inRange(img, cv::Scalar::all(255), cv::Scalar::all(255), white);
        cv::Mat expected_white;
        cv::inRange(expected_frame(img.cols, img.rows, 0, c.text), cv::Scalar::all(255),
                    cv::Scalar::all(255), expected_white);
        EXPECT_EQ(cv::countNonZero(white != expected_white), 0);
    }
}

}  // namespace
}  // namespace kestrel
