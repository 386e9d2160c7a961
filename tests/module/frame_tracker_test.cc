// The three pose strategies of the frame tracker on rendered frames of the synthetic room: a
// keyframe whose landmarks sit at the true scene points, and later frames of the same path.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <Eigen/Geometry>

#include "kestrel/data/keyframe.h"
#include "kestrel/data/landmark.h"
#include "kestrel/module/frame_tracker.h"
#include "tests/support/captured_log.h"
#include "tests/support/synthetic_frame.h"
#include "tests/support/synthetic_scene.h"
#include "tests/support/tracking_scene.h"

namespace kestrel {
namespace {

unsigned int num_links(const data::frame& frm) {
    unsigned int count = 0;
    for (const auto* lm : frm.landmarks) {
        count += lm ? 1 : 0;
    }
    return count;
}

double rotation_error_deg(const Eigen::Matrix4d& a, const Eigen::Matrix4d& b) {
    const Eigen::Matrix3d rot = a.block<3, 3>(0, 0).transpose() * b.block<3, 3>(0, 0);
    return Eigen::AngleAxisd(rot).angle() * 180.0 / M_PI;
}

double center_error(const Eigen::Matrix4d& a, const Eigen::Matrix4d& b) {
    const auto center = [](const Eigen::Matrix4d& pose_cw) -> Eigen::Vector3d {
        return -pose_cw.block<3, 3>(0, 0).transpose() * pose_cw.block<3, 1>(0, 3);
    };
    return (center(a) - center(b)).norm();
}

// A keyframe at frame 100 of the sideways path with landmarks at the true points of its
// keypoints (the shared tracking scene); the last frame is the keyframe's frame with the same
// links, the current frame is frame 104.
class frame_tracker_test : public ::testing::Test {
protected:
    frame_tracker_test()
        : scene_(testing::make_tracking_scene(tools::path_kind::sideways, 100, 104, 1500,
                                              &testing::scene_vocabulary())) {
        scene_->reference.map();
        ref_keyfrm_ = scene_->reference.keyframe.get();
        last_frm_ = scene_->reference.view.frame;
    }

    camera::base* camera() const { return scene_->camera.get(); }
    // A fresh copy of the current frame, without links.
    data::frame current_frame() const { return scene_->current.view.frame; }
    // The true pose of the current frame relative to the last frame.
    Eigen::Matrix4d true_velocity() const {
        return scene_->current.view.frame.pose_cw * last_frm_.pose_cw.inverse();
    }

