/*
 * Checks the analytic Jacobians of the reprojection edges against numeric ones, then the predicted
 * errors, the text form and the increments of the vertices. The Jacobian checks share one flow:
 * random_cases supplies poses and points from a fixed seed, set_intrinsics fills the camera
 * fields, and the edge gets its vertices and measurement before linearize_oplus is called. The
 * edges point at vertices on the stack, so each vertex is declared before the edge that uses it.
 */
#include <cmath>
#include <random>
#include <sstream>
#include <vector>

#include <gtest/gtest.h>

#include "kestrel/optimize/g2o/landmark_vertex.h"
#include "kestrel/optimize/g2o/se3/equirectangular_pose_opt_edge.h"
#include "kestrel/optimize/g2o/se3/equirectangular_reproj_edge.h"
#include "kestrel/optimize/g2o/se3/mono_perspective_pose_opt_edge.h"
#include "kestrel/optimize/g2o/se3/mono_perspective_reproj_edge.h"
#include "kestrel/optimize/g2o/se3/shot_vertex.h"
#include "kestrel/optimize/g2o/se3/stereo_perspective_pose_opt_edge.h"
#include "kestrel/optimize/g2o/se3/stereo_perspective_reproj_edge.h"

namespace kestrel {
namespace optimize {
namespace g2o {
namespace se3 {
namespace {

// A pose and a world point that lies in front of the camera at depth 1 to 10.
struct pose_point_case {
    // World-to-camera: map() on this pose takes pos_w into camera coordinates.
    util::se3quat cam_pose_cw;
    Eigen::Vector3d pos_w;
};

// The engine is seeded anew on each call, so every edge type checked with the same flag sees the
// same 40 cases. With `anywhere` the points may lie in any direction from the camera, otherwise
// they stay in front of it.
std::vector<pose_point_case> random_cases(const bool anywhere) {
    std::mt19937 engine(42);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    std::uniform_real_distribution<double> depth(1.0, 10.0);
    std::vector<pose_point_case> cases;
    for (int i = 0; i < 40; ++i) {
        util::se3quat::vector6 xi;
        for (int k = 0; k < 6; ++k) {
            // Components stay within 1.5, so three of them have a norm of at most 1.5 * sqrt(3),
            // about 2.6. The rotation angle thus stays below pi, away from where the exponential
            // map wraps around.
            xi(k) = 1.5 * unit(engine);
        }
        const util::se3quat pose = util::se3quat::exp(xi);
        // Point in camera coordinates; for the equirectangular model also beside and behind.
        Eigen::Vector3d pos_c(unit(engine), unit(engine), depth(engine));
        if (anywhere) {
            // The depth draw scales the whole vector here, so it is no longer the z coordinate,
            // and z may be negative.
            pos_c = Eigen::Vector3d(unit(engine), 0.8 * unit(engine), unit(engine)) * depth(engine);
        }
        // The point is drawn in camera coordinates and carried to the world by the inverse pose,
        // so that mapping it with the pose gives back the drawn position and its depth range
        // holds.
        cases.push_back({pose, pose.inverse().map(pos_c)});
    }
    return cases;
}

// Fills every edge type with the same intrinsics so that one table covers them all.
template <typename Edge>
void set_intrinsics(Edge& edge) {
    // The branch has to be `if constexpr`: the discarded side is not instantiated, so an edge type
    // need not have the other model's fields.
    if constexpr (std::is_same_v<Edge, equirectangular_pose_opt_edge> ||
                  std::is_same_v<Edge, equirectangular_reproj_edge>) {
        edge.cols = 1920.0;
        edge.rows = 960.0;
    } else {
        edge.fx = 520.0;
        edge.fy = 515.0;
        edge.cx = 321.0;
        edge.cy = 239.5;
        if constexpr (std::is_same_v<Edge, stereo_perspective_pose_opt_edge> ||
                      std::is_same_v<Edge, stereo_perspective_reproj_edge>) {
            edge.focal_x_baseline = 40.0;
        }
    }
}

template <typename Edge>
void check_pose_opt_edge(const bool anywhere) {
    for (const auto& c : random_cases(anywhere)) {
        shot_vertex vtx;
        vtx.set_estimate(c.cam_pose_cw);
        Edge edge;
        set_intrinsics(edge);
        edge.pos_w = c.pos_w;
        edge.set_vertex(0, &vtx);
        // The measurement sits 1.5 off the projection in each component, so the edge is linearised
        // at a nonzero error. The offset is constant and drops out of the derivative.
        edge.set_measurement(edge.project(c.cam_pose_cw.map(c.pos_w)) +
                             Edge::error_vector::Constant(1.5));
        edge.linearize_oplus();
        typename Edge::jacobian_xi_type numeric;
        // error_at takes the pose as an argument, so the error can be evaluated at poses around
        // the estimate, independently of the analytic code under test.
        internal::numeric_jacobian<shot_vertex>(
            &vtx, c.cam_pose_cw, [&](const util::se3quat& p) { return edge.error_at(p); }, numeric);
        // The tolerance is absolute for small Jacobians and relative for large ones: a largest
        // entry of 520 allows 0.0052, while one below 1 allows 1e-5.
        const double scale = std::max(1.0, numeric.cwiseAbs().maxCoeff());
        EXPECT_LT((edge.jacobian_oplus_xi - numeric).cwiseAbs().maxCoeff(), 1e-5 * scale)
            << "analytic\n"
            << edge.jacobian_oplus_xi << "\nnumeric\n"
            << numeric;
    }
}

template <typename Edge>
void check_reproj_edge(const bool anywhere) {
    for (const auto& c : random_cases(anywhere)) {
        landmark_vertex lm_vtx;
        lm_vtx.set_estimate(c.pos_w);
        shot_vertex shot_vtx;
        shot_vtx.set_estimate(c.cam_pose_cw);
        Edge edge;
        set_intrinsics(edge);
        // Vertex 0 is the landmark and vertex 1 the pose, so jacobian_oplus_xi is the point's
        // block and jacobian_oplus_xj the pose's. In the pose-only edges the pose is vertex 0 and
        // its block is xi.
        edge.set_vertex(0, &lm_vtx);
        edge.set_vertex(1, &shot_vtx);
        edge.set_measurement(edge.project(c.cam_pose_cw.map(c.pos_w)) +
                             Edge::error_vector::Constant(-0.5));
        edge.linearize_oplus();
        typename Edge::jacobian_xi_type numeric_point;
        internal::numeric_jacobian<landmark_vertex>(
            &lm_vtx, c.pos_w,
            [&](const Eigen::Vector3d& x) { return edge.error_at(x, c.cam_pose_cw); },
            numeric_point);
        typename Edge::jacobian_xj_type numeric_pose;
        internal::numeric_jacobian<shot_vertex>(
            &shot_vtx, c.cam_pose_cw,
            [&](const util::se3quat& p) { return edge.error_at(c.pos_w, p); }, numeric_pose);
        const double scale_point = std::max(1.0, numeric_point.cwiseAbs().maxCoeff());
        const double scale_pose = std::max(1.0, numeric_pose.cwiseAbs().maxCoeff());
        EXPECT_LT((edge.jacobian_oplus_xi - numeric_point).cwiseAbs().maxCoeff(),
                  1e-5 * scale_point);
        EXPECT_LT((edge.jacobian_oplus_xj - numeric_pose).cwiseAbs().maxCoeff(), 1e-5 * scale_pose);

        // A fixed vertex's Jacobian is not formed; the other's and the error still are.
        for (const bool point_fixed : {true, false}) {
            lm_vtx.set_fixed(point_fixed);
            shot_vtx.set_fixed(!point_fixed);
            // The value 7 marks both blocks: one that is still constant at 7 after linearising was
            // not written.
            edge.jacobian_oplus_xi.setConstant(7.0);
            edge.jacobian_oplus_xj.setConstant(7.0);
            // Moving the measurement makes the error of the previous linearisation stale, so the
            // check below passes only if linearize_oplus computes the error again. The numeric
            // Jacobians stay valid, as a shifted measurement does not change the derivative.
            edge.set_measurement(edge.measurement() + Edge::error_vector::Constant(1.0));
            edge.linearize_oplus();
            EXPECT_LT((edge.error() - edge.error_at(c.pos_w, c.cam_pose_cw)).norm(), 1e-12);
            EXPECT_EQ(edge.jacobian_oplus_xi.isConstant(7.0), point_fixed);
            EXPECT_EQ(edge.jacobian_oplus_xj.isConstant(7.0), !point_fixed);
            if (point_fixed) {
                EXPECT_LT((edge.jacobian_oplus_xj - numeric_pose).cwiseAbs().maxCoeff(),
                          1e-5 * scale_pose);
            } else {
                EXPECT_LT((edge.jacobian_oplus_xi - numeric_point).cwiseAbs().maxCoeff(),
                          1e-5 * scale_point);
            }
        }
    }
}

TEST(edge_jacobian, analytic_agrees_with_central_differences) {
    check_pose_opt_edge<mono_perspective_pose_opt_edge>(false);
    check_pose_opt_edge<stereo_perspective_pose_opt_edge>(false);
    // Only the equirectangular edges take points from anywhere; the perspective models divide by
    // the depth and need it positive.
    check_pose_opt_edge<equirectangular_pose_opt_edge>(true);
    check_reproj_edge<mono_perspective_reproj_edge>(false);
    check_reproj_edge<stereo_perspective_reproj_edge>(false);
    check_reproj_edge<equirectangular_reproj_edge>(true);
}

TEST(edge_jacobian, pose_rows_of_reprojection_edges_equal_the_pose_only_edges) {
    for (const auto& c : random_cases(false)) {
        landmark_vertex lm_vtx;
        lm_vtx.set_estimate(c.pos_w);
        shot_vertex shot_vtx;
        shot_vtx.set_estimate(c.cam_pose_cw);
        mono_perspective_reproj_edge reproj;
        set_intrinsics(reproj);
        reproj.set_vertex(0, &lm_vtx);
        reproj.set_vertex(1, &shot_vtx);
        reproj.linearize_oplus();
        mono_perspective_pose_opt_edge pose_only;
        set_intrinsics(pose_only);
        pose_only.pos_w = c.pos_w;
        pose_only.set_vertex(0, &shot_vtx);
        pose_only.linearize_oplus();
        // Both sides are analytic, so the bound can be far tighter than the one against numeric
        // differences.
        EXPECT_LT((reproj.jacobian_oplus_xj - pose_only.jacobian_oplus_xi).cwiseAbs().maxCoeff(),
                  1e-9);
    }
}

TEST(edge_prediction, stereo_on_axis_and_equirectangular_straight_ahead) {
    shot_vertex vtx;
    stereo_perspective_pose_opt_edge stereo;
    set_intrinsics(stereo);
    stereo.pos_w = Eigen::Vector3d(0.0, 0.0, 4.0);
    stereo.set_vertex(0, &vtx);
    // The error is measurement minus prediction, so a zero measurement makes the negated error the
    // prediction itself. The third component is the right-image x: 321 - 40 / 4 = 311.
    stereo.set_measurement(Eigen::Vector3d::Zero());
    stereo.compute_error();
    EXPECT_DOUBLE_EQ(-stereo.error()(0), 321.0);
    EXPECT_DOUBLE_EQ(-stereo.error()(1), 239.5);
    EXPECT_DOUBLE_EQ(-stereo.error()(2), 321.0 - 40.0 / 4.0);

    equirectangular_pose_opt_edge equi;
    set_intrinsics(equi);
    equi.pos_w = Eigen::Vector3d(0.0, 0.0, 3.0);
    equi.set_vertex(0, &vtx);
    equi.set_measurement(Eigen::Vector2d(1000.0, 500.0));
    equi.compute_error();
    // Straight ahead falls on the image centre, (1920 / 2, 960 / 2) = (960, 480), which leaves
    // errors of 40 and 20.
    EXPECT_DOUBLE_EQ(equi.error()(0), 1000.0 - 960.0);
    EXPECT_DOUBLE_EQ(equi.error()(1), 500.0 - 480.0);
    // chi2 is e^T Omega e.
    equi.set_information(Eigen::Matrix2d::Identity() * 0.5);
    EXPECT_DOUBLE_EQ(equi.chi2(), 0.5 * (40.0 * 40.0 + 20.0 * 20.0));
}

TEST(stream_form, vertices_and_edges_read_back_what_they_write) {
    shot_vertex vtx;
    util::se3quat::vector6 xi;
    xi << 0.3, -0.2, 0.9, 1.0, -2.0, 0.5;
    vtx.set_estimate(util::se3quat::exp(xi));
    std::stringstream stream;
    // Seventeen significant digits bring a double back exactly; the stream's default of six would
    // miss the 1e-14 tolerance below.
    stream.precision(17);
    ASSERT_TRUE(vtx.write(stream));
    // The stream holds the camera-to-world pose.
    std::stringstream inverse_check(stream.str());
    util::se3quat::vector7 v;
    for (int i = 0; i < 7; ++i) {
        inverse_check >> v(i);
    }
    EXPECT_TRUE(util::se3quat::from_vector(v).to_homogeneous_matrix().isApprox(
        vtx.estimate().inverse().to_homogeneous_matrix(), 1e-14));
    shot_vertex back;
    ASSERT_TRUE(back.read(stream));
    EXPECT_TRUE(back.estimate().to_homogeneous_matrix().isApprox(
        vtx.estimate().to_homogeneous_matrix(), 1e-14));

    stereo_perspective_reproj_edge edge;
    edge.set_measurement(Eigen::Vector3d(10.5, 20.25, 3.0));
    Eigen::Matrix3d info;
    info << 2.0, 0.1, 0.2, 0.1, 3.0, 0.3, 0.2, 0.3, 4.0;
    edge.set_information(info);
    std::stringstream edge_stream;
    ASSERT_TRUE(edge.write(edge_stream));
    // Only the upper triangle of the symmetric information matrix is written, row by row, so
    // reading has to mirror it for the equality below to hold. These short decimals survive the
    // default stream precision, which permits exact comparison.
    EXPECT_EQ(edge_stream.str(), "10.5 20.25 3  2 0.1 0.2 3 0.3 4");
    stereo_perspective_reproj_edge edge_back;
    ASSERT_TRUE(edge_back.read(edge_stream));
    EXPECT_EQ(edge_back.measurement(), edge.measurement());
    EXPECT_EQ(edge_back.information(), info);

    landmark_vertex lm;
    lm.set_estimate(Eigen::Vector3d(1.0, -2.0, 3.5));
    std::stringstream lm_stream;
    ASSERT_TRUE(lm.write(lm_stream));
    EXPECT_EQ(lm_stream.str(), "1 -2 3.5 ");
}

TEST(vertex_increment, shot_vertex_left_multiplies_and_landmark_adds) {
    shot_vertex vtx;
    util::se3quat::vector6 start;
    start << 0.1, 0.2, -0.3, 1.0, 0.0, 2.0;
    vtx.set_estimate(util::se3quat::exp(start));
    double delta[6] = {0.01, -0.02, 0.03, 0.1, 0.2, -0.1};
    vtx.oplus(delta);
    // The increment stands on the left of a world-to-camera pose, so it acts in the camera frame.
    // Swapping the factors would give a different pose, since rigid motions do not commute in
    // general.
    const util::se3quat expected =
        util::se3quat::exp(Eigen::Map<const util::se3quat::vector6>(delta)) *
        util::se3quat::exp(start);
    EXPECT_TRUE(
        vtx.estimate().to_homogeneous_matrix().isApprox(expected.to_homogeneous_matrix(), 1e-15));
    vtx.set_to_origin();
    EXPECT_TRUE(vtx.estimate().to_homogeneous_matrix().isIdentity(0.0));

    landmark_vertex lm;
    lm.set_estimate(Eigen::Vector3d(1.0, 2.0, 3.0));
    double step[3] = {0.5, -1.0, 2.0};
    lm.oplus(step);
    // All these values are exact in binary, so the sum can be compared without a tolerance.
    EXPECT_EQ(lm.estimate(), Eigen::Vector3d(1.5, 1.0, 5.0));
    lm.set_to_origin();
    EXPECT_TRUE(lm.estimate().isZero(0.0));
}

}  // namespace
}  // namespace se3
}  // namespace g2o
}  // namespace optimize
}  // namespace kestrel
