#include "kestrel/match/projection.h"

#include <cmath>
#include <set>

#include <gtest/gtest.h>
#include <Eigen/Geometry>
#include <Eigen/LU>

#include "kestrel/data/frame.h"
#include "kestrel/data/keyframe.h"
#include "kestrel/data/landmark.h"
#include "kestrel/match/base.h"
#include "tests/support/frame_builder.h"
#include "tests/support/map_objects.h"
#include "tests/support/tracking_scene.h"

namespace kestrel {
namespace match {
namespace {

using testing::make_tracking_scene;
using testing::reprojection_offset;
using testing::tracking_scene;

// The matches of a frame's landmark slots judged against the truth: a match is correct when the
// landmark projects within 3 pixels of the keypoint with the frame's true pose, and far when
// more than `far_px` from it. Under the loose threshold (100) some 15 % of the matches are
// near look-alikes of landmarks whose own keypoint was not detected again; the strict
// threshold leaves few.
struct match_quality {
    unsigned int matched = 0;
    unsigned int correct = 0;
    unsigned int far = 0;
};

match_quality judge(const tracking_scene& scene, const data::frame& frm,
                    const Eigen::Matrix4d& true_pose_cw, const double far_px) {
    match_quality quality;
    for (unsigned int idx = 0; idx < frm.landmarks.size(); ++idx) {
        const data::landmark* const lm = frm.landmarks[idx];
        if (!lm) {
            continue;
        }
        ++quality.matched;
        const double offset = reprojection_offset(*scene.camera, true_pose_cw,
                                                  lm->get_pos_in_world(), frm.undist_keypts[idx]);
        quality.correct += offset < 3.0 ? 1 : 0;
        quality.far += offset > far_px ? 1 : 0;
    }
    return quality;
}

unsigned int count_links(const data::frame& frm) {
    unsigned int count = 0;
    for (const auto* lm : frm.landmarks) {
        count += lm ? 1 : 0;
    }
    return count;
}

class projection_on_scene : public ::testing::Test {
protected:
    void SetUp() override {
        scene_ = make_tracking_scene(tools::path_kind::forward, 100, 104);
        scene_->reference.map();
        scene_->current.clear_frame_links();
        true_pose_ = scene_->current.view.frame.pose_cw;
    }

    data::frame& current() { return scene_->current.view.frame; }
    const data::frame& last() const { return scene_->reference.view.frame; }

