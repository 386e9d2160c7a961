/*
 * Checks the similarity edges and vertices against numbers obtained by separate routes. Analytic
 * Jacobians are compared with central differences taken through a vertex's own oplus, errors with
 * 4 x 4 matrix products, and stream output with what is read back from it. Random inputs come from
 * exp of a bounded vector and from engines with constant seeds, so a failing case can be run
 * again. The last test builds the two edges of one keypoint match and follows them through the
 * hand-over of ownership.
 */
#include <cmath>
#include <memory>
#include <random>
#include <sstream>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>
#include <Eigen/Geometry>
#include <Eigen/LU>

#include "kestrel/optimize/g2o/sim3/equirectangular_backward_reproj_edge.h"
#include "kestrel/optimize/g2o/sim3/equirectangular_forward_reproj_edge.h"
#include "kestrel/optimize/g2o/sim3/graph_opt_edge.h"
#include "kestrel/optimize/g2o/sim3/perspective_backward_reproj_edge.h"
#include "kestrel/optimize/g2o/sim3/perspective_forward_reproj_edge.h"
#include "kestrel/optimize/g2o/sim3/shot_vertex.h"
#include "kestrel/optimize/g2o/sim3/transform_vertex.h"
#include "kestrel/optimize/g2o/sim3/two_way_reproj_edges.h"
#include "tests/support/similar_keyframe_pair.h"

