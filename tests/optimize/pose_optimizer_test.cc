#include "kestrel/optimize/pose_optimizer.h"

#include <cmath>
#include <random>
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

// The squared image error of linked keypoint `idx` of `frm` at `pose_cw`, weighted by its
// inverse level sigma squared.
double weighted_chi_sq(const data::frame& frm, const unsigned int idx,
                       const Eigen::Matrix4d& pose_cw) {
    const Eigen::Vector3d pos_c =
        pose_cw.block<3, 3>(0, 0) * frm.landmarks[idx]->get_pos_in_world() +
        pose_cw.block<3, 1>(0, 3);
    Eigen::Vector2d reproj;
    float x_right = 0.0f;
    frm.camera->reproject_to_image(Eigen::Matrix3d::Identity(), Eigen::Vector3d::Zero(), pos_c,
                                   reproj, x_right);
    const auto& keypt = frm.undist_keypts[idx];
    const Eigen::Vector2d error = Eigen::Vector2d(keypt.pt.x, keypt.pt.y) - reproj;
    return error.squaredNorm() * frm.inv_level_sigma_sq.at(keypt.octave);
}

// Whether each keypoint is linked and, at `pose_cw`, within the monocular bound 5.99146.
std::vector<bool> inliers_at(const data::frame& frm, const Eigen::Matrix4d& pose_cw) {
    std::vector<bool> inliers(frm.landmarks.size(), false);
    for (unsigned int idx = 0; idx < frm.landmarks.size(); ++idx) {
        inliers[idx] = frm.landmarks[idx] && weighted_chi_sq(frm, idx, pose_cw) <= 5.99146f;
    }
    return inliers;
}