    std::unique_ptr<tracking_scene> scene_;
    Eigen::Matrix4d true_pose_;
};

// Frame-to-frame tracking finds the true correspondences of the last frame's landmarks, never
// outside the search window, and an orientation check removes keypoints whose rotation
// disagrees with the rest.
TEST_F(projection_on_scene, last_frame_matches_are_true_and_within_the_window) {
    const float margin = 20.0f;
    const projection matcher(0.9f, true);
    const unsigned int num_matches = matcher.match_with_last_frame(current(), last(), margin);
    EXPECT_EQ(num_matches, count_links(current()));
    EXPECT_GT(num_matches, 400u);
    // The widest window is margin x 1.2^7 at the top level, square: its half diagonal bounds
    // every offset.
    const auto quality = judge(*scene_, current(), true_pose_, margin * 3.6 * std::sqrt(2.0));
    EXPECT_GT(quality.correct, 75 * quality.matched / 100);
    EXPECT_EQ(quality.far, 0u);

    // Rotating a few current keypoints by 90 degrees makes their matches inconsistent.
    const std::vector<data::landmark*> found = current().landmarks;
    std::set<unsigned int> rotated;
    for (unsigned int idx = 0; idx < found.size() && rotated.size() < 40; idx += 7) {
        if (found[idx]) {
            current().undist_keypts[idx].angle += 90.0f;
            rotated.insert(idx);
        }
    }
    current().landmarks.assign(found.size(), nullptr);
    const unsigned int num_checked = matcher.match_with_last_frame(current(), last(), margin);
    for (const auto idx : rotated) {
        EXPECT_EQ(current().landmarks[idx], nullptr) << idx;
    }
    EXPECT_GE(num_checked + rotated.size(), num_matches - 5);

    current().landmarks.assign(found.size(), nullptr);
    const projection unchecked(0.9f, false);
    EXPECT_GE(unchecked.match_with_last_frame(current(), last(), margin), num_checked);
    for (const auto idx : rotated) {
        EXPECT_NE(current().landmarks[idx], nullptr) << idx;
    }
}

// A current keypoint already linked to a landmark with observations is never taken; a link to a
// landmark without observations does not protect it.
TEST_F(projection_on_scene, last_frame_respects_observed_links_only) {
    const projection matcher(0.9f, true);
    const unsigned int num_free = matcher.match_with_last_frame(current(), last(), 20.0f);
    ASSERT_GT(num_free, 0u);

    data::landmark unobserved(Eigen::Vector3d::Zero(), scene_->reference.keyframe.get(), nullptr);
    current().landmarks.assign(current().landmarks.size(), &unobserved);
    EXPECT_EQ(matcher.match_with_last_frame(current(), last(), 20.0f), num_free);

    data::landmark* const observed = scene_->reference.landmarks.front().get();
    ASSERT_TRUE(observed->has_observation());
    current().landmarks.assign(current().landmarks.size(), observed);
    EXPECT_EQ(matcher.match_with_last_frame(current(), last(), 20.0f), 0u);
}

// Relocalisation against a keyframe: true matches, the Hamming threshold holds for every match,
// landmarks already found are not projected and linked keypoints stay as they are.
TEST_F(projection_on_scene, keyframe_matches_obey_the_threshold_and_the_found_set) {
    const projection matcher(0.9f, true);
    data::keyframe* const keyfrm = scene_->reference.keyframe.get();
    for (const unsigned int hamm_thr : {100u, 64u, 30u}) {
        current().landmarks.assign(current().landmarks.size(), nullptr);
        const unsigned int num_matches =
            matcher.match_with_keyframe(current(), keyfrm, {}, 10.0f, hamm_thr);
        EXPECT_EQ(num_matches, count_links(current()));
        EXPECT_GT(num_matches, 100u) << hamm_thr;
        const auto quality = judge(*scene_, current(), true_pose_, 10.0 * 3.6 * std::sqrt(2.0));
        EXPECT_GT(quality.correct, (hamm_thr <= hamming_thr_low ? 95 : 80) * quality.matched / 100)
            << hamm_thr;
        EXPECT_EQ(quality.far, 0u);
        for (unsigned int idx = 0; idx < current().landmarks.size(); ++idx) {
            if (const auto* lm = current().landmarks[idx]) {
                EXPECT_LE(descriptor_distance(lm->get_descriptor(), current().descriptors.row(idx)),
                          hamm_thr);
            }
        }
    }

    // A second pass with everything found so far finds nothing more and keeps every link.
    const projection unchecked(0.9f, false);
    current().landmarks.assign(current().landmarks.size(), nullptr);
    ASSERT_GT(unchecked.match_with_keyframe(current(), keyfrm, {}, 10.0f, 100), 0u);
    const std::set<data::landmark*> found(current().landmarks.begin(), current().landmarks.end());
    const auto before = current().landmarks;
    EXPECT_EQ(unchecked.match_with_keyframe(current(), keyfrm, found, 10.0f, 100), 0u);
    EXPECT_EQ(current().landmarks, before);
}

// Local-map tracking at the projections the tracker stores in the landmarks.
TEST_F(projection_on_scene, local_landmarks_are_matched_at_their_tracking_projection) {
    std::vector<data::landmark*> local_lms;
    for (const auto& lm : scene_->reference.landmarks) {
        Eigen::Vector2d reproj;
        float x_right = 0.0f;
        unsigned int level = 0;
        lm->is_observable_in_tracking =
            current().can_observe(lm.get(), 0.5f, reproj, x_right, level);
        lm->reproj_in_tracking = reproj;
        lm->x_right_in_tracking = x_right;
        lm->scale_level_in_tracking = level;
        local_lms.push_back(lm.get());
    }
    const projection matcher(0.8f, true);
    const unsigned int num_matches = matcher.match_with_local_landmarks(current(), local_lms, 5.0f);
    EXPECT_EQ(num_matches, count_links(current()));
    EXPECT_GT(num_matches, 300u);
    const auto quality = judge(*scene_, current(), true_pose_, 5.0 * 3.6 * std::sqrt(2.0));
    EXPECT_GT(quality.correct, 80 * quality.matched / 100);
    EXPECT_EQ(quality.far, 0u);

    // Landmarks not flagged as observable are not searched.
    for (auto* lm : local_lms) {
        lm->is_observable_in_tracking = false;
    }
    current().landmarks.assign(current().landmarks.size(), nullptr);
    EXPECT_EQ(matcher.match_with_local_landmarks(current(), local_lms, 5.0f), 0u);
}

// The loop detector's mutual search through a similarity, here the true relative motion with
// scale 1, and the search of landmarks through a similarity with its scale removed.
TEST_F(projection_on_scene, keyframes_both_ways_and_transformed_landmarks) {
    scene_->current.map();
    data::keyframe* const keyfrm_1 = scene_->reference.keyframe.get();
    data::keyframe* const keyfrm_2 = scene_->current.keyframe.get();
    const Eigen::Matrix4d pose_1w = keyfrm_1->get_cam_pose();
    const Eigen::Matrix4d pose_2w = keyfrm_2->get_cam_pose();
    const Eigen::Matrix4d pose_12 = pose_1w * pose_2w.inverse();

    const projection matcher(0.75f, true);
    std::vector<data::landmark*> matched(keyfrm_1->num_keypoints, nullptr);
    const unsigned int num_mutual = matcher.match_keyframes_both_ways(
        keyfrm_1, keyfrm_2, matched, 1.0f, pose_12.block<3, 3>(0, 0), pose_12.block<3, 1>(0, 3),
        7.5f);
    EXPECT_GT(num_mutual, 300u);
    unsigned int num_entries = 0;
    unsigned int num_correct = 0;
    for (unsigned int idx = 0; idx < matched.size(); ++idx) {
        if (!matched[idx]) {
            continue;
        }
        ++num_entries;
        EXPECT_GE(matched[idx]->get_index_in_keyframe(keyfrm_2), 0);
        num_correct +=
            reprojection_offset(*scene_->camera, pose_1w, matched[idx]->get_pos_in_world(),
                                keyfrm_1->undist_keypoints[idx]) < 3.0
                ? 1
                : 0;
    }
    EXPECT_EQ(num_entries, num_mutual);
    EXPECT_GT(num_correct, 85 * num_entries / 100);

    // A second pass finds nothing new: every mutual pair is flagged as matched already.
    EXPECT_EQ(matcher.match_keyframes_both_ways(keyfrm_1, keyfrm_2, matched, 1.0f,
                                                pose_12.block<3, 3>(0, 0),
                                                pose_12.block<3, 1>(0, 3), 7.5f),
              0u);

    // Landmarks of keyframe 1 into keyframe 2 through the true pose at scale 2.5.
    std::vector<data::landmark*> candidates;
    for (const auto& lm : scene_->reference.landmarks) {
        candidates.push_back(lm.get());
    }
    Eigen::Matrix4d sim3_2w = pose_2w;
    sim3_2w.block<3, 4>(0, 0) *= 2.5;
    std::vector<data::landmark*> transformed(keyfrm_2->num_keypoints, nullptr);
    const unsigned int num_transformed =
        matcher.match_with_transformed_landmarks(keyfrm_2, sim3_2w, candidates, transformed, 10.0f);
    EXPECT_GT(num_transformed, 300u);
    unsigned int num_right = 0;
    for (unsigned int idx = 0; idx < transformed.size(); ++idx) {
        const data::landmark* const lm = transformed[idx];
        if (!lm) {
            continue;
        }
        num_right += reprojection_offset(*scene_->camera, pose_2w, lm->get_pos_in_world(),
                                         keyfrm_2->undist_keypoints[idx]) < 3.0
                         ? 1
                         : 0;
        // Only keypoints of the predicted octave band [q - 1, q].
        const auto dist =
            static_cast<float>((lm->get_pos_in_world() - keyfrm_2->get_cam_center()).norm());
        const int level = static_cast<int>(lm->predict_scale_level(dist, *keyfrm_2));
        const int octave = keyfrm_2->undist_keypoints[idx].octave;
        EXPECT_TRUE(level - 1 <= octave && octave <= level) << idx;
        EXPECT_LE(descriptor_distance(lm->get_descriptor(), keyfrm_2->descriptors.row(idx)),
                  hamming_thr_low);
    }
    EXPECT_GT(num_right, 95 * num_transformed / 100);

    // Landmarks already in the vector are not searched again.
    EXPECT_EQ(
        matcher.match_with_transformed_landmarks(keyfrm_2, sim3_2w, candidates, transformed, 10.0f),
        0u);
}

// Crafted descriptors: a frame of keypoints at one place whose descriptors differ from the
// landmark's by chosen numbers of bits.
class projection_crafted : public ::testing::Test {
protected:
    void SetUp() override {
        camera_ = testing::make_map_camera();
        keyfrm_ = testing::make_keyframe(1, camera_.get(), 4, nullptr, nullptr, nullptr);
        lm_ = std::make_unique<data::landmark>(Eigen::Vector3d(0, 0, 5), keyfrm_.get(), nullptr);
        keyfrm_->add_landmark(lm_.get(), 3);
        lm_->add_observation(keyfrm_.get(), 3);
        lm_->compute_descriptor();
        lm_->update_normal_and_depth();
    }

