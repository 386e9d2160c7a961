// The three pose strategies of the frame tracker on rendered frames of the synthetic room: a
// keyframe whose landmarks sit at the true scene points, and later frames of the same path.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <Eigen/Geometry>

#include "kestrel/data/bow_database.h"
#include "kestrel/data/bow_vocabulary.h"
#include "kestrel/data/keyframe.h"
#include "kestrel/data/landmark.h"
#include "kestrel/data/map_database.h"
#include "kestrel/module/frame_tracker.h"
#include "tests/support/captured_log.h"
#include "tests/support/synthetic_frame.h"
#include "tests/support/synthetic_scene.h"
#include "tests/support/tiny_vocabulary.h"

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
// keypoints; the last frame is the keyframe's frame with the same links.
class frame_tracker_test : public ::testing::Test {
protected:
    frame_tracker_test()
        : scene_(testing::synthetic_scene::shared()),
          camera_(testing::make_synthetic_camera(scene_)),
          vocab_(testing::tiny_vocabulary()),
          bow_db_(&vocab_),
          path_(scene_.path(tools::path_kind::sideways)) {
        auto ref = frame_at(100);
        ref_keyfrm_ = new data::keyframe(ref.frame, &map_db_, &bow_db_);
        map_db_.add_keyframe(ref_keyfrm_);
        for (unsigned int idx = 0; idx < ref.frame.n_keypts; ++idx) {
            if (!ref.has_point.at(idx)) {
                continue;
            }
            auto* lm = new data::landmark(ref.keypoint_points.at(idx), ref_keyfrm_, &map_db_);
            lm->add_observation(ref_keyfrm_, idx);
            ref_keyfrm_->add_landmark(lm, idx);
            lm->compute_descriptor();
            lm->update_normal_and_depth();
            map_db_.add_landmark(lm);
        }
        last_frm_ = ref.frame;
        last_frm_.landmarks = ref_keyfrm_->get_landmarks();
    }

    testing::synthetic_frame frame_at(const unsigned int index) {
        return testing::make_synthetic_frame(scene_, path_.at(index), index, extractor_, *camera_,
                                             &vocab_);
    }
    // The true pose of the frame at `index` relative to the last frame.
    Eigen::Matrix4d true_velocity(const unsigned int index) const {
        return testing::to_cam_pose(path_.at(index)) * path_.at(100);
    }

    const testing::synthetic_scene& scene_;
    std::unique_ptr<camera::perspective> camera_;
    data::bow_vocabulary vocab_;
    feature::orb_extractor extractor_{feature::orb_params{}};
    data::map_database map_db_;
    data::bow_database bow_db_;
    std::vector<Eigen::Matrix4d> path_;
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
                return tracker.motion_based_track(curr, last_frm_, true_velocity(104));
            case strategy::bow:
                return tracker.bow_match_based_track(curr, last_frm_, ref_keyfrm_);
            case strategy::robust:
                return tracker.robust_match_based_track(curr, last_frm_, ref_keyfrm_);
        }
        return false;
    }
};

TEST_P(frame_tracker_strategy, finds_the_true_pose_and_keeps_only_inlier_links) {
    const module::frame_tracker tracker(camera_.get(), 10);
    auto curr = frame_at(104);
    const Eigen::Matrix4d truth = curr.frame.pose_cw;
    curr.frame.set_cam_pose(Eigen::Matrix4d::Identity());

    ASSERT_TRUE(track(tracker, curr.frame));
    EXPECT_LT(rotation_error_deg(curr.frame.pose_cw, truth), 0.3);
    EXPECT_LT(center_error(curr.frame.pose_cw, truth), 0.02);
    const unsigned int num_inliers = num_links(curr.frame);
    EXPECT_GE(num_inliers, 30u);
    for (unsigned int idx = 0; idx < curr.frame.n_keypts; ++idx) {
        EXPECT_FALSE(curr.frame.outlier_flags.at(idx));
    }

    // The minimum is inclusive: exactly that many inliers still succeed, one more fails (not
    // for the robust strategy, whose essential-matrix RANSAC draws at random).
    if (GetParam().kind == strategy::robust) {
        return;
    }
    auto again = frame_at(104);
    EXPECT_TRUE(track(module::frame_tracker(camera_.get(), num_inliers), again.frame));
    auto once_more = frame_at(104);
    EXPECT_FALSE(track(module::frame_tracker(camera_.get(), num_inliers + 1), once_more.frame));
}

INSTANTIATE_TEST_SUITE_P(rendered, frame_tracker_strategy,
                         ::testing::Values(strategy_case{"motion_model", strategy::motion},
                                           strategy_case{"reference_keyframe", strategy::bow},
                                           strategy_case{"robust", strategy::robust}),
                         [](const auto& info) { return info.param.name; });

TEST_F(frame_tracker_test, a_wrong_motion_model_fails_after_the_wider_second_search) {
    const testing::captured_log log;
    const module::frame_tracker tracker(camera_.get(), 10);
    auto curr = frame_at(104);
    // Half a metre sideways of the truth: nothing projects near its keypoint.
    Eigen::Matrix4d velocity = true_velocity(104);
    velocity(0, 3) += 0.5;
    EXPECT_FALSE(tracker.motion_based_track(curr.frame, last_frm_, velocity));
    bool logged = false;
    for (const auto& message : log.messages()) {
        logged = logged || message.rfind("motion based tracking failed: ", 0) == 0;
    }
    EXPECT_TRUE(logged);
}

TEST_F(frame_tracker_test, too_few_bow_matches_fail_before_the_links_and_pose_change) {
    const testing::captured_log log;
    const module::frame_tracker tracker(camera_.get(), 10);
    // A view of the opposite wall shares no landmark with the keyframe.
    const auto loop = scene_.path(tools::path_kind::loop);
    auto curr = testing::make_synthetic_frame(scene_, loop.at(loop.size() / 2), 0, extractor_,
                                              *camera_, &vocab_);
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
    const module::frame_tracker tracker(camera_.get(), 10);
    auto curr = frame_at(101);
    const auto lms = ref_keyfrm_->get_landmarks();
    std::vector<data::landmark*> linked;
    for (auto* lm : lms) {
        if (lm && linked.size() < 3) {
            linked.push_back(lm);
        }
    }
    ASSERT_EQ(linked.size(), 3u);
    curr.frame.landmarks.assign(curr.frame.n_keypts, nullptr);
    curr.frame.outlier_flags.assign(curr.frame.n_keypts, false);
    for (unsigned int k = 0; k < 3; ++k) {
        curr.frame.landmarks.at(k) = linked[k];
        linked[k]->is_observable_in_tracking = true;
    }
    // An outlier flag without a link is not counted and stays.
    curr.frame.outlier_flags.at(1) = true;
    curr.frame.outlier_flags.at(5) = true;

    EXPECT_EQ(tracker.discard_outliers(curr.frame), 2u);
    EXPECT_EQ(curr.frame.landmarks.at(1), nullptr);
    EXPECT_FALSE(curr.frame.outlier_flags.at(1));
    EXPECT_TRUE(curr.frame.outlier_flags.at(5));
    EXPECT_FALSE(linked[1]->is_observable_in_tracking);
    EXPECT_EQ(linked[1]->local_search_frame_id, curr.frame.id);
    EXPECT_TRUE(linked[0]->is_observable_in_tracking);
    EXPECT_EQ(curr.frame.landmarks.at(2), linked[2]);
}

}  // namespace
}  // namespace kestrel