// The gradient of sum_i w_i chi2_i / 2 over the keypoints in `kept`, in a left increment
// (rotation vector, translation) of `pose_cw`, by central differences; w_i is the weight of a
// Huber kernel of `delta` on sqrt(chi2_i) at `pose_cw` (1 everywhere without a delta). At the
// end of a trial the optimiser leaves the pose where the gradient of that trial's cost vanishes.
Eigen::Matrix<double, 6, 1> cost_gradient(const data::frame& frm, const std::vector<bool>& kept,
                                          const Eigen::Matrix4d& pose_cw,
                                          const double delta = 0.0) {
    std::vector<double> weights(kept.size(), 1.0);
    for (unsigned int idx = 0; idx < kept.size(); ++idx) {
        const double norm = kept[idx] ? std::sqrt(weighted_chi_sq(frm, idx, pose_cw)) : 0.0;
        weights[idx] = 0.0 < delta && delta < norm ? delta / norm : 1.0;
    }
    const auto cost = [&](const Eigen::Matrix4d& pose) {
        double sum = 0.0;
        for (unsigned int idx = 0; idx < kept.size(); ++idx) {
            sum += kept[idx] ? 0.5 * weights[idx] * weighted_chi_sq(frm, idx, pose) : 0.0;
        }
        return sum;
    };
    const auto moved = [&](const int axis, const double step) {
        Eigen::Matrix<double, 6, 1> increment = Eigen::Matrix<double, 6, 1>::Zero();
        increment(axis) = step;
        Eigen::Matrix4d left = Eigen::Matrix4d::Identity();
        const Eigen::Vector3d omega = increment.head<3>();
        if (0.0 < omega.norm()) {
            left.block<3, 3>(0, 0) =
                Eigen::AngleAxisd(omega.norm(), omega.normalized()).toRotationMatrix();
        }
        left.block<3, 1>(0, 3) = increment.tail<3>();
        return Eigen::Matrix4d(left * pose_cw);
    };
    constexpr double step = 1e-6;
    Eigen::Matrix<double, 6, 1> gradient;
    for (int axis = 0; axis < 6; ++axis) {
        gradient(axis) = (cost(moved(axis, step)) - cost(moved(axis, -step))) / (2.0 * step);
    }
    return gradient;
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

// Excluded from a trial, an observation's error is recomputed at the new pose before it is
// classified again: from a start far enough off that one trial of one iteration leaves true
// observations beyond the bound, every one of them returns by the end.
TEST_F(pose_optimizer_on_scene, excluded_observations_return_when_their_error_is_recomputed) {
    keep_links(200);
    for (const auto idx : corrupted_) {
        frame().landmarks[idx] = nullptr;
    }
    const auto num_links = static_cast<unsigned int>(linked_indices().size());
    // 8 degrees and 20 centimetres off.
    Eigen::Matrix4d moved = Eigen::Matrix4d::Identity();
    moved.block<3, 3>(0, 0) =
        Eigen::AngleAxisd(8.0 * M_PI / 180.0, Eigen::Vector3d(-2, 1, 1).normalized())
            .toRotationMatrix();
    moved.block<3, 1>(0, 3) = Eigen::Vector3d(0.1, 0.15, -0.08);
    frame().set_cam_pose(moved * true_pose_);
    data::frame after_one_trial = frame();
    pose_optimizer(1, 1).optimize(after_one_trial);
    unsigned int num_flagged = 0;
    for (unsigned int idx = 0; idx < after_one_trial.landmarks.size(); ++idx) {
        num_flagged += after_one_trial.landmarks[idx] && after_one_trial.outlier_flags[idx];
    }
    ASSERT_GT(num_flagged, 10u) << "the fixture must leave observations out of the next trial";

    EXPECT_EQ(pose_optimizer(4, 1).optimize(frame()), num_links);
    EXPECT_EQ(count_flags(), 0u);
    EXPECT_LT(rotation_error(frame().pose_cw, true_pose_), 0.01 * M_PI / 180.0);
}

// The kernel schedule, checked at the pose each schedule leaves, with the links each trial kept
// worked out by the test (one trial of pose_optimizer(1, 10) is one trial with the Huber kernel
// of delta sqrt(5.99146) = 2.4477 over every link it is given). One trial: the kernel stays on,
// and the pose is stationary for the Huber cost over every link, the far-away ones included.
// Two trials: the kernel goes after the first, and the pose is stationary for the plain squared
// error of the links the first trial left in. 1.2 pixels of noise on every keypoint leave kept
// errors beyond delta, where the two costs differ.
TEST_F(pose_optimizer_on_scene, each_trial_ends_at_the_optimum_of_its_kernel) {
    std::mt19937 engine(17);
    std::normal_distribution<float> noise(0.0f, 1.2f);
    for (auto& keypt : frame().undist_keypts) {
        keypt.pt += cv::Point2f(noise(engine), noise(engine));
    }
    constexpr double huber_delta = 2.4477458;
    std::vector<bool> linked(frame().landmarks.size());
    for (unsigned int idx = 0; idx < linked.size(); ++idx) {
        linked[idx] = frame().landmarks[idx] != nullptr;
    }
    const double start_gradient = cost_gradient(frame(), linked, start_pose_, huber_delta).norm();

    // The links that the first trial leaves in.
    data::frame first = frame();
    pose_optimizer(1, 10).optimize(first);
    const std::vector<bool> after_first = inliers_at(frame(), first.pose_cw);

    struct schedule_case {
        unsigned int num_trials;
        const std::vector<bool>& kept;  // in the last trial
        double delta;                   // of the kernel in the last trial; 0 for none
    };
    for (const auto& c :
         {schedule_case{1, linked, huber_delta}, schedule_case{2, after_first, 0.0}}) {
        SCOPED_TRACE(c.num_trials);
        data::frame frm = frame();
        pose_optimizer(c.num_trials, 10).optimize(frm);
        const Eigen::Matrix<double, 6, 1> plain = cost_gradient(frame(), c.kept, frm.pose_cw);
        const Eigen::Matrix<double, 6, 1> robust =
            cost_gradient(frame(), c.kept, frm.pose_cw, huber_delta);
        const Eigen::Matrix<double, 6, 1>& gradient = c.delta > 0.0 ? robust : plain;
        const Eigen::Matrix<double, 6, 1>& other = c.delta > 0.0 ? plain : robust;
        // Stationary for its own cost, and (kept errors lie beyond delta) not for the other.
        EXPECT_GT(other.norm(), 100.0 * gradient.norm());
        EXPECT_LT(gradient.norm(), 1e-6 * start_gradient) << gradient.transpose();
    }
}

}  // namespace
}  // namespace optimize
}  // namespace kestrel