    std::unique_ptr<testing::tracking_scene> scene_;
    data::keyframe* ref_keyfrm_ = nullptr;
    data::frame last_frm_;
};

enum class strategy { motion, bow, robust };

struct strategy_case {
    std::string name;
    strategy kind;
};

class frame_tracker_strategy : public frame_tracker_test,
                               public ::testing::WithParamInterface<strategy_case> {
protected:
    bool track(const module::frame_tracker& tracker, data::frame& curr) const {
        switch (GetParam().kind) {
            case strategy::motion:
                return tracker.motion_based_track(curr, last_frm_, true_velocity());
            case strategy::bow:
                return tracker.bow_match_based_track(curr, last_frm_, ref_keyfrm_);
            case strategy::robust:
                return tracker.robust_match_based_track(curr, last_frm_, ref_keyfrm_);
        }
        return false;
    }
};

TEST_P(frame_tracker_strategy, finds_the_true_pose_and_keeps_only_inlier_links) {
    const module::frame_tracker tracker(camera(), 10);
    auto curr = current_frame();
    const Eigen::Matrix4d truth = curr.pose_cw;
    curr.set_cam_pose(Eigen::Matrix4d::Identity());

    ASSERT_TRUE(track(tracker, curr));
    EXPECT_LT(rotation_error_deg(curr.pose_cw, truth), 0.3);
    EXPECT_LT(center_error(curr.pose_cw, truth), 0.02);
    const unsigned int num_inliers = num_links(curr);
    EXPECT_GE(num_inliers, 30u);
    for (unsigned int idx = 0; idx < curr.n_keypts; ++idx) {
        EXPECT_FALSE(curr.outlier_flags.at(idx));
    }

    // The minimum is inclusive: exactly that many inliers still succeed, one more fails (not
    // for the robust strategy, whose essential-matrix RANSAC draws at random).
    if (GetParam().kind == strategy::robust) {
        return;
    }
    auto again = current_frame();
    EXPECT_TRUE(track(module::frame_tracker(camera(), num_inliers), again));
    auto once_more = current_frame();
    EXPECT_FALSE(track(module::frame_tracker(camera(), num_inliers + 1), once_more));
}

INSTANTIATE_TEST_SUITE_P(rendered, frame_tracker_strategy,
                         ::testing::Values(strategy_case{"motion_model", strategy::motion},
                                           strategy_case{"reference_keyframe", strategy::bow},
                                           strategy_case{"robust", strategy::robust}),
                         [](const auto& info) { return info.param.name; });

TEST_F(frame_tracker_test, a_wrong_motion_model_fails_after_the_wider_second_search) {
    const testing::captured_log log;
    const module::frame_tracker tracker(camera(), 10);
    auto curr = current_frame();
    // Turned by 20 degrees from the truth: no landmark projects near its keypoint, even in the
    // doubled window.
    Eigen::Matrix4d turn = Eigen::Matrix4d::Identity();
    turn.block<3, 3>(0, 0) =
        Eigen::AngleAxisd(20.0 * M_PI / 180.0, Eigen::Vector3d::UnitY()).toRotationMatrix();
    const Eigen::Matrix4d velocity = turn * true_velocity();
    EXPECT_FALSE(tracker.motion_based_track(curr, last_frm_, velocity));
    bool logged = false;
    for (const auto& message : log.messages()) {
        logged = logged || message.rfind("motion based tracking failed: ", 0) == 0;
    }
    EXPECT_TRUE(logged);
}

TEST_F(frame_tracker_test, too_few_bow_matches_fail_before_the_links_and_pose_change) {
    const testing::captured_log log;
    const module::frame_tracker tracker(camera(), 10);
    // A view of the opposite wall shares no landmark with the keyframe.
    const auto& scene = testing::synthetic_scene::shared();
    const auto loop = scene.path(tools::path_kind::loop);
    auto curr =
        testing::make_synthetic_frame(scene, loop.at(loop.size() / 2), 0, *scene_->extractor,
                                      *scene_->camera, &testing::scene_vocabulary());
    auto* some_lm = ref_keyfrm_->get_landmarks().at(0);
    curr.frame.landmarks.assign(curr.frame.n_keypts, some_lm);
    const Eigen::Matrix4d pose_before = curr.frame.pose_cw;

    EXPECT_FALSE(tracker.bow_match_based_track(curr.frame, last_frm_, ref_keyfrm_));
    EXPECT_EQ(num_links(curr.frame), curr.frame.n_keypts);
    EXPECT_TRUE(curr.frame.pose_cw.isApprox(pose_before));
    bool logged = false;
    for (const auto& message : log.messages()) {
        logged = logged || (message.rfind("bow match based tracking failed: ", 0) == 0 &&
                            message.find(" matches < 10") != std::string::npos);
    }
    EXPECT_TRUE(logged);
}

TEST_F(frame_tracker_test, discarding_outliers_unlinks_them_and_skips_them_in_the_local_search) {
    const module::frame_tracker tracker(camera(), 10);
    auto curr = current_frame();
    const auto lms = ref_keyfrm_->get_landmarks();
    std::vector<data::landmark*> linked;
    for (auto* lm : lms) {
        if (lm && linked.size() < 3) {
            linked.push_back(lm);
        }
    }
    ASSERT_EQ(linked.size(), 3u);
    curr.landmarks.assign(curr.n_keypts, nullptr);
    curr.outlier_flags.assign(curr.n_keypts, false);
    for (unsigned int k = 0; k < 3; ++k) {
        curr.landmarks.at(k) = linked[k];
        linked[k]->is_observable_in_tracking = true;
    }
    // An outlier flag without a link is not counted and stays.
    curr.outlier_flags.at(1) = true;
    curr.outlier_flags.at(5) = true;

    EXPECT_EQ(tracker.discard_outliers(curr), 2u);
    EXPECT_EQ(curr.landmarks.at(1), nullptr);
    EXPECT_FALSE(curr.outlier_flags.at(1));
    EXPECT_TRUE(curr.outlier_flags.at(5));
    EXPECT_FALSE(linked[1]->is_observable_in_tracking);
    EXPECT_EQ(linked[1]->local_search_frame_id, curr.id);
    EXPECT_TRUE(linked[0]->is_observable_in_tracking);
    EXPECT_EQ(curr.landmarks.at(2), linked[2]);
}

}  // namespace
}  // namespace kestrel