    // Keypoints at (320, 240) with the given octaves, descriptor k differing in flips[k] bits.
    data::frame make_frame(const std::vector<int>& octaves, const std::vector<int>& flips) const {
        std::vector<cv::KeyPoint> keypts;
        for (const int octave : octaves) {
            keypts.emplace_back(320.0f, 240.0f, 31.0f, 0.0f, 0.0f, octave);
        }
        data::frame frm = testing::build_frame(camera_.get(), keypts);
        const cv::Mat desc = lm_->get_descriptor();
        for (unsigned int k = 0; k < flips.size(); ++k) {
            desc.copyTo(frm.descriptors.row(static_cast<int>(k)));
            for (int bit = 0; bit < flips[k]; ++bit) {
                frm.descriptors.at<unsigned char>(static_cast<int>(k), bit / 8) ^=
                    static_cast<unsigned char>(1u << (bit % 8));
            }
        }
        return frm;
    }

    unsigned int match_local(data::frame& frm, const unsigned int level) const {
        lm_->is_observable_in_tracking = true;
        lm_->reproj_in_tracking = Eigen::Vector2d(320.0, 240.0);
        lm_->x_right_in_tracking = -1.0f;
        lm_->scale_level_in_tracking = level;
        const projection matcher(0.8f, true);
        return matcher.match_with_local_landmarks(frm, {lm_.get()}, 5.0f);
    }

