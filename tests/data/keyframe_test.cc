/*
 * Exercises keyframes through their whole life: built from a frame or from stored fields, posed,
 * linked to landmarks, erased from the graph and written as JSON. The fixture keeps the keyframes
 * and gives them neither a map nor a bag-of-words database, so an erasure here shows only in
 * landmarks and graph nodes. Most tests build a small graph by hand, call one operation and then
 * inspect both the keyframe and its neighbours. The stereo tests use cameras of their own, and the
 * last tests run the JSON codecs on plain values without a keyframe.
 */
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

#include <gtest/gtest.h>
#include <Eigen/Geometry>
#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>

#include "kestrel/camera/equirectangular.h"
#include "kestrel/camera/fisheye.h"
#include "kestrel/data/json_codecs.h"
#include "kestrel/data/keyframe.h"
#include "kestrel/data/landmark.h"
#include "map_fixture.h"
#include "tests/support/frame_builder.h"

namespace kestrel {
namespace {

using data::keyframe;
using data::landmark;

class keyframe_test : public test::keyframe_landmark_fixture {
protected:
    // Eight keypoints give each keyframe the landmark slots 0 to 7, which is why the tests below
    // use index 8 as the first one out of range.
    keyframe* make_keyframe(const Eigen::Matrix4d& pose_cw = Eigen::Matrix4d::Identity()) {
        const auto frm =
            testing::build_frame(camera.get(), test::spread_keypoints(8), cv::Mat(), pose_cw);
        // The fixture's vector owns the keyframe. The raw pointer handed out stays valid when the
        // vector grows, because only the unique_ptrs move.
        keyfrms.push_back(std::make_unique<keyframe>(frm, nullptr, nullptr));
        return keyfrms.back().get();
    }
};

TEST_F(keyframe_test, ids_from_frames_are_consecutive_and_restored_ids_are_kept) {
    auto first = make_keyframe();
    auto second = make_keyframe();
    // Holds only while no other keyframe is built from a frame between the two calls, since the
    // counter is shared by all keyframes.
    EXPECT_EQ(second->id, first->id + 1);

    // Read before the restore, so that the later comparison shows that a keyframe with a given id
    // takes nothing from the counter, even when that id is far ahead of it.
    const unsigned int next_id = keyframe::next_id;
    const auto frm = testing::build_frame(camera.get(), test::spread_keypoints(4));
    keyframe restored(1234, 99, 2.5, Eigen::Matrix4d::Identity(), camera.get(), 40.0f, 4,
                      frm.keypts, frm.undist_keypts, frm.bearings, frm.x_rights, frm.depths,
                      frm.descriptors, 8, 1.2f, nullptr, nullptr, nullptr);
    EXPECT_EQ(restored.id, 1234u);
    EXPECT_EQ(restored.src_frm_id, 99u);
    EXPECT_EQ(keyframe::next_id, next_id);
    // Landmarks are not among the stored fields passed in: the restored keyframe starts with one
    // empty slot per keypoint, here four.
    EXPECT_EQ(restored.get_landmarks(), std::vector<landmark*>(4, nullptr));
    // Only the number of levels (8) and the factor (1.2) are passed in. The scale table, its
    // logarithm and the keypoint grid have to be derived again and agree with what the frame
    // holds.
    EXPECT_EQ(restored.scale_factors, frm.scale_factors);
    EXPECT_FLOAT_EQ(restored.log_scale_factor, std::log(1.2f));
    EXPECT_EQ(restored.keypoint_grid, frm.keypt_grid);
}

TEST_F(keyframe_test, copies_the_frame_and_deep_copies_its_descriptors) {
    auto frm = testing::build_frame(camera.get(), test::spread_keypoints(5));
    keyframe keyfrm(frm, nullptr, nullptr);
    EXPECT_EQ(keyfrm.src_frm_id, frm.id);
    EXPECT_EQ(keyfrm.num_keypoints, 5u);
    // Copying a cv::Mat shares its buffer, so a different data pointer is what proves the deep
    // copy. The write below then confirms that a change to the frame does not reach the keyframe.
    EXPECT_NE(keyfrm.descriptors.data, frm.descriptors.data);
    frm.descriptors.at<unsigned char>(0, 0) = 0xff;
    EXPECT_EQ(keyfrm.descriptors.at<unsigned char>(0, 0), 0);
}

TEST_F(keyframe_test, pose_accessors_are_consistent) {
    const Eigen::Matrix3d rot =
        Eigen::AngleAxisd(0.3, Eigen::Vector3d(1, 2, 3).normalized()).toRotationMatrix();
    const Eigen::Vector3d trans(0.5, -1.0, 2.0);
    Eigen::Matrix4d pose = Eigen::Matrix4d::Identity();
    pose.block<3, 3>(0, 0) = rot;
    pose.block<3, 1>(0, 3) = trans;
    auto keyfrm = make_keyframe();

    // The pose is set after construction on purpose: the inverse and the camera centre must follow
    // the new pose and not keep the values of the identity.
    keyfrm->set_cam_pose(pose);

    EXPECT_TRUE((keyfrm->get_cam_pose_inv() * keyfrm->get_cam_pose())
                    .isApprox(Eigen::Matrix4d::Identity(), 1e-12));
    // The centre is the world point that maps to the camera origin: R * c + t = 0 gives c = -R^T *
    // t.
    EXPECT_TRUE(keyfrm->get_cam_center().isApprox(-rot.transpose() * trans));
    EXPECT_EQ(keyfrm->get_rotation(), rot);
    EXPECT_EQ(keyfrm->get_translation(), trans);
}

TEST_F(keyframe_test, median_depth) {
    struct depth_case {
        std::vector<double> depths;
        bool absolute;
        std::optional<float> median;
    };
    // An even count takes the lower of the two middle values: 1, 2, 3, 4 gives 2, not 2.5. With
    // absolute depths the signs go before the sorting, so -6, 1, 5 becomes 1, 5, 6 and gives 5.
    // Without landmarks there is no median at all, rather than zero.
    const std::vector<depth_case> cases = {
        {{1, 2, 3, 4}, false, 2.0f}, {{3}, false, 3.0f},        {{-2, 1, 5}, false, 1.0f},
        {{-6, 1, 5}, true, 5.0f},    {{}, false, std::nullopt},
    };
    // The camera sits at z = -1, so a point at world z has depth z + 1.
    for (const auto& c : cases) {
        auto keyfrm = make_keyframe(test::pose_at({0, 0, -1}));
        for (unsigned int i = 0; i < c.depths.size(); ++i) {
            link(make_landmark(keyfrm, {0.1, 0.2, c.depths[i] - 1.0}), keyfrm, i);
        }
        EXPECT_EQ(keyfrm->compute_median_depth(c.absolute), c.median);
    }
}

TEST_F(keyframe_test, landmark_slots_and_tracked_counts) {
    auto keyfrm = make_keyframe();
    auto other = make_keyframe();
    auto seen_once = make_landmark(keyfrm, {0, 0, 1});
    auto seen_twice = make_landmark(keyfrm, {0, 0, 1});
    auto erased = make_landmark(keyfrm, {0, 0, 1});
    link(seen_once, keyfrm, 0);
    link(seen_twice, keyfrm, 1);
    link(seen_twice, other, 1);
    link(erased, keyfrm, 2);
    erased->prepare_for_erasing();
    keyfrm->add_landmark(erased, 3);  // a stale slot pointing to an erased landmark

    // The argument is the least number of observers a landmark needs to count. With 0 the two live
    // landmarks in slots 0 and 1 count and the erased one in slot 3 does not; with 2 only the
    // landmark also linked to the other keyframe is left.
    EXPECT_EQ(keyfrm->get_num_tracked_landmarks(0), 2u);
    EXPECT_EQ(keyfrm->get_num_tracked_landmarks(2), 1u);
    EXPECT_EQ(keyfrm->get_valid_landmarks(), (std::set<landmark*>{seen_once, seen_twice}));

    keyfrm->erase_landmark(seen_twice);
    EXPECT_EQ(keyfrm->get_landmark(1), nullptr);
    keyfrm->erase_landmark(make_landmark(keyfrm, {0, 0, 1}));  // not linked: no change
    EXPECT_EQ(keyfrm->get_landmark(0), seen_once);

    // Slots run from 0 to 7, so 8 is the smallest bad index. Each access by index must throw
    // instead of touching memory past the end.
    EXPECT_THROW(keyfrm->add_landmark(seen_once, 8), std::out_of_range);
    EXPECT_THROW(keyfrm->get_landmark(8), std::out_of_range);
    EXPECT_THROW(keyfrm->erase_landmark_with_index(8), std::out_of_range);
    EXPECT_THROW(keyfrm->triangulate_stereo(8), std::out_of_range);
    EXPECT_EQ(keyfrm->triangulate_stereo(0), Eigen::Vector3d::Zero());  // no depth
}

TEST(keyframe_stereo, fisheye_depths_back_project_through_the_pinhole_of_the_same_intrinsics) {
    camera::fisheye fish("fish", camera::setup_type::RGBD, camera::color_order::Gray, 640, 480,
                         30.0, 400.0, 410.0, 320.0, 240.0, 0.05, 0.01, 0.0, 0.0, 40.0);
    Eigen::Matrix4d pose_cw = test::pose_at({1.0, -2.0, 0.5});
    pose_cw.block<3, 3>(0, 0) =
        Eigen::AngleAxisd(0.3, Eigen::Vector3d(0.0, 1.0, 1.0).normalized()).matrix();
    data::frame frm =
        testing::build_frame(&fish, {cv::KeyPoint(100.0f, 50.0f, 31.0f)}, cv::Mat(), pose_cw);
    // The depth is filled in by hand, as triangulation reads it from the frame. It must be set
    // before the keyframe is built, which copies it.
    frm.depths.at(0) = 2.5f;
    const keyframe keyfrm(frm, nullptr, nullptr);

    const cv::Point2f undist = frm.undist_keypts.at(0).pt;
    // A precondition of the test: if the distortion moved the point by less than a pixel, using
    // the raw keypoint by mistake could go unnoticed.
    ASSERT_GT(cv::norm(undist - cv::Point2f(100.0f, 50.0f)), 1.0);  // the lens moved it
    // Pinhole back-projection of the undistorted point: x = (u - cx) / fx * depth, and likewise
    // for y, with the intrinsics given to the fisheye camera above.
    const Eigen::Vector3d pos_c((undist.x - 320.0) / 400.0 * 2.5, (undist.y - 240.0) / 410.0 * 2.5,
                                2.5);
    const Eigen::Matrix3d rot_wc = pose_cw.block<3, 3>(0, 0).transpose();
    // Inverts x_c = R * x_w + t to go from camera to world coordinates. The tolerance below allows
    // for keypoints and depths being stored as floats.
    const Eigen::Vector3d expected = rot_wc * (pos_c - pose_cw.block<3, 1>(0, 3));
    EXPECT_LT((frm.triangulate_stereo(0) - expected).norm(), 1e-5);
    EXPECT_LT((keyfrm.triangulate_stereo(0) - expected).norm(), 1e-5);
}

TEST(keyframe_stereo, equirectangular_cameras_refuse_stereo_triangulation) {
    camera::equirectangular pano("pano", camera::color_order::Gray, 1024, 512, 30.0);
    data::frame frm = testing::build_frame(&pano, {cv::KeyPoint(100.0f, 50.0f, 31.0f)});
    // A positive depth makes sure that the camera model is the reason for the refusal, and not the
    // missing depth that yields a zero vector elsewhere.
    frm.depths.at(0) = 2.5f;
    const keyframe keyfrm(frm, nullptr, nullptr);
    for (const auto& triangulate :
         {std::function<void()>([&frm] { frm.triangulate_stereo(0); }),
          std::function<void()>([&keyfrm] { keyfrm.triangulate_stereo(0); })}) {
        try {
            triangulate();
            // Reached only when nothing was thrown; without it a silent return would pass the
            // test.
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(),
                         "Not implemented: Stereo or RGBD of equirectangular camera model");
        }
    }
}

TEST_F(keyframe_test, erasure_is_refused_for_pinned_and_parentless_keyframes) {
    auto parent = make_keyframe();
    auto pinned = make_keyframe();
    auto parentless = make_keyframe();
    // This keyframe gets a parent so that the pin alone can stop its erasure, while the other one
    // is unpinned and lacks only the parent. Each refusal thus has a single cause.
    pinned->graph_node->set_spanning_parent(parent);
    pinned->set_not_to_be_erased();
    auto lm = make_landmark(pinned, {0, 0, 1});
    link(lm, pinned, 0);
    link(lm, parentless, 0);

    pinned->prepare_for_erasing();
    parentless->prepare_for_erasing();

    EXPECT_FALSE(pinned->will_be_erased());
    EXPECT_FALSE(parentless->will_be_erased());
    // A refused erasure must leave no trace: both keyframes still observe the landmark.
    EXPECT_EQ(lm->get_num_observations(), 2u);

    // Unpinned, it can go.
    pinned->set_to_be_erased();
    pinned->prepare_for_erasing();
    EXPECT_TRUE(pinned->will_be_erased());
}

TEST_F(keyframe_test, erasure_unlinks_landmarks_neighbours_and_children) {
    auto parent = make_keyframe();
    auto keyfrm = make_keyframe();
    auto child = make_keyframe();
    auto others = std::vector<keyframe*>{make_keyframe(), make_keyframe()};
    // The test sets both ends of each tree link and each covisibility edge itself, so that the
    // erasure has something to undo on either side.
    keyfrm->graph_node->set_spanning_parent(parent);
    parent->graph_node->add_spanning_child(keyfrm);
    child->graph_node->set_spanning_parent(keyfrm);
    keyfrm->graph_node->add_spanning_child(child);
    keyfrm->graph_node->add_connection(child, 40);
    child->graph_node->add_connection(keyfrm, 40);
    child->graph_node->add_connection(parent, 20);
    parent->graph_node->add_connection(child, 20);

    auto lm = make_landmark(keyfrm, {0, 0, 1});
    link(lm, keyfrm, 0);
    for (const auto other : others) {
        link(lm, other, 0);
    }
    // The landmark now has four observers. Losing one leaves three, which stays above the two at
    // which a landmark is itself erased.
    link(lm, child, 0);

    keyfrm->prepare_for_erasing();

    EXPECT_TRUE(keyfrm->will_be_erased());
    EXPECT_FALSE(lm->is_observed_in_keyframe(keyfrm));
    EXPECT_FALSE(lm->will_be_erased());  // three observers remain
    EXPECT_NE(lm->get_ref_keyframe(), keyfrm);
    // The child loses the edge of weight 40 to the erased keyframe and keeps the one of weight 20
    // to the grandparent, which also becomes its parent in the spanning tree.
    EXPECT_EQ(child->graph_node->get_covisibilities(), std::vector<keyframe*>{parent});
    EXPECT_EQ(child->graph_node->get_spanning_parent(), parent);
    EXPECT_EQ(parent->graph_node->get_spanning_children(), std::set<keyframe*>{child});
    // Slots, pose and features stay as they were.
    EXPECT_EQ(keyfrm->get_landmark(0), lm);
}

TEST_F(keyframe_test, to_json_writes_every_field) {
    auto parent = make_keyframe();
    auto child = make_keyframe();
    auto loop = make_keyframe();
    const Eigen::Matrix3d rot =
        Eigen::AngleAxisd(2.5, Eigen::Vector3d(0, 1, 1).normalized()).toRotationMatrix();
    Eigen::Matrix4d pose = Eigen::Matrix4d::Identity();
    pose.block<3, 3>(0, 0) = rot;
    pose.block<3, 1>(0, 3) = Eigen::Vector3d(1, 2, 3);
    auto keyfrm = make_keyframe(pose);
    keyfrm->graph_node->set_spanning_parent(parent);
    keyfrm->graph_node->add_spanning_child(child);
    keyfrm->graph_node->add_loop_edge(loop);
    auto live = make_landmark(keyfrm, {0, 0, 1});
    auto erased = make_landmark(keyfrm, {0, 0, 1});
    keyfrm->add_landmark(live, 1);
    keyfrm->add_landmark(erased, 2);
    erased->prepare_for_erasing();
    // Fills the slot again after the erasure, so that it surely points to an erased landmark when
    // the JSON is written. Such a slot must come out as -1, just like an empty one.
    keyfrm->add_landmark(erased, 2);

    const auto json = keyfrm->to_json();

    // An exact count, so that a field added or dropped fails here even if no check below names it.
    EXPECT_EQ(json.size(), 18u);
    EXPECT_EQ(json.at("cam").get<std::string>(), "pinhole");
    EXPECT_EQ(json.at("n_keypts").get<unsigned int>(), 8u);
    std::vector<int> lm_ids(8, -1);
    lm_ids[1] = static_cast<int>(live->id);
    EXPECT_EQ(json.at("lm_ids").get<std::vector<int>>(), lm_ids);
    EXPECT_EQ(json.at("span_parent").get<unsigned int>(), parent->id);
    EXPECT_EQ(json.at("span_children").get<std::vector<int>>(),
              std::vector<int>{static_cast<int>(child->id)});
    EXPECT_EQ(json.at("loop_edges").get<std::vector<int>>(),
              std::vector<int>{static_cast<int>(loop->id)});
    // The rotation is stored as four numbers, not as a matrix, so it is decoded first and compared
    // with a tolerance. The translation is stored as it is and must match exactly.
    EXPECT_TRUE(data::decode_rotation(json.at("rot_cw")).isApprox(rot, 1e-12));
    EXPECT_EQ(data::decode_translation(json.at("trans_cw")), Eigen::Vector3d(1, 2, 3));
    EXPECT_EQ(json.at("x_rights").get<std::vector<float>>(), std::vector<float>(8, -1.0f));
    EXPECT_EQ(json.at("descs").size(), 8u);
    EXPECT_EQ(json.at("undists").size(), 8u);
    EXPECT_EQ(json.at("scale_factor").get<float>(), 1.2f);

    // The origin has no parent: the unsigned "none".
    EXPECT_EQ(parent->to_json().at("span_parent").get<unsigned int>(),
              std::numeric_limits<unsigned int>::max());
}

TEST(json_codecs, descriptor_words_are_little_endian_and_round_trip) {
    cv::Mat desc = cv::Mat::zeros(2, 32, CV_8U);
    for (int i = 0; i < 32; ++i) {
        desc.at<unsigned char>(0, i) = static_cast<unsigned char>(i);
        // Runs from 255 down to 162, so the top bit of each byte is set and the words exceed the
        // range of a signed 32-bit integer.
        desc.at<unsigned char>(1, i) = static_cast<unsigned char>(255 - 3 * i);
    }
    const auto json = data::encode_descriptors(desc);
    // The first four bytes are 0, 1, 2, 3, lowest first: 0 + 1 * 256 + 2 * 65536 + 3 * 16777216 =
    // 50462976.
    EXPECT_EQ(json.at(0).at(0).get<std::uint32_t>(), 50462976u);
    const cv::Mat decoded = data::decode_descriptors(json);
    EXPECT_EQ(cv::norm(decoded, desc, cv::NORM_INF), 0);
}

TEST(json_codecs, rotation_round_trips_in_every_branch) {
    // Turning a matrix into a quaternion depends on its trace and its largest diagonal entry. The
    // identity and the small angle have a positive trace; the other three have a negative one,
    // with x, y and z in turn as the largest entry.
    const std::vector<Eigen::Matrix3d> rotations = {
        Eigen::Matrix3d::Identity(),
        Eigen::AngleAxisd(M_PI, Eigen::Vector3d::UnitX()).toRotationMatrix(),
        Eigen::AngleAxisd(M_PI, Eigen::Vector3d::UnitY()).toRotationMatrix(),
        Eigen::AngleAxisd(3.0, Eigen::Vector3d(0.2, 0.3, 1).normalized()).toRotationMatrix(),
        Eigen::AngleAxisd(0.4, Eigen::Vector3d(1, -1, 0.5).normalized()).toRotationMatrix(),
    };
    for (const auto& rot : rotations) {
        const auto json = data::encode_rotation(rot);
        ASSERT_EQ(json.size(), 4u);
        // Compares matrices rather than the four numbers, since a quaternion and its negative
        // describe the same rotation.
        EXPECT_TRUE(data::decode_rotation(json).isApprox(rot, 1e-12)) << rot;
    }
}

TEST(json_codecs, keypoints_round_trip) {
    const std::vector<cv::KeyPoint> keypts = {
        cv::KeyPoint(cv::Point2f(1.5f, 2.25f), 31, 45.0f, 3, 2)};
    const auto decoded = data::decode_keypoints(data::encode_keypoints(keypts));
    ASSERT_EQ(decoded.size(), 1u);
    EXPECT_EQ(decoded[0].pt, keypts[0].pt);
    EXPECT_EQ(decoded[0].angle, 45.0f);
    EXPECT_EQ(decoded[0].octave, 2);
    // The size of 31 is not stored, so it comes back as 0.
    EXPECT_EQ(decoded[0].size, 0.0f);
    const auto undist =
        data::decode_undistorted_keypoints(data::encode_undistorted_keypoints(keypts));
    EXPECT_EQ(undist[0].pt, keypts[0].pt);
    // For undistorted keypoints only the position survives. Angle and octave return to the
    // cv::KeyPoint defaults of -1 and 0, so callers must take them from the original keypoints.
    EXPECT_EQ(undist[0].angle, -1.0f);
    EXPECT_EQ(undist[0].octave, 0);
}

}  // namespace
}  // namespace kestrel
