/*
 * Checks the perspective camera in two parts. The first builds cameras directly, with k1 as the
 * only variable coefficient, and follows points through undistortion, reprojection and bearing
 * conversion against values worked out by hand. The second reads YAML text and covers the accepted
 * spellings of the enumerations, the constructor and the JSON output. The strict image bounds
 * found at construction decide which reprojected points count as visible.
 */
#include "kestrel/camera/perspective.h"

#include <limits>
#include <stdexcept>

#include <gtest/gtest.h>

#include "tests/support/camera_yaml.h"

namespace kestrel {
namespace camera {
namespace {

perspective make_camera(const double k1 = 0.0) {
    return perspective("cam", setup_type::Monocular, color_order::Gray, 640, 480, 30.0, 500.0,
                       510.0, 320.0, 240.0, k1, 0.0, 0.0, 0.0, 0.0);
}

TEST(Perspective, UndistortedCameraHasTheImageAsBounds) {
    const perspective cam = make_camera();
    EXPECT_EQ(cam.image_bounds.min_x, 0.0f);
    EXPECT_EQ(cam.image_bounds.max_x, 640.0f);
    EXPECT_EQ(cam.image_bounds.min_y, 0.0f);
    EXPECT_EQ(cam.image_bounds.max_y, 480.0f);
    EXPECT_DOUBLE_EQ(cam.inv_cell_width, 64.0 / 640.0);
    EXPECT_DOUBLE_EQ(cam.inv_cell_height, 48.0 / 480.0);
    // make_camera passes a focal_x_baseline of 0, and 0 / 500 stays 0.
    EXPECT_EQ(cam.true_baseline, 0.0);

    const cv::KeyPoint keypt(123.25f, 77.5f, 31.0f, 45.0f, 0.5f, 3);
    const cv::KeyPoint undist = cam.undistort_keypoint(keypt);
    EXPECT_NEAR(undist.pt.x, keypt.pt.x, 1e-3);
    EXPECT_NEAR(undist.pt.y, keypt.pt.y, 1e-3);
    EXPECT_EQ(undist.size, keypt.size);
    EXPECT_EQ(undist.angle, keypt.angle);
    EXPECT_EQ(undist.octave, keypt.octave);
    EXPECT_EQ(undist.response, 0.0f);
}

TEST(Perspective, BarrelDistortionWidensTheBounds) {
    const perspective cam = make_camera(-0.05);
    // With a negative k1 the lens draws points inwards, so undistortion pushes them out. The top
    // left corner has a normalised radius of 0.79 and moves out by about 3.5 percent, which puts
    // min_x near -11 and min_y near -8.
    EXPECT_LT(cam.image_bounds.min_x, 0.0f);
    EXPECT_GT(cam.image_bounds.max_x, 640.0f);
    EXPECT_LT(cam.image_bounds.min_y, 0.0f);
    EXPECT_GT(cam.image_bounds.max_y, 480.0f);

    std::vector<cv::KeyPoint> undist;
    cam.undistort_keypoints({}, undist);
    EXPECT_TRUE(undist.empty());
}

TEST(Perspective, ReprojectionUsesStrictBounds) {
    const perspective cam = make_camera();
    const Eigen::Matrix3d rot = Eigen::Matrix3d::Identity();
    const Eigen::Vector3d trans = Eigen::Vector3d::Zero();
    Eigen::Vector2d reproj;
    float x_right = 0.0f;

    // (x, z) = (-320/500, 1) projects exactly onto u = min_x = 0.
    EXPECT_FALSE(cam.reproject_to_image(rot, trans, {-320.0 / 500.0, 0.0, 1.0}, reproj, x_right));
    // The projection is written even though the point is rejected for lying on the bound.
    EXPECT_NEAR(reproj(0), 0.0, 1e-12);
    EXPECT_TRUE(cam.reproject_to_image(rot, trans, {0.1, -0.2, 2.0}, reproj, x_right));
    // x / z = 0.05 and y / z = -0.1 give the pixel (345, 189). Without a baseline nothing is
    // subtracted for the right image, so x_right equals u.
    EXPECT_DOUBLE_EQ(reproj(0), 500.0 * 0.05 + 320.0);
    EXPECT_DOUBLE_EQ(reproj(1), 510.0 * -0.1 + 240.0);
    EXPECT_FLOAT_EQ(x_right, static_cast<float>(reproj(0)));

    // Behind the camera or in the image plane: false, outputs untouched.
    for (const double z : {0.0, -1.0, std::numeric_limits<double>::quiet_NaN()}) {
        // Set again for each depth, so that a write in one pass cannot hide behind the next. NaN
        // is among the depths because every ordered comparison with it is false: a test for z <= 0
        // alone would let it through.
        reproj << 7.0, 8.0;
        x_right = 9.0f;
        EXPECT_FALSE(cam.reproject_to_image(rot, trans, {0.0, 0.0, z}, reproj, x_right));
        EXPECT_EQ(reproj, Eigen::Vector2d(7.0, 8.0));
        EXPECT_EQ(x_right, 9.0f);
    }

    Eigen::Vector3d bearing;
    EXPECT_TRUE(cam.reproject_to_bearing(rot, trans, {0.0, 0.0, 3.0}, bearing));
    // The result has unit length whatever the depth: (0, 0, 3) becomes (0, 0, 1).
    EXPECT_TRUE(bearing.isApprox(Eigen::Vector3d::UnitZ()));
}

TEST(Perspective, BearingRoundTrip) {
    const perspective cam = make_camera();
    const cv::KeyPoint keypt(100.5f, 400.25f, 7.0f, 10.0f, 1.0f, 2);
    const Eigen::Vector3d bearing = cam.convert_keypoint_to_bearing(keypt);
    // The bearing is the ray (-0.439, 0.314, 1) scaled to unit length, so the way back has to
    // divide by z before applying the focal lengths.
    EXPECT_NEAR(bearing.norm(), 1.0, 1e-12);
    const cv::KeyPoint back = cam.convert_bearing_to_keypoint(bearing);
    EXPECT_NEAR(back.pt.x, keypt.pt.x, 1e-4);
    EXPECT_NEAR(back.pt.y, keypt.pt.y, 1e-4);
    EXPECT_EQ(back.size, 0.0f);
    EXPECT_EQ(back.angle, -1.0f);
    EXPECT_EQ(back.octave, 0);

    eigen_alloc_vector_3d bearings;
    cam.convert_keypoints_to_bearings({keypt, keypt}, bearings);
    ASSERT_EQ(bearings.size(), 2u);
    std::vector<cv::KeyPoint> keypts;
    cam.convert_bearings_to_keypoints(bearings, keypts);
    // ASSERT ends the test here on a wrong size, before keypts[1] is accessed.
    ASSERT_EQ(keypts.size(), 2u);
    EXPECT_NEAR(keypts[1].pt.x, keypt.pt.x, 1e-4);
}

TEST(Perspective, ReadersAndParsers) {
    const auto yaml_with = [](const std::string& key, const std::string& value) {
        return YAML::Load(testing::with_key(testing::perspective_camera_yaml(), key, value));
    };
    // An empty value stands for a missing key, for which the colour order falls back to Gray.
    EXPECT_EQ(base::read_color_order(yaml_with("Camera.color_order", "")), color_order::Gray);
    // The reader folds the variants with an alpha channel into the plain orders, but it is
    // case-sensitive.
    EXPECT_EQ(base::read_color_order(yaml_with("Camera.color_order", "RGBA")), color_order::RGB);
    EXPECT_EQ(base::read_color_order(yaml_with("Camera.color_order", "BGRA")), color_order::BGR);
    EXPECT_THROW(base::read_color_order(yaml_with("Camera.color_order", "rgb")),
                 std::runtime_error);
    EXPECT_EQ(base::read_setup_type(yaml_with("Camera.setup", "RGBD")), setup_type::RGBD);
    EXPECT_EQ(base::read_model_type(yaml_with("Camera.model", "equirectangular")),
              model_type::Equirectangular);

    EXPECT_EQ(base::parse_color_order("BGR"), color_order::BGR);
    // The parse functions take the names used in the JSON output and are stricter than the YAML
    // readers: RGBA is refused here, and the model is spelt Fisheye with a capital.
    EXPECT_THROW(base::parse_color_order("RGBA"), std::runtime_error);
    EXPECT_EQ(base::parse_setup_type("Stereo"), setup_type::Stereo);
    EXPECT_THROW(base::parse_setup_type("stereo"), std::runtime_error);
    EXPECT_EQ(base::parse_model_type("Fisheye"), model_type::Fisheye);
}

TEST(Perspective, YamlConstructorAndJson) {
    const YAML::Node yaml = YAML::Load(
        testing::with_key(testing::perspective_camera_yaml(), "Camera.focal_x_baseline", "50"));
    const perspective cam(yaml);
    EXPECT_EQ(cam.name, "test camera");
    EXPECT_EQ(cam.color_order, color_order::BGR);
    // 50 / 500 = 0.1.
    EXPECT_DOUBLE_EQ(cam.true_baseline, 0.1);
    EXPECT_EQ(cam.get_setup_type_string(), "Monocular");

    const nlohmann::json json = cam.to_json();
    EXPECT_EQ(json.at("model_type"), "Perspective");
    EXPECT_EQ(json.at("setup_type"), "Monocular");
    EXPECT_EQ(json.at("color_order"), "BGR");
    EXPECT_EQ(json.at("cols"), 640);
    EXPECT_EQ(json.at("num_grid_cols"), 64);
    EXPECT_EQ(json.at("fy"), 510.0);
    EXPECT_EQ(json.at("focal_x_baseline"), 50.0);
    // One key more than the fisheye camera writes, since this model has five distortion
    // coefficients instead of four. The count catches keys that the lookups above would not
    // notice.
    EXPECT_EQ(json.size(), 18u);
}

}  // namespace
}  // namespace camera
}  // namespace kestrel
