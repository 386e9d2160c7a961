#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "kestrel/solve/landmark_position_fit.h"
#include "tests/support/similar_keyframe_pair.h"

namespace kestrel {
namespace solve {
namespace {

using testing::similar_keyframe_pair;

double angle_deg(const Eigen::Quaterniond& a, const Eigen::Quaterniond& b) {
    return a.angularDistance(b) * 180.0 / M_PI;
}

// Exact points of two posed keyframes give back their similarity, with the scale free and with
// the scale fixed at 1.
TEST(landmark_position_fit, recovers_the_similarity_of_exact_points) {
    for (const bool fix_scale : {false, true}) {
        SCOPED_TRACE(fix_scale ? "fixed scale" : "free scale");
        similar_keyframe_pair::options opts;
        opts.cam_pose_1w = util::se3quat(
            Eigen::Quaterniond(Eigen::AngleAxisd(0.3, Eigen::Vector3d(0.0, 1.0, 0.2).normalized())),
            Eigen::Vector3d(1.0, 0.5, -2.0));
        opts.cam_pose_2w = util::se3quat(Eigen::Quaterniond(Eigen::AngleAxisd(
                                             -0.2, Eigen::Vector3d(1.0, 0.0, 0.3).normalized())),
                                         Eigen::Vector3d(-0.5, 0.2, 1.0));
        opts.sim3_12 =
            util::sim3(opts.sim3_12.rotation(), opts.sim3_12.translation(), fix_scale ? 1.0 : 0.8);
        opts.num_outliers = 0;
        similar_keyframe_pair pair(opts);

        const util::sim3 fit = fit_similarity_to_landmark_positions(
            pair.keyfrm_1.get(), pair.keyfrm_2.get(), pair.matches(), fix_scale);
        EXPECT_LT(angle_deg(fit.rotation(), opts.sim3_12.rotation()), 1e-6);
        EXPECT_LT((fit.translation() - opts.sim3_12.translation()).norm(), 1e-6);
        EXPECT_NEAR(fit.scale(), opts.sim3_12.scale(), 1e-9);
    }
}

// A loop that closed wrongly on the ring scene: the two keyframes see a shallow patch of wall
// about 1 m away from places 0.46 m apart, and the similarity fitted to the reprojections
// turned by about 20 degrees in place of the sideways move. The landmarks' positions keep the
// true turn of 2.5 degrees and the move.
TEST(landmark_position_fit, a_shallow_patch_of_wall_keeps_the_true_rotation) {
    const std::vector<similar_keyframe_pair::correspondence> recorded =
        similar_keyframe_pair::read_recorded("loop_wall_patch_matches.txt");
    ASSERT_EQ(recorded.size(), 77u);
    similar_keyframe_pair pair(similar_keyframe_pair::options{}, recorded);
    const Eigen::Quaterniond truth(
        Eigen::AngleAxisd(2.52 * M_PI / 180.0, Eigen::Vector3d(0.829, 0.558, 0.043).normalized()));

    const util::sim3 fit = fit_similarity_to_landmark_positions(
        pair.keyfrm_1.get(), pair.keyfrm_2.get(), pair.matches(), false);
    EXPECT_LT(angle_deg(fit.rotation(), truth), 3.0);
    EXPECT_NEAR(fit.translation().x(), 0.46, 0.05);
}

}  // namespace
}  // namespace solve
}  // namespace kestrel
