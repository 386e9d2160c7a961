/*
 * Checks that the edge wrappers pick the g2o edge type from the camera model and the right x
 * coordinate, and that the vertex containers turn keyframe and landmark ids into graph vertex ids.
 * The fixture supplies cameras, shots that point at them and two vertices; each test builds
 * wrappers on these and casts the base edge pointer to the expected type to read its fields. A
 * pose optimization edge holds the landmark position as a constant, whereas a reprojection edge
 * joins a landmark vertex and a shot vertex. The container test needs no camera and chains the two
 * id ranges, shots first and landmarks after them.
 */
#include <memory>
#include <stdexcept>

#include <gtest/gtest.h>

#include "kestrel/camera/fisheye.h"
#include "kestrel/camera/perspective.h"
#include "kestrel/optimize/g2o/landmark_vertex_container.h"
#include "kestrel/optimize/g2o/se3/pose_opt_edge_wrapper.h"
#include "kestrel/optimize/g2o/se3/reproj_edge_wrapper.h"
#include "kestrel/optimize/g2o/se3/shot_vertex_container.h"

namespace kestrel {
namespace optimize {
namespace g2o {
namespace se3 {
namespace {

// A camera of the equirectangular model with only its image size; the edges need no more.
class equirectangular_stub final : public camera::base {
public:
    // The image size 1920 x 960 comes back as cols and rows of the equirectangular edge, so a
    // change here must be matched in the pose optimization test.
    equirectangular_stub()
        : base("equi", camera::setup_type::Monocular, camera::model_type::Equirectangular,
               camera::color_order::RGB, 1920, 960, 30.0, 0.0, 0.0, 48, 24) {}
    void print_parameters() const override {}
    camera::image_bounds compute_image_bounds() const override { return {}; }
    cv::KeyPoint undistort_keypoint(const cv::KeyPoint& keypt) const override { return keypt; }
    void undistort_keypoints(const std::vector<cv::KeyPoint>&,
                             std::vector<cv::KeyPoint>&) const override {}
    Eigen::Vector3d convert_keypoint_to_bearing(const cv::KeyPoint&) const override { return {}; }
    void convert_keypoints_to_bearings(const std::vector<cv::KeyPoint>&,
                                       camera::eigen_alloc_vector_3d&) const override {}
    cv::KeyPoint convert_bearing_to_keypoint(const Eigen::Vector3d&) const override { return {}; }
    void convert_bearings_to_keypoints(const camera::eigen_alloc_vector_3d&,
                                       std::vector<cv::KeyPoint>&) const override {}
    bool reproject_to_image(const Eigen::Matrix3d&, const Eigen::Vector3d&, const Eigen::Vector3d&,
                            Eigen::Vector2d&, float&) const override {
        return false;
    }
    bool reproject_to_bearing(const Eigen::Matrix3d&, const Eigen::Vector3d&,
                              const Eigen::Vector3d&, Eigen::Vector3d&) const override {
        return false;
    }
    nlohmann::json to_json() const override { return {}; }
};

// What the wrappers read of a frame or keyframe.
struct shot_stub {
    // Not owned: the camera has to outlive the shot and the wrappers built on it.
    camera::base* camera;
};

// GoogleTest builds a new fixture for each test, so a landmark estimate set in one test doesn't
// reach the next. The pose of shot_vtx_ is never set, so the tests of points in front rely on its
// default estimate.
class edge_wrapper : public ::testing::Test {
protected:
    // The focal lengths differ (500 and 510) so that a mix-up of x and y would show. The last
    // value, 40, is what the stereo edge must report as focal_x_baseline.
    camera::perspective perspective_{"cam",
                                     camera::setup_type::Monocular,
                                     camera::color_order::Gray,
                                     640,
                                     480,
                                     30.0,
                                     500.0,
                                     510.0,
                                     320.0,
                                     240.0,
                                     0.0,
                                     0.0,
                                     0.0,
                                     0.0,
                                     0.0,
                                     40.0};
    equirectangular_stub equirectangular_;
    shot_stub perspective_shot_{&perspective_};
    shot_stub equirectangular_shot_{&equirectangular_};
    shot_vertex shot_vtx_;
    landmark_vertex lm_vtx_;
};

TEST_F(edge_wrapper, pose_opt_edge_follows_camera_model_and_right_x) {
    const Eigen::Vector3d pos_w(0.1, 0.2, 3.0);
    // A right x of -1 marks an observation without a right match, which gives the two-dimensional
    // monocular edge.
    pose_opt_edge_wrapper<shot_stub> mono(&perspective_shot_, &shot_vtx_, pos_w, 7, 100.f, 50.f,
                                          -1.f, 0.5f, 2.4477458f);
    auto* mono_edge = dynamic_cast<mono_perspective_pose_opt_edge*>(mono.edge_);
    // ASSERT ends the test when the cast yields null, before the lines below dereference the
    // pointer.
    ASSERT_NE(mono_edge, nullptr);
    EXPECT_TRUE(mono.is_monocular_);
    EXPECT_EQ(mono.idx_, 7u);
    EXPECT_EQ(mono_edge->fy, 510.0);
    EXPECT_EQ(mono_edge->pos_w, pos_w);
    // The weight 0.5 passed to the wrapper scales the identity, so both pixel axes count alike.
    EXPECT_EQ(mono_edge->information(), Eigen::Matrix2d::Identity() * 0.5);
    EXPECT_EQ(mono_edge->vertex(0), &shot_vtx_);
    ASSERT_NE(mono_edge->robust_kernel(), nullptr);
    // The expected value keeps its f suffix because the threshold passes through a float: widened
    // to double, it differs from the double literal 2.4477458 by more than EXPECT_DOUBLE_EQ
    // tolerates.
    EXPECT_DOUBLE_EQ(mono_edge->robust_kernel()->delta(), 2.4477458f);

    // Zero is the boundary case: a right x of 0 is a valid stereo measurement, so a test for
    // "greater than zero" would pick the wrong edge. The camera's setup type is Monocular, so it
    // is the right x that decides.
    pose_opt_edge_wrapper<shot_stub> stereo(&perspective_shot_, &shot_vtx_, pos_w, 0, 100.f, 50.f,
                                            0.f, 1.f, 2.7954838f);
    auto* stereo_edge = dynamic_cast<stereo_perspective_pose_opt_edge*>(stereo.edge_);
    ASSERT_NE(stereo_edge, nullptr);
    EXPECT_FALSE(stereo.is_monocular_);
    EXPECT_EQ(stereo_edge->focal_x_baseline, 40.0);
    EXPECT_EQ(stereo_edge->measurement(), Eigen::Vector3d(100.0, 50.0, 0.0));

    pose_opt_edge_wrapper<shot_stub> equi(&equirectangular_shot_, &shot_vtx_, pos_w, 0, 100.f, 50.f,
                                          -1.f, 1.f, 2.4477458f);
    auto* equi_edge = dynamic_cast<equirectangular_pose_opt_edge*>(equi.edge_);
    ASSERT_NE(equi_edge, nullptr);
    EXPECT_EQ(equi_edge->cols, 1920.0);
    EXPECT_EQ(equi_edge->rows, 960.0);

    // The wrapper hands the edge over once.
    auto owned = mono.take_edge();
    // edge_ still holds the address after the handover, but the edge now lives only as long as
    // owned.
    EXPECT_EQ(owned.get(), mono.edge_);
    EXPECT_EQ(mono.take_edge(), nullptr);
}

TEST_F(edge_wrapper, fisheye_cameras_get_the_pinhole_edges_of_their_intrinsics) {
    // The setup type is Stereo, yet a right x of -1 below still gives a monocular edge. The four
    // intrinsics are all different, so any swap between them fails a check.
    camera::fisheye fisheye("fish", camera::setup_type::Stereo, camera::color_order::Gray, 640, 480,
                            30.0, 400.0, 410.0, 330.0, 250.0, 0.05, 0.01, 0.0, 0.0, 30.0);
    shot_stub fisheye_shot{&fisheye};
    const Eigen::Vector3d pos_w(0.1, 0.2, 3.0);

    pose_opt_edge_wrapper<shot_stub> mono(&fisheye_shot, &shot_vtx_, pos_w, 0, 100.f, 50.f, -1.f,
                                          1.f, 2.4477458f);
    const auto* mono_edge = dynamic_cast<mono_perspective_pose_opt_edge*>(mono.edge_);
    ASSERT_NE(mono_edge, nullptr);
    EXPECT_EQ(mono_edge->fx, 400.0);
    EXPECT_EQ(mono_edge->fy, 410.0);
    EXPECT_EQ(mono_edge->cx, 330.0);
    EXPECT_EQ(mono_edge->cy, 250.0);

    lm_vtx_.set_estimate(Eigen::Vector3d(0.0, 0.0, 2.0));
    reproj_edge_wrapper<shot_stub> stereo(&fisheye_shot, &shot_vtx_, nullptr, &lm_vtx_, 3, 10.f,
                                          20.f, 0.f, 1.f, 2.7954838f, true);
    const auto* stereo_edge = dynamic_cast<stereo_perspective_reproj_edge*>(stereo.edge_);
    ASSERT_NE(stereo_edge, nullptr);
    EXPECT_EQ(stereo_edge->fx, 400.0);
    EXPECT_EQ(stereo_edge->focal_x_baseline, 30.0);
    EXPECT_TRUE(stereo.point_is_in_front());
}

TEST_F(edge_wrapper, reproj_edge_models_kernel_switch_and_point_in_front) {
    // Two units behind the camera, given the default shot pose.
    lm_vtx_.set_estimate(Eigen::Vector3d(0.0, 0.0, -2.0));
    reproj_edge_wrapper<shot_stub> mono(&perspective_shot_, &shot_vtx_, nullptr, &lm_vtx_, 3, 10.f,
                                        20.f, -1.f, 1.f, 2.4477458f, false);
    ASSERT_NE(dynamic_cast<mono_perspective_reproj_edge*>(mono.edge_), nullptr);
    // The last constructor argument, false here, leaves the edge without a robust kernel; the
    // stereo wrapper below passes true and gets one.
    EXPECT_EQ(mono.edge_->robust_kernel(), nullptr);
    // The landmark is vertex 0 and the shot vertex 1, while in the pose optimization edge the shot
    // is vertex 0. Code that fetches vertices by index depends on this order.
    EXPECT_EQ(mono.edge_->vertex(0), &lm_vtx_);
    EXPECT_EQ(mono.edge_->vertex(1), &shot_vtx_);
    EXPECT_FALSE(mono.point_is_in_front());

    reproj_edge_wrapper<shot_stub> stereo(&perspective_shot_, &shot_vtx_, nullptr, &lm_vtx_, 3,
                                          10.f, 20.f, 0.f, 1.f, 2.7954838f, true);
    ASSERT_NE(dynamic_cast<stereo_perspective_reproj_edge*>(stereo.edge_), nullptr);
    EXPECT_NE(stereo.edge_->robust_kernel(), nullptr);

    // Whatever its right x, an equirectangular observation gets the equirectangular edge, and
    // points behind the camera still count as in front.
    reproj_edge_wrapper<shot_stub> equi(&equirectangular_shot_, &shot_vtx_, nullptr, &lm_vtx_, 3,
                                        10.f, 20.f, 5.f, 1.f, 2.4477458f, true);
    ASSERT_NE(dynamic_cast<equirectangular_reproj_edge*>(equi.edge_), nullptr);
    EXPECT_TRUE(equi.point_is_in_front());

    // The mono wrapper was built while the point lay behind the camera. Its answer turns from
    // false to true, so the depth check reads the vertex's current estimate and not a stored
    // result.
    lm_vtx_.set_estimate(Eigen::Vector3d(0.0, 0.0, 2.0));
    EXPECT_TRUE(mono.point_is_in_front());
}

TEST(vertex_container, ids_offsets_and_lookups) {
    shot_vertex_container shots(0, 3);
    Eigen::Matrix4d pose = Eigen::Matrix4d::Identity();
    pose(0, 3) = 1.5;
    std::vector<std::unique_ptr<shot_vertex>> made;
    // The gaps between the ids tell the largest id (7) apart from the number of vertices (3).
    for (const unsigned int id : {0u, 3u, 7u}) {
        // The caller owns the vertices, and the container's lookup returns the same addresses, so
        // made has to stay alive while they are used.
        made.push_back(shots.make_vertex(id, pose, id == 0));
    }
    EXPECT_EQ(shots.get_max_vertex_id(), 7u);
    EXPECT_TRUE(made[0]->fixed());
    EXPECT_FALSE(made[1]->fixed());
    EXPECT_FALSE(made[1]->marginalized());
    EXPECT_EQ(made[2]->id(), 7);
    EXPECT_EQ(made[2]->estimate().translation(), Eigen::Vector3d(1.5, 0.0, 0.0));
    EXPECT_EQ(shots.get_vertex(3), made[1].get());
    EXPECT_TRUE(shots.contains(7));
    EXPECT_FALSE(shots.contains(4));
    EXPECT_THROW(shots.get_vertex(4), std::out_of_range);

    // Vertex ids must be unique within one g2o graph, so landmarks start one past the largest shot
    // id: the offset is 7 + 1 = 8, which maps landmark 0 to 8 and landmark 5 to 13.
    landmark_vertex_container landmarks(shots.get_max_vertex_id() + 1, 2);
    auto lm0 = landmarks.make_vertex(0, Eigen::Vector3d(1, 2, 3), false);
    auto lm5 = landmarks.make_vertex(5, Eigen::Vector3d(4, 5, 6), true);
    EXPECT_EQ(lm0->id(), 8);
    EXPECT_EQ(lm5->id(), 13);
    // Landmarks are marginalized and shots are not, the split g2o uses to eliminate the landmarks
    // first through the Schur complement.
    EXPECT_TRUE(lm0->marginalized());
    EXPECT_TRUE(lm5->fixed());
    EXPECT_EQ(lm0->estimate(), Eigen::Vector3d(1, 2, 3));
    EXPECT_EQ(landmarks.get_max_vertex_id(), 13u);
    EXPECT_EQ(landmarks.get_vertex(5), lm5.get());
    // A try block instead of EXPECT_THROW, because the message is checked as well. FAIL() catches
    // the case in which the lookup of the absent landmark 1 returns normally.
    try {
        landmarks.get_vertex(1);
        FAIL() << "no exception";
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "invalid unordered_map<K, T> key");
    }
}

}  // namespace
}  // namespace se3
}  // namespace g2o
}  // namespace optimize
}  // namespace kestrel