    std::unique_ptr<camera::perspective> camera_;
    std::unique_ptr<data::keyframe> keyfrm_;
    std::unique_ptr<data::landmark> lm_;
};

// The ratio test of local-map tracking compares the best two only within one octave, and the
// loose threshold bounds the best.
TEST_F(projection_crafted, local_landmark_ratio_test_applies_within_one_octave) {
    struct test_case {
        std::vector<int> octaves;
        std::vector<int> flips;
        unsigned int level;
        int expected_idx;
    };
    const std::vector<test_case> cases = {
        {{1, 1}, {60, 70}, 1, -1},  // 60 > 0.8 x 70 at one octave
        {{0, 1}, {60, 70}, 1, 0},   // different octaves: no ratio test
        {{1, 1}, {50, 70}, 1, 0},   // 50 <= 56
        {{1}, {100}, 1, 0},         // a single candidate at the loose threshold
        {{1}, {101}, 1, -1},        // beyond it
        {{2, 1}, {10, 60}, 1, 1},   // octave 2 lies outside [0, 1]
    };
    for (const auto& c : cases) {
        data::frame frm = make_frame(c.octaves, c.flips);
        const unsigned int num = match_local(frm, c.level);
        EXPECT_EQ(num, c.expected_idx < 0 ? 0u : 1u);
        for (unsigned int idx = 0; idx < frm.landmarks.size(); ++idx) {
            EXPECT_EQ(frm.landmarks[idx] != nullptr, static_cast<int>(idx) == c.expected_idx)
                << c.flips[0] << " " << idx;
        }
    }
}

// The pyramid levels searched for a last-frame keypoint of octave 3: with a stereo camera that
// moved forward by more than the baseline levels 3 ... 7, backward 0 ... 3, otherwise 2 ... 4;
// a monocular camera always searches 2 ... 4.
TEST_F(projection_crafted, last_frame_levels_follow_the_motion_along_the_axis) {
    const auto stereo = std::make_unique<camera::perspective>(
        "stereo", camera::setup_type::Stereo, camera::color_order::Gray, 640, 480, 30.0, 500.0,
        500.0, 320.0, 240.0, 0.0, 0.0, 0.0, 0.0, 0.0, 50.0);
    struct test_case {
        camera::base* camera;
        double forward;
        int min_level;
        int max_level;
    };
    const std::vector<test_case> cases = {
        {stereo.get(), 0.5, 3, 7},  {stereo.get(), -0.5, 0, 3},  {stereo.get(), 0.05, 2, 4},
        {camera_.get(), 0.5, 2, 4}, {camera_.get(), -0.5, 2, 4},
    };
    for (const auto& c : cases) {
        data::frame last = testing::build_frame(c.camera, {cv::KeyPoint(320, 240, 31, 0, 0, 3)});
        last.landmarks[0] = lm_.get();
        for (int octave = 0; octave < 8; ++octave) {
            data::frame curr =
                testing::build_frame(c.camera, {cv::KeyPoint(320, 240, 31, 0, 0, octave)});
            lm_->get_descriptor().copyTo(curr.descriptors.row(0));
            Eigen::Matrix4d pose_cw = Eigen::Matrix4d::Identity();
            pose_cw(2, 3) = -c.forward;
            curr.set_cam_pose(pose_cw);
            const projection matcher(0.9f, true);
            const bool expected = c.min_level <= octave && octave <= c.max_level;
            EXPECT_EQ(matcher.match_with_last_frame(curr, last, 20.0f), expected ? 1u : 0u)
                << c.camera->name << " " << c.forward << " " << octave;
        }
    }
}

// A keypoint with a right-image x is a candidate only when the predicted right x lies within
// the search radius (margin 5 at level 0) of it, even at Hamming distance 0.
TEST_F(projection_crafted, stereo_candidates_need_a_matching_right_x) {
    for (const float offset : {4.9f, 5.1f, -5.1f}) {
        data::frame frm = make_frame({0}, {0});
        frm.x_rights[0] = 300.0f;
        lm_->is_observable_in_tracking = true;
        lm_->reproj_in_tracking = Eigen::Vector2d(320.0, 240.0);
        lm_->x_right_in_tracking = 300.0f + offset;
        lm_->scale_level_in_tracking = 0;
        const projection matcher(0.8f, true);
        EXPECT_EQ(matcher.match_with_local_landmarks(frm, {lm_.get()}, 5.0f),
                  std::abs(offset) < 5.0f ? 1u : 0u)
            << offset;
    }
}

// A landmark whose descriptor was never computed cannot be compared and is passed over, and a
// predicted level beyond the frame's pyramid gives no search window.
TEST_F(projection_crafted, landmark_without_descriptor_or_level_is_not_matched) {
    data::landmark bare(Eigen::Vector3d(0, 0, 5), keyfrm_.get(), nullptr);
    bare.is_observable_in_tracking = true;
    bare.reproj_in_tracking = Eigen::Vector2d(320.0, 240.0);
    bare.x_right_in_tracking = -1.0f;
    bare.scale_level_in_tracking = 0;
    data::frame frm = make_frame({0}, {0});
    const projection matcher(0.8f, true);
    EXPECT_EQ(matcher.match_with_local_landmarks(frm, {&bare}, 5.0f), 0u);

    EXPECT_EQ(match_local(frm, 0), 1u);
    frm.landmarks.assign(1, nullptr);
    EXPECT_EQ(match_local(frm, 40), 0u);
}

// The transformed-landmark search keeps the view test: a landmark on the ray of keypoint 2 of a
// keyframe at the origin, observed (with the same descriptor) only from a keyframe whose
// direction to it is turned by 50 or by 70 degrees from the origin's, is matched within 60
// degrees and not beyond.
TEST(projection_transformed, a_landmark_seen_more_than_60_degrees_off_its_normal_is_not_matched) {
    const auto camera = testing::make_map_camera();
    const auto keyfrm = testing::make_keyframe(1, camera.get(), 4, nullptr, nullptr, nullptr);
    const auto& pixel = keyfrm->undist_keypoints[2].pt;
    const Eigen::Vector3d ray =
        Eigen::Vector3d((pixel.x - 320.0) / 500.0, (pixel.y - 240.0) / 500.0, 1.0).normalized();
    const Eigen::Vector3d pos_w = 5.0 * ray;
    const Eigen::Vector3d axis = ray.cross(Eigen::Vector3d::UnitX()).normalized();
    for (const double turn_deg : {50.0, 70.0}) {
        SCOPED_TRACE(turn_deg);
        // The observer sees the landmark from 10 % farther, so the distance range holds it.
        const Eigen::Vector3d normal = Eigen::AngleAxisd(turn_deg * M_PI / 180.0, axis) * ray;
        const auto observer = testing::make_keyframe(2, camera.get(), 4, nullptr, nullptr, nullptr,
                                                     pos_w - 5.5 * normal);
        data::landmark lm(pos_w, observer.get(), nullptr);
        lm.add_observation(observer.get(), 2);
        lm.compute_descriptor();
        lm.update_normal_and_depth();
        ASSERT_NEAR(lm.get_obs_mean_normal().dot(ray), std::cos(turn_deg * M_PI / 180.0), 1e-9);

        const projection matcher(0.75f, true);
        std::vector<data::landmark*> matched(keyfrm->num_keypoints, nullptr);
        const unsigned int num_matches = matcher.match_with_transformed_landmarks(
            keyfrm.get(), Eigen::Matrix4d::Identity(), {&lm}, matched, 10.0f);
        EXPECT_EQ(num_matches, turn_deg < 60.0 ? 1u : 0u);
        EXPECT_EQ(matched[2], turn_deg < 60.0 ? &lm : nullptr);
    }
}

// A landmark is searched for only within its valid distance range: seen at octave 0 from a
// reference keyframe r metres away, it may lie up to 1.3 r from the searching camera. The
// landmark is on the ray of keypoint 2, 5 m from keyframe 1 at the origin; keyframe 2 (and the
// reference) lie on the same ray, where every keypoint 2 sees it with the same descriptor. From
// r = 4.5 keyframe 1 holds it (5 <= 5.85); from r = 3.5 it is beyond the range (5 > 4.55),
// although its predicted level 0 would admit keypoint 2. Both the transformed-landmark search
// and the two-way search (here the landmark is keyframe 2's) must leave it out.
TEST(projection_distance_range, a_landmark_beyond_its_range_is_not_matched) {
    const auto camera = testing::make_map_camera();
    const auto keyfrm_1 = testing::make_keyframe(1, camera.get(), 4, nullptr, nullptr, nullptr);
    const Eigen::Vector3d ray = keyfrm_1->bearings.at(2).normalized();
    const Eigen::Vector3d pos_w = 5.0 * ray;
    const Eigen::Vector3d center_2 = pos_w - 4.5 * ray;
    const auto keyfrm_2 =
        testing::make_keyframe(2, camera.get(), 4, nullptr, nullptr, nullptr, center_2);
    // Keyframe 1's own landmark at the point, in range for keyframe 2 (4.5 m of 5).
    data::landmark lm_1(pos_w, keyfrm_1.get(), nullptr);
    lm_1.add_observation(keyfrm_1.get(), 2);
    keyfrm_1->add_landmark(&lm_1, 2);
    lm_1.compute_descriptor();
    lm_1.update_normal_and_depth();

    for (const double ref_dist : {4.5, 3.5}) {
        SCOPED_TRACE(ref_dist);
        const bool in_range = ref_dist == 4.5;
        const auto ref_keyfrm = testing::make_keyframe(3, camera.get(), 4, nullptr, nullptr,
                                                       nullptr, pos_w - ref_dist * ray);
        data::landmark lm_2(pos_w, ref_keyfrm.get(), nullptr);
        lm_2.add_observation(ref_keyfrm.get(), 2);
        lm_2.add_observation(keyfrm_2.get(), 2);
        keyfrm_2->add_landmark(&lm_2, 2);
        lm_2.compute_descriptor();
        lm_2.update_normal_and_depth();
        ASSERT_NEAR(lm_2.get_max_valid_distance(), 1.3 * ref_dist, 1e-5);

        const projection matcher(0.75f, true);
        std::vector<data::landmark*> transformed(keyfrm_1->num_keypoints, nullptr);
        EXPECT_EQ(matcher.match_with_transformed_landmarks(
                      keyfrm_1.get(), Eigen::Matrix4d::Identity(), {&lm_2}, transformed, 10.0f),
                  in_range ? 1u : 0u);
        EXPECT_EQ(transformed[2], in_range ? &lm_2 : nullptr);

        // Camera 2 coordinates map into camera 1 by the translation to keyframe 2's centre.
        std::vector<data::landmark*> both_ways(keyfrm_1->num_keypoints, nullptr);
        EXPECT_EQ(matcher.match_keyframes_both_ways(keyfrm_1.get(), keyfrm_2.get(), both_ways, 1.0f,
                                                    Eigen::Matrix3d::Identity(), center_2, 7.5f),
                  in_range ? 1u : 0u);
        EXPECT_EQ(both_ways[2], in_range ? &lm_2 : nullptr);
        keyfrm_2->erase_landmark_with_index(2);
    }
}

}  // namespace
}  // namespace match
}  // namespace kestrel
