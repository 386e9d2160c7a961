/*
 * Builds fisheye cameras from plain intrinsics or YAML text and checks the state they derive when
 * constructed: image bounds, grid cell factors, baseline and matrices. The bounds tests go through
 * the three ways the bounds come about, namely undistorted corners, undistorted edge points and
 * the 85 degree limits, and take their expected values from the camera's own undistortion or from
 * closed formulas. Projection and bearing conversion are compared with a perspective camera of
 * equal intrinsics. The last tests cover the YAML reader, the JSON output and the messages of
 * rejected parameters.
 */
#include "kestrel/camera/fisheye.h"

#include <cmath>
#include <limits>
#include <stdexcept>

#include <gtest/gtest.h>
#include <Eigen/Geometry>

#include "kestrel/camera/perspective.h"
#include "tests/support/camera_yaml.h"

namespace kestrel {
namespace camera {
namespace {

// Filled by position from brace lists, so the field order is part of every call: {640, 480, 400,
// 410, 320, 240, ...} means 640 columns, fy = 410 and cx = 320. Swapping two fields would still
// compile and change the cameras silently.
struct intrinsics_t {
    unsigned int cols, rows;
    double fx, fy, cx, cy, k1, k2, k3, k4;
};

// A positive baseline selects the stereo setup; with the default of 0 the camera is monocular.
fisheye make_camera(const intrinsics_t& in, const double focal_x_baseline = 0.0) {
    return fisheye("fish", focal_x_baseline > 0.0 ? setup_type::Stereo : setup_type::Monocular,
                   color_order::Gray, in.cols, in.rows, 30.0, in.fx, in.fy, in.cx, in.cy, in.k1,
                   in.k2, in.k3, in.k4, focal_x_baseline);
}

// The extreme undistorted corners, which the perspective rule takes as the bounds.
image_bounds corner_bounds(const fisheye& cam) {
    // The order matters for the indices below: 0 is top left, 1 top right, 2 bottom left, 3 bottom
    // right. The left side is therefore 0 and 2, the top side 0 and 1.
    std::vector<cv::KeyPoint> corners = {
        cv::KeyPoint(0.0f, 0.0f, 1.0f), cv::KeyPoint(cam.cols, 0.0f, 1.0f),
        cv::KeyPoint(0.0f, cam.rows, 1.0f), cv::KeyPoint(cam.cols, cam.rows, 1.0f)};
    std::vector<cv::KeyPoint> u;
    cam.undistort_keypoints(corners, u);
    return image_bounds(std::min(u[0].pt.x, u[2].pt.x), std::max(u[1].pt.x, u[3].pt.x),
                        std::min(u[0].pt.y, u[1].pt.y), std::max(u[2].pt.y, u[3].pt.y));
}

// EXPECT_FLOAT_EQ allows 4 units in the last place, enough for rounding differences between two
// ways of computing the same bound but not for a bound taken from another rule.
void expect_bounds(const image_bounds& actual, const image_bounds& expected) {
    EXPECT_FLOAT_EQ(actual.min_x, expected.min_x);
    EXPECT_FLOAT_EQ(actual.max_x, expected.max_x);
    EXPECT_FLOAT_EQ(actual.min_y, expected.min_y);
    EXPECT_FLOAT_EQ(actual.max_y, expected.max_y);
}

TEST(Fisheye, WithoutCoefficientsTheImageIsTheBoundsButUndistortionStillRuns) {
    const fisheye cam = make_camera({640, 480, 400, 410, 320, 240, 0, 0, 0, 0});
    expect_bounds(cam.image_bounds, image_bounds(0.0f, 640.0f, 0.0f, 480.0f));
    // The factor is in cells per pixel: 64 grid columns over a width of 640 give 0.1, so pixel
    // column 123 would fall into cell 12.
    EXPECT_DOUBLE_EQ(cam.inv_cell_width, 64.0 / 640.0);
    EXPECT_DOUBLE_EQ(cam.inv_cell_height, 48.0 / 480.0);
    EXPECT_EQ(cam.model_type, model_type::Fisheye);

    // Undistortion still runs: without coefficients the lens is equidistant, and a point at
    // normalised radius theta moves out to the pinhole radius tan(theta).
    const cv::KeyPoint keypt(123.25f, 77.5f, 31.0f, 45.0f, 0.5f, 3, 7);
    // Traced: a = -0.492 and b = -0.396 give theta = 0.632 and tan(theta) / theta = 1.158, so the
    // point moves from (123.25, 77.5) to about (92.1, 51.8), away from the principal point.
    const cv::KeyPoint undist = cam.undistort_keypoint(keypt);
    const double a = (123.25 - 320.0) / 400.0;
    const double b = (77.5 - 240.0) / 410.0;
    const double theta = std::hypot(a, b);
    EXPECT_NEAR(undist.pt.x, 320.0 + 400.0 * a * std::tan(theta) / theta, 1e-3);
    EXPECT_NEAR(undist.pt.y, 240.0 + 410.0 * b * std::tan(theta) / theta, 1e-3);
    EXPECT_EQ(undist.size, keypt.size);
    EXPECT_EQ(undist.angle, keypt.angle);
    EXPECT_EQ(undist.octave, keypt.octave);
    // The input had response 0.5 and class_id 7. Neither is carried over; the result holds the
    // defaults of cv::KeyPoint instead.
    EXPECT_EQ(undist.response, 0.0f);
    EXPECT_EQ(undist.class_id, -1);

    // The output starts with one element, so the check fails if an empty input returns early
    // without clearing it.
    std::vector<cv::KeyPoint> undist_keypts = {keypt};
    cam.undistort_keypoints({}, undist_keypts);
    EXPECT_TRUE(undist_keypts.empty());
}

TEST(Fisheye, UndistortionFollowsOpenCvsFisheyeModel) {
    const fisheye cam = make_camera({640, 480, 400, 410, 320, 240, 0.05, 0.01, 0.002, 0.001});
    // A ray at angle theta lands at radius theta_d = theta (1 + k1 theta^2 + ...) in the image;
    // undistortion moves it back to the pinhole position tan(theta).
    const double theta = 0.6;
    // With theta = 0.6, t2 is 0.36 and theta_d comes to about 0.6116.
    const double t2 = theta * theta;
    const double theta_d =
        theta * (1 + 0.05 * t2 + 0.01 * t2 * t2 + 0.002 * t2 * t2 * t2 + 0.001 * t2 * t2 * t2 * t2);
    // (0.6, 0.8) is a unit vector, so it sets the direction from the principal point and leaves
    // the radius at theta_d. The distorted point is about (466.8, 440.6) and its pinhole position
    // about (484.2, 464.4).
    const cv::KeyPoint dist(static_cast<float>(320 + 400 * theta_d * 0.6),
                            static_cast<float>(240 + 410 * theta_d * 0.8), 1.0f);
    const cv::KeyPoint undist = cam.undistort_keypoint(dist);
    EXPECT_NEAR(undist.pt.x, 320 + 400 * std::tan(theta) * 0.6, 0.05);
    EXPECT_NEAR(undist.pt.y, 240 + 410 * std::tan(theta) * 0.8, 0.05);
}

TEST(Fisheye, NarrowFieldOfViewUsesTheUndistortedCorners) {
    // The top-left corner is 1 radian from the axis on the normalised plane.
    const fisheye cam = make_camera({640, 480, 400, 400, 320, 240, 0.05, 0.0, 0.0, 0.0});
    // The corner's normalised offset is (320 / 400, 240 / 400) = (0.8, 0.6), whose length 1.0 is
    // below pi / 2. That selects the corner rule.
    expect_bounds(cam.image_bounds, corner_bounds(cam));
    EXPECT_LT(cam.image_bounds.min_x, 0.0f);
    EXPECT_GT(cam.image_bounds.max_x, 640.0f);
    // The bounds are subtracted in single precision and only then widened. Subtracting them as
    // doubles could round differently by more than EXPECT_DOUBLE_EQ tolerates.
    EXPECT_DOUBLE_EQ(cam.inv_cell_width,
                     64.0 / static_cast<double>(cam.image_bounds.max_x - cam.image_bounds.min_x));
}

TEST(Fisheye, WideFieldOfViewUsesTheEdgePointsWithinEightyFiveDegrees) {
    // r = sqrt(1.28^2 + 0.96^2) = 1.6 > pi / 2: the points where the principal axes meet the
    // edges lie 1.28 and 0.96 radians off the axis, inside the limits, and are the bounds.
    const fisheye mid = make_camera({1280, 960, 500, 500, 640, 480, 0.001, 0.0, 0.0, 0.0});
    // These four points lie on the lines through the principal point (640, 480), so one coordinate
    // of each has no offset and the other alone decides the bound.
    const auto left = mid.undistort_keypoint(cv::KeyPoint(0.0f, 480.0f, 1.0f));
    const auto right = mid.undistort_keypoint(cv::KeyPoint(1280.0f, 480.0f, 1.0f));
    const auto top = mid.undistort_keypoint(cv::KeyPoint(640.0f, 0.0f, 1.0f));
    const auto bottom = mid.undistort_keypoint(cv::KeyPoint(640.0f, 960.0f, 1.0f));
    expect_bounds(mid.image_bounds, image_bounds(left.pt.x, right.pt.x, top.pt.y, bottom.pt.y));
    // 640 - 500 is where a ray 45 degrees off the axis lands in a pinhole image. The left edge is
    // at about 1.28 radians, or 73 degrees, and must come out well beyond it.
    EXPECT_LT(left.pt.x, 640.0f - 500.0f);
    // The corner rule would have given other bounds.
    EXPECT_NE(mid.image_bounds.min_x, corner_bounds(mid).min_x);

    // r = 2.667: the edge points undistort beyond 85 degrees, so the limits cx -+ 300 / tan 5
    // and cy -+ 300 / tan 5 (in single precision) are the bounds.
    const fisheye wide = make_camera({1280, 960, 300, 300, 640, 480, -0.01, 0.0, 0.0, 0.0});
    // 300 / tan 5 is about 3429.016, added to and subtracted from 640 and 480. The comparison is
    // exact, so a change in the precision or order of this calculation shows up here.
    EXPECT_EQ(wide.image_bounds.min_x, -2789.015625f);
    EXPECT_EQ(wide.image_bounds.max_x, 4069.015625f);
    EXPECT_EQ(wide.image_bounds.min_y, -2949.015625f);
    EXPECT_EQ(wide.image_bounds.max_y, 3909.015625f);
}

TEST(Fisheye, FoldedOrFailedUndistortionFallsBackToTheEightyFiveDegreeLimits) {
    // The angle is 5 degrees in radians. A ray 85 degrees off the axis lands at f * tan 85 = f /
    // tan 5 from the principal point, about 11.43 focal lengths: limit(400) is roughly 4572.
    const auto limit = [](const double f) {
        return static_cast<float>(f / std::tan(0.08726646259971647));
    };
    // With k1 = -0.2 the lens folds over beyond a radius of 0.86, short of the corners at 1.0:
    // no corner undistorts, and every bound is its limit.
    const fisheye folded = make_camera({640, 480, 400, 400, 320, 240, -0.2, 0.0, 0.0, 0.0});
    // The x bounds are thus about -4252 and 4892, the y bounds about -4332 and 4812.
    expect_bounds(folded.image_bounds, image_bounds(320.0f - limit(400), 320.0f + limit(400),
                                                    240.0f - limit(400), 240.0f + limit(400)));

    // A principal point far left: the top-left corner is near the axis, the right-hand corners
    // are beyond the fold. The right bound is the limit, not a position left of cx (which made
    // max_x < min_x and every reprojection invisible).
    const fisheye off_centre = make_camera({640, 480, 300, 300, 100, 240, -0.05, 0.0, 0.0, 0.0});
    // The right-hand corners have the normalised offset (1.8, 0.8), a radius of 1.97, while this
    // lens folds at about 1.72. The bound becomes 100 + 3429.
    EXPECT_EQ(off_centre.image_bounds.max_x, static_cast<float>(100.0 + limit(300)));
    // The left corners have a radius of only 0.87 and do undistort, to about x = -46. The range
    // from -100 to 0 tells this value from the left limit, which would be near -3329.
    EXPECT_LT(off_centre.image_bounds.min_x, 0.0f);
    EXPECT_GT(off_centre.image_bounds.min_x, -100.0f);
    // The grid counts are positive, so a positive factor also shows that the maximum bound lies
    // above the minimum.
    EXPECT_GT(off_centre.inv_cell_width, 0.0);
    EXPECT_GT(off_centre.inv_cell_height, 0.0);
}

TEST(Fisheye, ProjectsLikeThePerspectiveCameraOfTheSameIntrinsics) {
    const fisheye fish = make_camera({640, 480, 400, 410, 320, 240, 0, 0, 0, 0}, 40.0);
    const perspective pinhole("pin", setup_type::Stereo, color_order::Gray, 640, 480, 30.0, 400,
                              410, 320, 240, 0, 0, 0, 0, 0, 40.0);
    // The baseline is given multiplied by fx: 40 / 400 = 0.1.
    EXPECT_DOUBLE_EQ(fish.true_baseline, 0.1);

    const cv::KeyPoint keypt(100.5f, 400.25f, 7.0f, 10.0f, 1.0f, 2);
    const Eigen::Vector3d bearing = fish.convert_keypoint_to_bearing(keypt);
    // Equality with the pinhole camera shows that the conversion takes a keypoint as already
    // undistorted. Even without coefficients, undistort_keypoint would have moved this one.
    EXPECT_EQ(bearing, pinhole.convert_keypoint_to_bearing(keypt));
    const cv::KeyPoint back = fish.convert_bearing_to_keypoint(bearing);
    EXPECT_NEAR(back.pt.x, keypt.pt.x, 1e-4);
    EXPECT_NEAR(back.pt.y, keypt.pt.y, 1e-4);
    // A bearing holds a direction only, so size, angle and octave come back as the defaults of
    // cv::KeyPoint, not as 7, 10 and 2.
    EXPECT_EQ(back.size, 0.0f);
    EXPECT_EQ(back.angle, -1.0f);
    EXPECT_EQ(back.octave, 0);

    eigen_alloc_vector_3d bearings;
    fish.convert_keypoints_to_bearings({keypt, keypt}, bearings);
    std::vector<cv::KeyPoint> keypts;
    fish.convert_bearings_to_keypoints(bearings, keypts);
    ASSERT_EQ(keypts.size(), 2u);
    EXPECT_EQ(keypts[1].pt, back.pt);

    const Eigen::Matrix3d rot = Eigen::AngleAxisd(0.1, Eigen::Vector3d::UnitY()).toRotationMatrix();
    const Eigen::Vector3d trans(0.1, -0.2, 0.3);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Inside, outside, exactly on u = min_x (not visible), behind, in the image plane, NaN.
    const Eigen::Vector3d points[] = {{0.2, 0.1, 2.0},  {3.0, 0.0, 1.0}, {-0.8, 0.0, 1.0},
                                      {0.0, 0.0, -2.0}, {0.0, 0.0, 0.0}, {nan, 0.0, 1.0}};
    for (const auto& point : points) {
        SCOPED_TRACE(point.transpose());
        // Both cameras start from the same marker values. If one writes its outputs for a point
        // and the other leaves them alone, the comparison below fails.
        Eigen::Vector2d fish_reproj(7.0, 8.0), pin_reproj(7.0, 8.0);
        float fish_x_right = 9.0f, pin_x_right = 9.0f;
        EXPECT_EQ(fish.reproject_to_image(rot, trans, point, fish_reproj, fish_x_right),
                  pinhole.reproject_to_image(rot, trans, point, pin_reproj, pin_x_right));
        // NaN never equals itself, so two results that both contain it need the second condition
        // to count as alike.
        EXPECT_TRUE(fish_reproj.cwiseEqual(pin_reproj).all() ||
                    (fish_reproj.hasNaN() && pin_reproj.hasNaN()));
        EXPECT_EQ(fish_x_right, pin_x_right);

        Eigen::Vector3d fish_bearing, pin_bearing;
        EXPECT_EQ(fish.reproject_to_bearing(rot, trans, point, fish_bearing),
                  pinhole.reproject_to_bearing(rot, trans, point, pin_bearing));
    }

    // (x, z) = (-320 / 400, 1) projects exactly onto u = min_x = 0: not visible.
    Eigen::Vector2d reproj;
    float x_right = 0.0f;
    EXPECT_FALSE(fish.reproject_to_image(Eigen::Matrix3d::Identity(), Eigen::Vector3d::Zero(),
                                         {-0.8, 0.0, 1.0}, reproj, x_right));
    // The position is written although the call returned false: a point in front of the camera but
    // outside the bounds still yields its projection.
    EXPECT_NEAR(reproj(0), 0.0, 1e-12);
    EXPECT_TRUE(fish.reproject_to_image(Eigen::Matrix3d::Identity(), Eigen::Vector3d::Zero(),
                                        {0.0, 0.0, 2.0}, reproj, x_right));
    // The right image coordinate is u - focal_x_baseline / z = 320 - 40 / 2 = 300.
    EXPECT_FLOAT_EQ(x_right, 320.0f - 20.0f);
}

TEST(Fisheye, YamlConstructorAndJson) {
    const YAML::Node yaml = YAML::Load(
        testing::with_key(testing::fisheye_camera_yaml(), "Camera.focal_x_baseline", "40"));
    const fisheye cam(yaml);
    EXPECT_EQ(cam.name, "fisheye camera");
    EXPECT_EQ(cam.color_order, color_order::RGB);
    // The setup comes from its own key. A positive baseline does not turn the camera into a stereo
    // one here, unlike in make_camera.
    EXPECT_EQ(cam.setup_type, setup_type::Monocular);
    EXPECT_DOUBLE_EQ(cam.true_baseline, 0.1);
    EXPECT_EQ(cam.distortion, Eigen::Vector4d(0.05, 0.01, 0.0, 0.0));
    // OpenCV's at<float> does not convert, so the element type of these matrices is as much a part
    // of the contract as their values.
    EXPECT_EQ(cam.distortion_cv.type(), CV_32F);
    EXPECT_EQ(cam.distortion_cv.total(), 4u);
    EXPECT_EQ(cam.camera_matrix(1, 1), 410.0);
    EXPECT_EQ(cam.camera_matrix_cv.at<float>(0, 2), 320.0f);

    const nlohmann::json expected = {{"model_type", "Fisheye"},
                                     {"setup_type", "Monocular"},
                                     {"color_order", "RGB"},
                                     {"cols", 640},
                                     {"rows", 480},
                                     {"fps", 30.0},
                                     {"focal_x_baseline", 40.0},
                                     {"num_grid_cols", 64},
                                     {"num_grid_rows", 48},
                                     {"fx", 400.0},
                                     {"fy", 410.0},
                                     {"cx", 320.0},
                                     {"cy", 240.0},
                                     {"k1", 0.05},
                                     {"k2", 0.01},
                                     {"k3", 0.0},
                                     {"k4", 0.0}};
    // The whole object is compared, so a missing, renamed or additional key fails the test. The
    // camera's name is not among the keys.
    EXPECT_EQ(cam.to_json(), expected);
}

TEST(Fisheye, YamlErrors) {
    // The keys are read from k4 down to fx: with both missing, k4 is the one reported.
    std::string yaml = testing::with_key(testing::fisheye_camera_yaml(), "Camera.k4", "");
    yaml = testing::with_key(yaml, "Camera.fx", "");
    try {
        fisheye cam(YAML::Load(yaml));
        ADD_FAILURE() << "no exception";
    } catch (const YAML::InvalidNode& e) {
        // yaml-cpp names the key in the exception's message, which makes the reading order
        // visible.
        EXPECT_NE(std::string(e.what()).find("Camera.k4"), std::string::npos) << e.what();
    }

    struct case_t {
        std::string key;
        std::string value;
        std::string message_start;
    };
    // Each entry replaces a single key of an otherwise valid configuration. The spellings .inf and
    // .nan are valid YAML numbers, so they pass the conversion and reach the check for finite
    // values, whereas x already fails to convert.
    const case_t cases[] = {
        {"Camera.fx", "0", "invalid camera parameter: Camera.fx must be finite and non-zero"},
        {"Camera.fy", ".inf", "invalid camera parameter: Camera.fy must be finite and non-zero"},
        {"Camera.cy", ".nan", "invalid camera parameter: Camera.cy must be finite"},
        {"Camera.k4", "-.inf", "invalid camera parameter: Camera.k4 must be finite"},
        {"Camera.rows", "0", "invalid camera parameter: the image size must not be zero"},
        {"Camera.setup", "mono", "Invalid setup type: mono"},
        {"Camera.k1", "x", "Camera.k1 must be a number, got x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key + ": " + c.value);
        try {
            fisheye cam(
                YAML::Load(testing::with_key(testing::fisheye_camera_yaml(), c.key, c.value)));
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& e) {
            // rfind with position 0 can match only at the start, so this tests for a prefix.
            // yaml-cpp's exceptions also derive from std::runtime_error and would be caught here,
            // hence the check of the text.
            EXPECT_EQ(std::string(e.what()).rfind(c.message_start, 0), 0u) << e.what();
        }
    }
}

}  // namespace
}  // namespace camera
}  // namespace kestrel
