#include "kestrel/optimize/pose_optimizer.h"

#include <cmath>
#include <vector>

#include <gtest/gtest.h>
#include <Eigen/Geometry>

#include "kestrel/data/frame.h"
#include "kestrel/data/landmark.h"
#include "tests/support/tracking_scene.h"

namespace kestrel {
namespace optimize {
namespace {

// The angle of the rotation between two poses, in radians.
double rotation_error(const Eigen::Matrix4d& a, const Eigen::Matrix4d& b) {
    const Eigen::Matrix3d delta = a.block<3, 3>(0, 0) * b.block<3, 3>(0, 0).transpose();
    return Eigen::AngleAxisd(delta).angle();
}

double centre_error(const Eigen::Matrix4d& a, const Eigen::Matrix4d& b) {
    const Eigen::Vector3d centre_a = -a.block<3, 3>(0, 0).transpose() * a.block<3, 1>(0, 3);
    const Eigen::Vector3d centre_b = -b.block<3, 3>(0, 0).transpose() * b.block<3, 1>(0, 3);
    return (centre_a - centre_b).norm();
}

// A rendered frame linked to landmarks at the true points of its keypoints, its pose moved by
// 2 degrees and about 5 centimetres; every tenth link is replaced by the landmark of a keypoint
// far away, an outlier.
class pose_optimizer_on_scene : public ::testing::Test {
protected:
    void SetUp() override {
        scene_ = testing::make_tracking_scene(tools::path_kind::loop, 200, 200, 1500);
        scene_->current = std::move(scene_->reference);
        scene_->current.map();
        true_pose_ = frame().pose_cw;

        auto& links = frame().landmarks;
        const auto linked = linked_indices();
        for (unsigned int k = 0; k < linked.size(); k += 10) {
            const unsigned int idx = linked[k];
            links[idx] = links[linked[(k + linked.size() / 2) % linked.size()]];
            corrupted_.push_back(idx);
        }
        frame().outlier_flags.assign(links.size(), false);

        Eigen::Matrix4d moved = Eigen::Matrix4d::Identity();
        moved.block<3, 3>(0, 0) =
            Eigen::AngleAxisd(2.0 * M_PI / 180.0, Eigen::Vector3d(1, 2, 3).normalized())
                .toRotationMatrix();
        moved.block<3, 1>(0, 3) = Eigen::Vector3d(0.03, -0.02, 0.035);
        start_pose_ = moved * true_pose_;
        frame().set_cam_pose(start_pose_);
    }

    data::frame& frame() { return scene_->current.view.frame; }

    std::vector<unsigned int> linked_indices() {
        std::vector<unsigned int> indices;
        for (unsigned int idx = 0; idx < frame().landmarks.size(); ++idx) {
            if (frame().landmarks[idx]) {
                indices.push_back(idx);
            }
        }
        return indices;
    }

    // Keeps the links of the first `count` linked keypoints only.
    void keep_links(const unsigned int count) {
        const auto linked = linked_indices();
        for (unsigned int k = count; k < linked.size(); ++k) {
            frame().landmarks[linked[k]] = nullptr;
        }
    }

    unsigned int count_flags() {
        unsigned int count = 0;
        for (unsigned int idx = 0; idx < frame().landmarks.size(); ++idx) {
            count += frame().landmarks[idx] && frame().outlier_flags[idx] ? 1 : 0;
        }
        return count;
    }

