// ORB features of consecutive rendered frames move as the true camera motion says: the
// scene's texture is trackable and the ground truth fits the images. Both OpenCV's extractor
// and the project's (with the settings of the synthetic configuration) are checked.

#include <algorithm>
#include <cmath>

#include <gtest/gtest.h>
#include <opencv2/features2d.hpp>

#include "kestrel/feature/orb_extractor.h"
#include "tests/support/synthetic_scene.h"

namespace kestrel {
namespace tools {
namespace {

enum class extractor { opencv, kestrel };

void extract(extractor which, const cv::Mat& gray, std::vector<cv::KeyPoint>& keys,
             cv::Mat& descriptors) {
    if (which == extractor::opencv) {
        cv::ORB::create(1000)->detectAndCompute(gray, cv::noArray(), keys, descriptors);
        return;
    }
    feature::orb_params params;
    params.max_num_keypoints = 1000;
    feature::orb_extractor orb(params);
    orb.extract(gray, cv::Mat(), keys, descriptors);
}

struct motion_case {
    const char* name;
    path_kind kind;
    std::size_t frame;
    std::size_t step;  // frames between the two images
};

class OrbUnderTrueMotion : public ::testing::TestWithParam<motion_case> {};

TEST_P(OrbUnderTrueMotion, MatchesReprojectWithinTwoPixels) {
    const motion_case& c = GetParam();
    const auto& synthetic = testing::synthetic_scene::shared();
    const auto poses = synthetic.path(c.kind);
    const Eigen::Matrix4d& first_pose = poses.at(c.frame);
    const Eigen::Matrix4d& second_pose = poses.at(c.frame + c.step);

    cv::Mat depth;
    const cv::Mat first = synthetic.render_gray(first_pose, &depth);
    const cv::Mat second = synthetic.render_gray(second_pose);

    for (const extractor which : {extractor::opencv, extractor::kestrel}) {
        SCOPED_TRACE(which == extractor::opencv ? "OpenCV's ORB" : "kestrel's ORB");
        std::vector<cv::KeyPoint> first_keys, second_keys;
        cv::Mat first_descriptors, second_descriptors;
        extract(which, first, first_keys, first_descriptors);
        extract(which, second, second_keys, second_descriptors);
        ASSERT_GT(first_keys.size(), 800u) << "too little texture";

        cv::BFMatcher matcher(cv::NORM_HAMMING, true);
        std::vector<cv::DMatch> matches;
        matcher.match(first_descriptors, second_descriptors, matches);

        // Back-project each first keypoint with its rendered depth, move it by the true relative
        // pose and compare with the matched keypoint.
        const auto& cam = synthetic.camera();
        const Eigen::Matrix4d second_from_first = testing::to_cam_pose(second_pose) * first_pose;
        std::size_t considered = 0;
        std::size_t within = 0;
        for (const auto& m : matches) {
            if (m.distance > 50) {
                continue;
            }
            const cv::Point2f& p = first_keys[m.queryIdx].pt;
            const float z = depth.at<float>(static_cast<int>(std::lround(p.y)),
                                            static_cast<int>(std::lround(p.x)));
            if (z <= 0.0f) {
                continue;
            }
            const Eigen::Vector3d in_first(z * (p.x - cam.cx) / cam.fx, z * (p.y - cam.cy) / cam.fy,
                                           z);
            const Eigen::Vector3d in_second = second_from_first.block<3, 3>(0, 0) * in_first +
                                              second_from_first.block<3, 1>(0, 3);
            if (in_second.z() <= 0.0) {
                continue;
            }
            const Eigen::Vector2d predicted = cam.project(in_second);
            const cv::Point2f& q = second_keys[m.trainIdx].pt;
            ++considered;
            within += std::hypot(predicted.x() - q.x, predicted.y() - q.y) < 2.0;
        }
        ASSERT_GT(considered, 300u) << c.name;
        EXPECT_GT(static_cast<double>(within), 0.8 * static_cast<double>(considered)) << c.name;
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, OrbUnderTrueMotion,
                         ::testing::Values(motion_case{"loop_start", path_kind::loop, 0, 1},
                                           motion_case{"loop_far_side", path_kind::loop, 520, 3},
                                           motion_case{"forward", path_kind::forward, 150, 2},
                                           motion_case{"sideways", path_kind::sideways, 100, 3},
                                           motion_case{"rotation", path_kind::rotation, 40, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

// Parallax, the image motion that the rotation alone does not explain, between frame 0 and a
// later frame of each path: none on the spot, plenty where the camera translates.
struct parallax_case {
    const char* name;
    path_kind kind;
    std::size_t frame;
    double min_median_px;
    double max_median_px;
};

class PathParallax : public ::testing::TestWithParam<parallax_case> {};

TEST_P(PathParallax, MatchesWhatThePathPromises) {
    const auto& c = GetParam();
    const auto& synthetic = testing::synthetic_scene::shared();
    const auto poses = synthetic.path(c.kind);
    const auto points = synthetic.sample_points(poses[0], 300, 17);
    const auto first = synthetic.observe(poses[0], points);
    const auto later = synthetic.observe(poses[c.frame], points);
    const Eigen::Matrix3d rotation =
        poses[c.frame].block<3, 3>(0, 0).transpose() * poses[0].block<3, 3>(0, 0);
    const auto& cam = synthetic.camera();

    std::vector<double> parallax;
    for (const auto& a : first) {
        for (const auto& b : later) {
            if (a.point != b.point) {
                continue;
            }
            // The first ray turned by the relative rotation, projected into the later image.
            const Eigen::Vector3d ray((a.pixel.x() - cam.cx) / cam.fx,
                                      (a.pixel.y() - cam.cy) / cam.fy, 1.0);
            const Eigen::Vector3d turned = rotation * ray;
            if (turned.z() > 0.0) {
                parallax.push_back((cam.project(turned) - b.pixel).norm());
            }
        }
    }
    ASSERT_GT(parallax.size(), 100u) << c.name;
    std::sort(parallax.begin(), parallax.end());
    const double median = parallax[parallax.size() / 2];
    EXPECT_GE(median, c.min_median_px) << c.name;
    EXPECT_LE(median, c.max_median_px) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Paths, PathParallax,
    ::testing::Values(parallax_case{"rotation", path_kind::rotation, 40, 0.0, 1e-6},
                      parallax_case{"sideways", path_kind::sideways, 30, 30.0, 1e3},
                      parallax_case{"loop", path_kind::loop, 30, 20.0, 1e3},
                      parallax_case{"forward", path_kind::forward, 30, 10.0, 1e3}),
    [](const auto& info) { return std::string(info.param.name); });

// Place recognition needs distinct places: the start of the loop, seen again at its end, shares
// many distinctive features with it; the far side of the room shares almost none.
TEST(OrbPlaces, RevisitedPlaceMatchesAndDistantPlacesDoNot) {
    const auto& synthetic = testing::synthetic_scene::shared();
    const auto poses = synthetic.path(path_kind::loop);
    auto orb = cv::ORB::create(1000);
    auto describe = [&](std::size_t frame) {
        std::vector<cv::KeyPoint> keys;
        cv::Mat descriptors;
        orb->detectAndCompute(synthetic.render_gray(poses.at(frame)), cv::noArray(), keys,
                              descriptors);
        return descriptors;
    };
    // Matches passing Lowe's ratio test at 0.7 and a Hamming distance of 50.
    cv::BFMatcher matcher(cv::NORM_HAMMING);
    auto distinctive_matches = [&](const cv::Mat& a, const cv::Mat& b) {
        std::vector<std::vector<cv::DMatch>> knn;
        matcher.knnMatch(a, b, knn, 2);
        int count = 0;
        for (const auto& m : knn) {
            count += m.size() == 2 && m[0].distance < 50 && m[0].distance < 0.7 * m[1].distance;
        }
        return count;
    };
    const cv::Mat start = describe(0);
    const int revisit = distinctive_matches(start, describe(poses.size() - 4));
    EXPECT_GT(revisit, 300);
    for (const std::size_t far : {225u, 450u, 675u}) {
        EXPECT_LT(distinctive_matches(start, describe(far)), revisit / 10) << far;
    }
}

}  // namespace
}  // namespace tools
}  // namespace kestrel