namespace kestrel {
namespace optimize {
namespace g2o {
namespace sim3 {
namespace {

// Each tangent coordinate is drawn between -magnitude and magnitude, so the bound holds for the
// rotation vector, the translation part and the log of the scale alike. With magnitude 1.0 the
// scale lies between e^-1 = 0.37 and e = 2.72. The engine is taken by reference, so successive
// calls give different similarities.
util::sim3 random_sim3(std::mt19937& engine, const double magnitude) {
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    util::sim3::vector7 v;
    for (int k = 0; k < 7; ++k) {
        v(k) = magnitude * unit(engine);
    }
    return util::sim3::exp(v);
}

// Central differences of an error through the public increment of a copy of the vertex, with a
// step other than the edges' own.
template <typename V, typename F>
Eigen::MatrixXd central_differences(const V& vtx, F error_of) {
    // The truncation error of a central difference goes with the square of the step, here about
    // 1e-10, and rounding adds roughly 1e-16 / 1e-5 = 1e-11 per unit of error. Both stay far below
    // the 1e-5 that expect_close allows.
    constexpr double step = 1e-5;
    Eigen::MatrixXd jacobian(error_of(vtx.estimate()).size(), 7);
    for (int k = 0; k < 7; ++k) {
        V moved;
        // The flag has to be carried over: with a fixed scale oplus drops the seventh coordinate,
        // so both shifted errors are equal and column 6 comes out as zero, as the analytic
        // Jacobian must have it.
        moved.fix_scale = vtx.fix_scale;
        double delta[7] = {};
        delta[k] = step;
        moved.set_estimate(vtx.estimate());
        moved.oplus(delta);
        const Eigen::VectorXd e_plus = error_of(moved.estimate());
        // The entry is written anew, not negated, because oplus may have cleared it in place. The
        // estimate is also reset first, or the second shift would start from the already moved
        // one.
        delta[k] = -step;
        moved.set_estimate(vtx.estimate());
        moved.oplus(delta);
        const Eigen::VectorXd e_minus = error_of(moved.estimate());
        jacobian.col(k) = (e_plus - e_minus) / (2.0 * step);
    }
    return jacobian;
}

// The bound is absolute for small matrices and relative for large ones: an expected norm of 0
// allows 1e-5, a norm of 500 about 5e-3. One norm covers the whole matrix, so both matrices are
// printed to show which entry is off.
void expect_close(const Eigen::MatrixXd& actual, const Eigen::MatrixXd& expected) {
    EXPECT_LT((actual - expected).norm(), 1e-5 * (1.0 + expected.norm())) << actual << "\n\n"
                                                                          << expected;
}

// The analytic Jacobians against central differences, near a consistent measurement as in a
// converging pose graph and far from it (large errors, where log's Jacobian is far from I).
TEST(sim3_graph_opt_edge, jacobians_agree_with_central_differences) {
    std::mt19937 engine(7);
    for (const bool fix_scale : {false, true}) {
        for (int i = 0; i < 20; ++i) {
            const double inconsistency = i < 10 ? 0.1 : 1.0;
            shot_vertex vtx_1;
            shot_vertex vtx_2;
            vtx_1.fix_scale = fix_scale;
            vtx_2.fix_scale = fix_scale;
            vtx_1.set_estimate(random_sim3(engine, 1.0));
            vtx_2.set_estimate(random_sim3(engine, 1.0));
            graph_opt_edge edge;
            edge.set_vertex(0, &vtx_1);
            edge.set_vertex(1, &vtx_2);
            // With M = N S2 S1^-1 the error log(M S1 S2^-1) reduces to log N. The random factor N
            // is therefore exactly the inconsistency of the edge, at most 0.1 per coordinate in
            // the first ten rounds and 1.0 in the others.
            edge.set_measurement(random_sim3(engine, inconsistency) * vtx_2.estimate() *
                                 vtx_1.estimate().inverse());

            // One call fills both Jacobians at the current estimates. The differences below then
            // move one vertex at a time while the other keeps its estimate, which matches the
            // partial derivatives.
            edge.linearize_oplus();
            expect_close(edge.jacobian_oplus_xi,
                         central_differences(vtx_1, [&](const util::sim3& s) {
                             return Eigen::VectorXd(edge.error_at(s, vtx_2.estimate()));
                         }));
            expect_close(edge.jacobian_oplus_xj,
                         central_differences(vtx_2, [&](const util::sim3& s) {
                             return Eigen::VectorXd(edge.error_at(vtx_1.estimate(), s));
                         }));
            if (fix_scale) {
                // The comparison above would let a tiny nonzero scale column pass within its
                // tolerance, so the column is tested on its own.
                EXPECT_TRUE(edge.jacobian_oplus_xi.col(6).isZero());
                EXPECT_TRUE(edge.jacobian_oplus_xj.col(6).isZero());
            }
        }
    }
}

// Every reprojection edge type against central differences, on points in front of both cameras.
template <typename Edge>
void check_reproj_edge_jacobians(const bool forward) {
    std::mt19937 engine(11);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    for (int i = 0; i < 20; ++i) {
        transform_vertex vtx;
        // Odd rounds fix the scale and even rounds leave it free, so both forms of the seventh
        // column are met for each edge type.
        vtx.fix_scale = i % 2 == 1;
        // The relative similarity is kept small so that a point at depth 3 or more in one camera
        // still has positive depth after it is mapped into the other.
        vtx.set_estimate(random_sim3(engine, 0.3));
        const util::sim3 pose_1w = random_sim3(engine, 0.5);
        const util::sim3 pose_2w = random_sim3(engine, 0.5);
        // Just the rotation and translation of the random similarity are used. Its scale is
        // dropped, because a keyframe pose is rigid.
        vtx.rot_1w = pose_1w.rotation().toRotationMatrix();
        vtx.trans_1w = pose_1w.translation();
        vtx.rot_2w = pose_2w.rotation().toRotationMatrix();
        vtx.trans_2w = pose_2w.translation();
        Edge edge;
        // The branch is chosen at compile time because the camera models have different fields: a
        // perspective edge has no cols, an equirectangular one no fx, and an ordinary if would
        // have to compile both branches.
        if constexpr (std::is_same_v<Edge, perspective_forward_reproj_edge> ||
                      std::is_same_v<Edge, perspective_backward_reproj_edge>) {
            edge.fx = 500.0;
            edge.fy = 510.0;
            edge.cx = 320.0;
            edge.cy = 240.0;
        } else {
            edge.cols = 1920.0;
            edge.rows = 960.0;
        }
        // A point at depth 3 to 6 in the camera it starts from.
        const Eigen::Vector3d pos_c(unit(engine), unit(engine), 4.5 + 1.5 * unit(engine));
        // Inverts p = R X + t to X = R^T (p - t). The forward edge maps from keyframe 2 into
        // keyframe 1, so its point is placed in front of camera 2, and the backward edge's in
        // front of camera 1.
        edge.pos_w = forward ? Eigen::Vector3d(vtx.rot_2w.transpose() * (pos_c - vtx.trans_2w))
                             : Eigen::Vector3d(vtx.rot_1w.transpose() * (pos_c - vtx.trans_1w));
        edge.set_measurement(Eigen::Vector2d(300.0, 200.0));
        edge.set_vertex(0, &vtx);

        edge.linearize_oplus();
        expect_close(edge.jacobian_oplus_xi, central_differences(vtx, [&](const util::sim3& s) {
                         return Eigen::VectorXd(edge.error_at(s));
                     }));
    }
}

TEST(sim3_reproj_edges, jacobians_agree_with_central_differences) {
    check_reproj_edge_jacobians<perspective_forward_reproj_edge>(true);
    check_reproj_edge_jacobians<perspective_backward_reproj_edge>(false);
    check_reproj_edge_jacobians<equirectangular_forward_reproj_edge>(true);
    check_reproj_edge_jacobians<equirectangular_backward_reproj_edge>(false);
}

// A similarity written out as the 4 x 4 matrix [s R | t; 0 1].
Eigen::Matrix4d similarity_matrix(const double s, const Eigen::Matrix3d& R,
                                  const Eigen::Vector3d& t) {
    Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
    m.block<3, 3>(0, 0) = s * R;
    m.block<3, 1>(0, 3) = t;
    return m;
}

// The similarity of a 4 x 4 matrix: s = cube root of det A, R = A / s.
util::sim3 from_matrix(const Eigen::Matrix4d& m) {
    // The determinant of s R is s^3, since det R = 1. For S1 below it is 8, which gives s = 2.
    // This holds for products and inverses of similarities too, as their upper left block is again
    // a scaled rotation.
    const double s = std::cbrt(m.block<3, 3>(0, 0).determinant());
    return util::sim3(Eigen::Matrix3d(m.block<3, 3>(0, 0) / s),
                      Eigen::Vector3d(m.block<3, 1>(0, 3)), s);
}

// AngleAxis expects a unit axis, while callers pass vectors such as (0, 1, 0.3), so the axis is
// normalised here.
Eigen::Matrix3d rotation_about(const Eigen::Vector3d& axis, const double angle) {
    return Eigen::AngleAxisd(angle, axis.normalized()).toRotationMatrix();
}

// Edge errors against values worked out with 4 x 4 matrix products. The pose-graph edge between
// S1 and S2 = P^-1 M S1 measures M, so its error log(M S1 S2^-1) is log P, which is plain for a
// pure rotation (omega), a pure translation (upsilon) or a pure scaling (sigma = ln s).
TEST(sim3_edge_errors, agree_with_similarity_products_written_out) {
    // S1 and M both have a scale, a rotation and a translation that differ from the identity, so a
    // product taken in the wrong order or an inverse left out changes the error.
    const Eigen::Matrix4d S1 = similarity_matrix(2.0, rotation_about(Eigen::Vector3d::UnitZ(), 0.5),
                                                 Eigen::Vector3d(1.0, -2.0, 0.5));
    const Eigen::Matrix4d M =
        similarity_matrix(0.8, rotation_about(Eigen::Vector3d(0.0, 1.0, 0.3), -0.35),
                          Eigen::Vector3d(0.2, 0.1, -0.3));
    struct graph_case {
        Eigen::Matrix4d P;
        // Coordinates are ordered rotation, translation, log scale: entries 0 to 2, 3 to 5 and 6.
        util::sim3::vector7 log_P;
    };
    std::vector<graph_case> cases(3);
    cases[0].P = similarity_matrix(1.0, rotation_about(Eigen::Vector3d::UnitX(), 0.4),
                                   Eigen::Vector3d::Zero());
    cases[0].log_P << 0.4, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0;
    cases[1].P =
        similarity_matrix(1.0, Eigen::Matrix3d::Identity(), Eigen::Vector3d(0.3, -0.1, 0.2));
    cases[1].log_P << 0.0, 0.0, 0.0, 0.3, -0.1, 0.2, 0.0;
    cases[2].P = similarity_matrix(1.5, Eigen::Matrix3d::Identity(), Eigen::Vector3d::Zero());
    cases[2].log_P << 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, std::log(1.5);
    for (const auto& c : cases) {
        shot_vertex vtx_1;
        shot_vertex vtx_2;
        vtx_1.set_estimate(from_matrix(S1));
        // Substituting S2 = P^-1 M S1 gives M S1 S2^-1 = M S1 S1^-1 M^-1 P = P. In the scaling
        // case S2 has scale 0.8 * 2.0 / 1.5 = 1.067, and the edge must still report ln 1.5 = 0.405
        // in its last entry.
        vtx_2.set_estimate(from_matrix(c.P.inverse() * M * S1));
        graph_opt_edge edge;
        edge.set_vertex(0, &vtx_1);
        edge.set_vertex(1, &vtx_2);
        edge.set_measurement(from_matrix(M));
        EXPECT_LT((edge.error_at(vtx_1.estimate(), vtx_2.estimate()) - c.log_P).norm(), 1e-9)
            << edge.error_at(vtx_1.estimate(), vtx_2.estimate()).transpose();
    }

    // The reprojection edges: forward, p1 = S12 (R_2w X + t_2w) projected into keyframe 1;
    // backward, p2 = S12^-1 (R_1w X + t_1w) projected into keyframe 2.
    const Eigen::Matrix4d S12 = similarity_matrix(
        1.3, rotation_about(Eigen::Vector3d(1.0, 0.2, 0.0), 0.2), Eigen::Vector3d(0.1, -0.2, 0.4));
    transform_vertex vtx;
    vtx.set_estimate(from_matrix(S12));
    vtx.rot_1w = rotation_about(Eigen::Vector3d(0.0, 1.0, 0.0), 0.1);
    vtx.trans_1w = Eigen::Vector3d(0.5, 0.0, 1.0);
    vtx.rot_2w = rotation_about(Eigen::Vector3d(0.3, 0.0, 1.0), -0.15);
    vtx.trans_2w = Eigen::Vector3d(-0.2, 0.3, 2.0);
    const Eigen::Vector3d pos_w(0.4, -0.3, 3.0);
    const Eigen::Vector2d measurement(300.0, 200.0);
    // The constants must equal the intrinsics given to the edges in set_up. A point (1, 1, 5)
    // lands at (500 / 5 + 320, 510 / 5 + 240) = (420, 342).
    const auto pinhole = [](const Eigen::Vector4d& p) {
        return Eigen::Vector2d(500.0 * p(0) / p(2) + 320.0, 510.0 * p(1) / p(2) + 240.0);
    };
    // The appended 1 lets the 4 x 4 product apply the translation. It stays 1 because the bottom
    // row is 0 0 0 1, so the projection can divide by the third coordinate directly.
    const Eigen::Vector4d p2 =
        (Eigen::Vector4d() << vtx.rot_2w * pos_w + vtx.trans_2w, 1.0).finished();
    const Eigen::Vector4d p1 =
        (Eigen::Vector4d() << vtx.rot_1w * pos_w + vtx.trans_1w, 1.0).finished();

    // Taken by reference, since the edge itself must be changed. It keeps a pointer to vtx, so vtx
    // has to live as long as the edges are used.
    const auto set_up = [&](auto& edge) {
        edge.fx = 500.0;
        edge.fy = 510.0;
        edge.cx = 320.0;
        edge.cy = 240.0;
        edge.pos_w = pos_w;
        edge.set_measurement(measurement);
        edge.set_vertex(0, &vtx);
    };
    perspective_forward_reproj_edge forward;
    perspective_backward_reproj_edge backward;
    set_up(forward);
    set_up(backward);
    // Pins the sign convention as well as the value: the error is the measurement minus the
    // projection, in pixels.
    EXPECT_LT((forward.error_at(vtx.estimate()) - (measurement - pinhole(S12 * p2))).norm(), 1e-9);
    EXPECT_LT(
        (backward.error_at(vtx.estimate()) - (measurement - pinhole(S12.inverse() * p1))).norm(),
        1e-9);
}

TEST(sim3_vertices, a_fixed_scale_ignores_and_clears_the_scale_increment) {
    const util::sim3 start(Eigen::Quaterniond::Identity(), Eigen::Vector3d(1.0, 2.0, 3.0), 1.7);
    shot_vertex shot;
    shot.fix_scale = true;
    shot.set_estimate(start);
    // The last entry would multiply the scale by e^0.3 = 1.35 if it were applied. The array is not
    // const because oplus writes a zero back into it, which the caller can then see.
    double shot_delta[7] = {0.01, 0.02, -0.01, 0.1, 0.0, 0.2, 0.3};
    shot.oplus(shot_delta);
    EXPECT_DOUBLE_EQ(shot.estimate().scale(), 1.7);
    EXPECT_EQ(shot_delta[6], 0.0);

    transform_vertex transform;
    transform.fix_scale = true;
    transform.set_estimate(start);
    double delta[7] = {0.01, 0.02, -0.01, 0.1, 0.0, 0.2, 0.3};
    transform.oplus(delta);
    EXPECT_DOUBLE_EQ(transform.estimate().scale(), 1.7);
    EXPECT_EQ(delta[6], 0.0);

    // Without the flag the scale moves by e^sigma.
    shot_vertex free_scale;
    // fix_scale is left at its default here, so the test also holds that default to be a free
    // scale: 1.7 * e^0.3 = 2.295.
    free_scale.set_estimate(start);
    double free_delta[7] = {0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.3};
    free_scale.oplus(free_delta);
    EXPECT_NEAR(free_scale.estimate().scale(), 1.7 * std::exp(0.3), 1e-12);
}

// Compares matrices, not quaternions, because q and -q stand for the same rotation and would
// differ entry by entry.
void expect_same_sim3(const util::sim3& actual, const util::sim3& expected) {
    EXPECT_LT((actual.to_homogeneous_matrix() - expected.to_homogeneous_matrix()).norm(), 1e-9);
}

TEST(sim3_vertices, stream_round_trip_holds_the_inverse) {
    std::mt19937 engine(3);
    const util::sim3 sim = random_sim3(engine, 0.8);
    shot_vertex vtx;
    vtx.set_estimate(sim);
    std::stringstream stream;
    // Seventeen significant digits bring a double back unchanged. The stream default of six would
    // leave differences far above the 1e-9 allowed.
    stream.precision(17);
    ASSERT_TRUE(vtx.write(stream));

    // The stream holds log(S^-1).
    std::stringstream copy(stream.str());
    util::sim3::vector7 v;
    for (int k = 0; k < 7; ++k) {
        copy >> v(k);
    }
    expect_same_sim3(util::sim3::exp(v), sim.inverse());

    // A different vertex type reads what shot_vertex wrote, so the two must share one format,
    // including the inversion on the way in.
    transform_vertex read_back;
    ASSERT_TRUE(read_back.read(stream));
    expect_same_sim3(read_back.estimate(), sim);

    graph_opt_edge edge;
    edge.set_measurement(sim);
    graph_opt_edge::information_type information = graph_opt_edge::information_type::Identity();
    // An entry off the diagonal, set on both sides to keep the matrix symmetric, shows whether
    // such entries are stored and put back in place. 0.25 is exact in binary, so exact equality
    // can be asked for below.
    information(1, 4) = information(4, 1) = 0.25;
    edge.set_information(information);
    std::stringstream edge_stream;
    edge_stream.precision(17);
    ASSERT_TRUE(edge.write(edge_stream));
    graph_opt_edge edge_back;
    ASSERT_TRUE(edge_back.read(edge_stream));
    expect_same_sim3(edge_back.measurement(), sim);
    EXPECT_EQ(edge_back.information(), information);
}

TEST(sim3_graph_opt_edge, zero_error_and_initial_estimates_follow_the_measurement) {
    std::mt19937 engine(5);
    shot_vertex vtx_1;
    shot_vertex vtx_2;
    vtx_1.set_estimate(random_sim3(engine, 1.0));
    vtx_2.set_estimate(random_sim3(engine, 1.0));
    graph_opt_edge edge;
    edge.set_vertex(0, &vtx_1);
    edge.set_vertex(1, &vtx_2);
    // This measurement makes M S1 S2^-1 the identity, whose log is zero.
    edge.set_measurement(vtx_2.estimate() * vtx_1.estimate().inverse());
    edge.compute_error();
    EXPECT_LT(edge.error().norm(), 1e-12);

    const util::sim3 sim_1 = vtx_1.estimate();
    const util::sim3 sim_2 = vtx_2.estimate();
    // Each vertex is wiped in turn and rebuilt from the other, as S2 = M S1 and then S1 = M^-1 S2.
    // The second half relies on the first having restored vtx_2.
    vtx_2.set_to_origin();
    edge.initial_estimate({&vtx_1}, &vtx_2);
    expect_same_sim3(vtx_2.estimate(), sim_2);
    vtx_1.set_to_origin();
    edge.initial_estimate({&vtx_2}, &vtx_1);
    expect_same_sim3(vtx_1.estimate(), sim_1);
    EXPECT_EQ(edge.initial_estimate_possible({&vtx_1}, &vtx_2), 1.0);
}

TEST(sim3_reproj_edges, equirectangular_centre_is_straight_ahead) {
    equirectangular_forward_reproj_edge edge;
    edge.cols = 1920.0;
    edge.rows = 960.0;
    // A direction along +z must land in the middle of the image, 1920 / 2 and 960 / 2, whatever
    // its depth.
    EXPECT_TRUE(edge.project_to_image(Eigen::Vector3d(0.0, 0.0, 2.5))
                    .isApprox(Eigen::Vector2d(960.0, 480.0)));
}

// The record of one match of a pair of keyframes related by the true similarity: both edges
// have zero error there, carry the keypoints of their own keyframe and their levels' weights.
TEST(sim3_two_way_reproj_edges, edges_of_an_exact_match) {
    testing::similar_keyframe_pair::options opts;
    opts.num_matches = 5;
    // Puts the keypoints of keyframe 2 on another level than those of keyframe 1, so the two
    // weights differ and mixing up the keyframes would show in the information checks.
    opts.octave_2 = 2;
    opts.cam_pose_1w =
        util::se3quat(Eigen::Quaterniond(Eigen::AngleAxisd(0.2, Eigen::Vector3d::UnitY())),
                      Eigen::Vector3d(0.3, 0.0, -1.0));
    testing::similar_keyframe_pair pair(opts);
    transform_vertex vtx;
    vtx.set_estimate(opts.sim3_12);
    // The edges read the camera poses from the vertex, so these must be the keyframes' own poses
    // for the errors to vanish.
    vtx.rot_1w = pair.keyfrm_1->get_rotation();
    vtx.trans_1w = pair.keyfrm_1->get_translation();
    vtx.rot_2w = pair.keyfrm_2->get_rotation();
    vtx.trans_2w = pair.keyfrm_2->get_translation();

    two_way_reproj_edges record(pair.keyfrm_1.get(), 3, pair.keyfrm_2.get(), 3, pair.lms_1[3].get(),
                                pair.lms_2[3].get(), &vtx, 3.0f);
    auto forward = record.take_forward_edge();
    auto backward = record.take_backward_edge();
    // Taking an edge passes its ownership to the caller, yet the record's own pointer still refers
    // to the same object.
    ASSERT_EQ(forward.get(), record.edge_12_);
    ASSERT_EQ(backward.get(), record.edge_21_);
    forward->compute_error();
    backward->compute_error();
    EXPECT_LT(forward->error().norm(), 1e-3);
    EXPECT_LT(backward->error().norm(), 1e-3);
    EXPECT_FLOAT_EQ(forward->measurement()(0), pair.keyfrm_1->undist_keypoints[3].pt.x);
    EXPECT_FLOAT_EQ(backward->measurement()(1), pair.keyfrm_2->undist_keypoints[3].pt.y);
    EXPECT_FLOAT_EQ(forward->information()(0, 0), 1.0f);
    EXPECT_FLOAT_EQ(backward->information()(1, 1), pair.keyfrm_2->inv_level_sigma_sq[2]);
    ASSERT_NE(forward->robust_kernel(), nullptr);
    // The kernel width arrives as given, neither squared nor rooted. 3 is exact in float, so the
    // comparison in double holds.
    EXPECT_DOUBLE_EQ(forward->robust_kernel()->delta(), 3.0);
    EXPECT_NE(dynamic_cast<perspective_forward_reproj_edge*>(forward.get()), nullptr);

    // Five matches have indices 0 to 4, so 5 is the first one out of range. Each keypoint index is
    // tried alone while the other stays valid, which shows that both are checked.
    EXPECT_THROW(two_way_reproj_edges(pair.keyfrm_1.get(), 5, pair.keyfrm_2.get(), 3,
                                      pair.lms_1[3].get(), pair.lms_2[3].get(), &vtx, 3.0f),
                 std::out_of_range);
    EXPECT_THROW(two_way_reproj_edges(pair.keyfrm_1.get(), 3, pair.keyfrm_2.get(), 5,
                                      pair.lms_1[3].get(), pair.lms_2[3].get(), &vtx, 3.0f),
                 std::out_of_range);
}

}  // namespace
}  // namespace sim3
}  // namespace g2o
}  // namespace optimize
}  // namespace kestrel
