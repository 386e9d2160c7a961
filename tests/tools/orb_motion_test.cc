// ORB features of consecutive rendered frames move as the true camera motion says: the
// scene's texture is trackable and the ground truth fits the images.

#include <cmath>

#include <gtest/gtest.h>
#include <opencv2/features2d.hpp>

#include "tests/support/synthetic_scene.h"

namespace kestrel {
namespace tools {
namespace {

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

    auto orb = cv::ORB::create(1000);
    std::vector<cv::KeyPoint> first_keys, second_keys;
    cv::Mat first_descriptors, second_descriptors;
    orb->detectAndCompute(first, cv::noArray(), first_keys, first_descriptors);
    orb->detectAndCompute(second, cv::noArray(), second_keys, second_descriptors);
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
        const float z =
            depth.at<float>(static_cast<int>(std::lround(p.y)), static_cast<int>(std::lround(p.x)));
        if (z <= 0.0f) {
            continue;
        }
        const Eigen::Vector3d in_first(z * (p.x - cam.cx) / cam.fx, z * (p.y - cam.cy) / cam.fy, z);
        const Eigen::Vector3d in_second =
            second_from_first.block<3, 3>(0, 0) * in_first + second_from_first.block<3, 1>(0, 3);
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

INSTANTIATE_TEST_SUITE_P(Paths, OrbUnderTrueMotion,
                         ::testing::Values(motion_case{"loop_start", path_kind::loop, 0, 1},
                                           motion_case{"loop_far_side", path_kind::loop, 520, 3},
                                           motion_case{"forward", path_kind::forward, 150, 2},
                                           motion_case{"sideways", path_kind::sideways, 100, 3},
                                           motion_case{"rotation", path_kind::rotation, 40, 2}),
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