    std::unique_ptr<testing::tracking_scene> scene_;
    Eigen::Matrix4d true_pose_;
    Eigen::Matrix4d start_pose_;
    std::vector<unsigned int> corrupted_;
};

// The pose comes back to the truth, the replaced links are flagged as outliers, almost nothing
// else is, and the count returned is that of the unflagged links.
TEST_F(pose_optimizer_on_scene, recovers_the_pose_and_flags_the_outliers) {
    const auto num_links = static_cast<unsigned int>(linked_indices().size());
    ASSERT_GT(num_links, 800u);
    const pose_optimizer optimizer(4, 10);
    const unsigned int num_inliers = optimizer.optimize(frame());

    EXPECT_LT(rotation_error(frame().pose_cw, true_pose_), 0.05 * M_PI / 180.0);
    EXPECT_LT(centre_error(frame().pose_cw, true_pose_), 0.005);
    EXPECT_TRUE(frame().rot_cw.isApprox(frame().pose_cw.block<3, 3>(0, 0)));
    EXPECT_EQ(num_inliers, num_links - count_flags());
    unsigned int flagged_corrupted = 0;
    for (const auto idx : corrupted_) {
        flagged_corrupted += frame().outlier_flags[idx] ? 1 : 0;
    }
    EXPECT_GE(flagged_corrupted, 95 * corrupted_.size() / 100);
    EXPECT_LT(count_flags() - flagged_corrupted, num_links / 50);
    // The links themselves stay.
    EXPECT_EQ(linked_indices().size(), num_links);
}

// Fewer than five usable links: nothing is optimised, the pose stays and the flags of the
// links used are cleared; a link to a landmark being erased is not used and keeps its flag.
TEST_F(pose_optimizer_on_scene, too_few_links_and_erased_landmarks) {
    keep_links(5);
    const auto linked = linked_indices();
    ASSERT_EQ(linked.size(), 5u);
    frame().outlier_flags.assign(frame().landmarks.size(), true);
    data::landmark* const erased = frame().landmarks[linked[0]];
    erased->prepare_for_erasing();
    ASSERT_TRUE(erased->will_be_erased());

    const pose_optimizer optimizer(4, 10);
    EXPECT_EQ(optimizer.optimize(frame()), 0u);
    EXPECT_EQ(frame().pose_cw, start_pose_);
    EXPECT_TRUE(frame().outlier_flags[linked[0]]);
    for (unsigned int k = 1; k < 5; ++k) {
        EXPECT_FALSE(frame().outlier_flags[linked[k]]) << k;
    }

    // A frame without keypoints.
    data::frame empty = frame();
    empty.landmarks.clear();
    empty.outlier_flags.clear();
    empty.undist_keypts.clear();
    EXPECT_EQ(optimizer.optimize(empty), 0u);
}

// A frame whose outlier flags were never sized gets one per keypoint; a keypoint whose octave
// lies beyond the frame's pyramid tables is not used.
TEST_F(pose_optimizer_on_scene, unsized_flags_and_octaves_beyond_the_tables) {
    const auto linked = linked_indices();
    frame().outlier_flags.clear();
    frame().undist_keypts[linked[1]].octave = 50;
    const pose_optimizer optimizer(4, 10);
    const unsigned int num_inliers = optimizer.optimize(frame());
    ASSERT_EQ(frame().outlier_flags.size(), frame().landmarks.size());
    EXPECT_FALSE(frame().outlier_flags[linked[1]]);
    EXPECT_EQ(num_inliers, linked.size() - 1 - count_flags());
    EXPECT_LT(rotation_error(frame().pose_cw, true_pose_), 0.05 * M_PI / 180.0);
}

// When a trial leaves fewer than five inliers the trials stop, but the pose found is written and
// the small count returned.
TEST_F(pose_optimizer_on_scene, stops_early_and_still_writes_the_pose) {
    const auto linked = linked_indices();
    std::vector<data::landmark*> far_away;
    for (unsigned int k = 0; k < 3; ++k) {
        far_away.push_back(frame().landmarks[linked[linked.size() / 2 + 40 * k]]);
    }
    keep_links(7);
    // Three of the seven links point far away.
    for (unsigned int k = 0; k < 3; ++k) {
        frame().landmarks[linked[k]] = far_away[k];
    }
    const pose_optimizer optimizer(4, 10);
    const unsigned int num_inliers = optimizer.optimize(frame());
    EXPECT_LT(num_inliers, 5u);
    EXPECT_EQ(num_inliers, 7u - count_flags());
    EXPECT_NE(frame().pose_cw, start_pose_);
}

// One trial keeps the robust kernels throughout; the standard schedule ends at least as close to
// the truth.
TEST_F(pose_optimizer_on_scene, number_of_trials_changes_the_schedule) {
    data::frame copy = frame();
    const unsigned int one = pose_optimizer(1, 10).optimize(copy);
    const unsigned int four = pose_optimizer(4, 10).optimize(frame());
    EXPECT_GT(one, 0u);
    EXPECT_GT(four, 0u);
    EXPECT_LE(rotation_error(frame().pose_cw, true_pose_),
              rotation_error(copy.pose_cw, true_pose_) + 1e-4);
}

}  // namespace
}  // namespace optimize
}  // namespace kestrel
