/*
 * Runs the dense and sparse optimisers and the block solver on synthetic graphs whose true
 * solution is known. Helper structs build a graph, hand its vertices and edges to the optimiser
 * and keep plain pointers for inspecting the results, so the optimiser must outlive their use. The
 * tests follow one order: build, initialize_optimization to choose the active edges, optimize,
 * then compare estimates and the errors left in the edges. The block solver is also checked
 * against a dense solution of the full normal equations. Small purpose-built edges provoke stops,
 * rejected steps and growing damping.
 */
#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <random>
#include <sstream>
#include <stdexcept>
#include <unordered_map>
#include <vector>

#include <gtest/gtest.h>

#include "kestrel/optimize/g2o/core/block_solver.h"
#include "kestrel/optimize/g2o/core/dense_optimizer.h"
#include "kestrel/optimize/g2o/core/sparse_optimizer.h"
#include "kestrel/optimize/g2o/landmark_vertex.h"
#include "kestrel/optimize/g2o/se3/mono_perspective_pose_opt_edge.h"
#include "kestrel/optimize/g2o/se3/mono_perspective_reproj_edge.h"
#include "kestrel/optimize/g2o/se3/shot_vertex.h"
#include "kestrel/optimize/g2o/sim3/graph_opt_edge.h"
#include "kestrel/optimize/g2o/sim3/shot_vertex.h"
#include "tests/support/optimization_scene.h"
#include "tests/support/reprojection_graph.h"

namespace kestrel {
namespace optimize {
namespace g2o {
namespace {

using testing::make_optimization_scene;
using testing::optimization_scene;
using testing::reprojection_graph;

// The single-vertex dense solver or the sparse block solver, for tests that hold for both.
std::unique_ptr<optimizer> make_solver(const bool dense) {
    if (dense) {
        return std::make_unique<dense_optimizer>();
    }
    return std::make_unique<sparse_optimizer>();
}

// The width applies to the unsquared error, hence the root: about 2.448, so an edge passes from
// the quadratic to the linear part of the kernel where its chi2 is about 5.99.
const double huber_delta = std::sqrt(5.99146f);

// The norm of the rotation part of the log is the angle in radians between the two orientations,
// whatever their translations.
double rotation_error(const util::se3quat& a, const util::se3quat& b) {
    return (a * b.inverse()).log().head<3>().norm();
}

TEST(sparse_optimizer, bundle_adjustment_with_outliers_converges_to_the_truth) {
    const auto scene = make_optimization_scene(5, 200, 0.5, 0.1, 17);
    sparse_optimizer graph;
    // Two fixed poses fix the gauge, scale included.
    reprojection_graph ba(scene, 2, true, graph);
    // A fixed point among the eliminated ones stays where it is too.
    ba.points[11]->set_estimate(scene.true_points_w[11]);
    ba.points[11]->set_fixed(true);
    const Eigen::Vector3d fixed_point = ba.points[11]->estimate();
    const util::se3quat::vector7 fixed_0 = ba.poses[0]->estimate().to_vector();
    const util::se3quat::vector7 fixed_1 = ba.poses[1]->estimate().to_vector();

    // The robust cost at the true parameters, as a yardstick for the optimum.
    std::vector<util::se3quat::vector7> start_poses;
    std::vector<Eigen::Vector3d> start_points;
    for (unsigned int i = 0; i < 5; ++i) {
        start_poses.push_back(ba.poses[i]->estimate().to_vector());
        ba.poses[i]->set_estimate(scene.true_poses_cw[i]);
    }
    for (unsigned int j = 0; j < 200; ++j) {
        start_points.push_back(ba.points[j]->estimate());
        ba.points[j]->set_estimate(scene.true_points_w[j]);
    }
    // Has to come before the first cost is read, as it selects the edges over which the active
    // sums run.
    ASSERT_TRUE(graph.initialize_optimization());
    // The cost is summed from errors stored in the edges, so they must be evaluated again after
    // estimates are set by hand. The same call is repeated below once the starting values are
    // back.
    graph.compute_active_errors();
    const double cost_at_truth = graph.active_robust_chi2();
    for (unsigned int i = 0; i < 5; ++i) {
        ba.poses[i]->set_estimate(util::se3quat::from_vector(start_poses[i]));
    }
    for (unsigned int j = 0; j < 200; ++j) {
        ba.points[j]->set_estimate(start_points[j]);
    }
    graph.compute_active_errors();
    const double cost_at_start = graph.active_robust_chi2();

    EXPECT_EQ(graph.optimize(20), 20);
    const double cost_at_end = graph.active_robust_chi2();
    // The optimum fits the noise of the measurements as well, so its cost must fall below that of
    // the true parameters, not merely come near it.
    EXPECT_LT(cost_at_end, cost_at_truth);
    EXPECT_LT(cost_at_end, 0.25 * cost_at_start);

    // Poses 0 and 1 are fixed, so checking starts at 2. Positions are compared as camera centres,
    // through the inverse, because the translation of a world-to-camera pose also shifts when just
    // the rotation is off.
    for (unsigned int i = 2; i < 5; ++i) {
        EXPECT_LT(rotation_error(ba.poses[i]->estimate(), scene.true_poses_cw[i]), 2e-3);
        EXPECT_LT((ba.poses[i]->estimate().inverse().translation() -
                   scene.true_poses_cw[i].inverse().translation())
                      .norm(),
                  1e-2);
    }
    std::vector<double> point_errors;
    for (unsigned int j = 0; j < 200; ++j) {
        point_errors.push_back((ba.points[j]->estimate() - scene.true_points_w[j]).norm());
    }
    // Puts the value of rank 100 out of 200 in its sorted place, which is all a median needs. The
    // median is used so that a few poorly determined points do not decide the result.
    std::nth_element(point_errors.begin(), point_errors.begin() + 100, point_errors.end());
    EXPECT_LT(point_errors[100], 0.05);
    // Fixed vertices are not touched at all.
    EXPECT_EQ(ba.poses[0]->estimate().to_vector(), fixed_0);
    EXPECT_EQ(ba.poses[1]->estimate().to_vector(), fixed_1);
    EXPECT_EQ(ba.points[11]->estimate(), fixed_point);

    // The errors left in the edges are those of the final estimates: the outliers stand out.
    unsigned int flagged = 0;
    unsigned int true_outliers = 0;
    for (size_t k = 0; k < ba.edges.size(); ++k) {
        // Read before compute_error overwrites it. Exact equality afterwards shows that the solver
        // left the errors of the final estimates behind, not those of a rejected or earlier step.
        const double chi2 = ba.edges[k]->chi2();
        ba.edges[k]->compute_error();
        EXPECT_EQ(chi2, ba.edges[k]->chi2());
        const bool outlier = scene.observations[k].is_outlier;
        true_outliers += outlier;
        // Counts true outliers whose chi2 is above the threshold. Equality below therefore means
        // that none of them was missed; inliers above the threshold do not enter the count.
        flagged += outlier && 5.991 < chi2;
    }
    EXPECT_EQ(flagged, true_outliers);
}

TEST(sparse_optimizer, stop_flag_raised_before_the_call_changes_nothing) {
    const auto scene = make_optimization_scene(5, 50, 1.0, 0.0, 5);
    sparse_optimizer graph;
    reprojection_graph ba(scene, 1, true, graph);
    std::vector<util::se3quat::vector7> before;
    for (const auto* vtx : ba.poses) {
        before.push_back(vtx->estimate().to_vector());
    }
    const Eigen::Vector3d point_before = ba.points[7]->estimate();

    std::atomic<bool> stop{true};
    // The optimiser keeps the address of the flag, so clearing the flag further down takes effect
    // without registering it again.
    graph.set_force_stop_flag(&stop);
    ASSERT_TRUE(graph.initialize_optimization());
    // The return value is the number of iterations carried out, so a flag that is already up gives
    // 0 and the estimates stay equal to the last bit.
    EXPECT_EQ(graph.optimize(10), 0);
    for (size_t i = 0; i < ba.poses.size(); ++i) {
        EXPECT_EQ(ba.poses[i]->estimate().to_vector(), before[i]);
    }
    EXPECT_EQ(ba.points[7]->estimate(), point_before);

    stop = false;
    // The same initialised graph can go on once the flag is down, which shows that the refused
    // call left it usable.
    EXPECT_EQ(graph.optimize(3), 3);
    EXPECT_NE(ba.poses[4]->estimate().to_vector(), before[4]);
}

TEST(optimizer_graph, levels_select_edges_and_removing_a_vertex_drops_its_edges) {
    const auto scene = make_optimization_scene(3, 20, 1.0, 0.0, 9);
    sparse_optimizer graph;
    reprojection_graph ba(scene, 1, false, graph);
    const size_t num_edges = graph.num_edges();
    // Two edges move to level 1. Level 0 then activates the rest and level 1 just these two, so a
    // level selects exactly its own edges and not those below it.
    ba.edges[0]->set_level(1);
    ba.edges[1]->set_level(1);
    ASSERT_TRUE(graph.initialize_optimization(0));
    EXPECT_EQ(graph.active_edges().size(), num_edges - 2);
    ASSERT_TRUE(graph.initialize_optimization(1));
    EXPECT_EQ(graph.active_edges().size(), 2u);

    // Duplicate ids and foreign vertices are refused.
    auto duplicate = std::make_unique<landmark_vertex>();
    // Id 0 is already taken in the graph, so this vertex must be turned away.
    duplicate->set_id(0);
    EXPECT_THROW(graph.add_vertex(std::move(duplicate)), std::invalid_argument);
    landmark_vertex stranger;
    auto edge = std::make_unique<se3::mono_perspective_reproj_edge>();
    // The other end of the edge does belong to the graph, so one foreign vertex is enough for the
    // refusal.
    edge->set_vertex(0, &stranger);
    edge->set_vertex(1, ba.poses[0]);
    EXPECT_THROW(graph.add_edge(std::move(edge)), std::invalid_argument);

    landmark_vertex* point = ba.points[scene.observations[0].point_idx];
    size_t point_edges = 0;
    for (const auto& obs : scene.observations) {
        // The comparison adds 0 or 1, which gives the number of observations of this point and
        // thus of edges that must go with it.
        point_edges += obs.point_idx == scene.observations[0].point_idx;
    }
    EXPECT_TRUE(graph.remove_vertex(point));
    EXPECT_EQ(graph.num_edges(), num_edges - point_edges);
    // The active list has to shrink together with the graph, without another
    // initialize_optimization, or it would keep pointers to edges that are gone.
    EXPECT_EQ(graph.active_edges().size(), 2u - std::min<size_t>(2, point_edges));
    EXPECT_FALSE(graph.remove_vertex(point));
}

// A single pose against fixed points, with pose-only edges.
struct pose_graph {
    // The points enter as constants inside the edges, so the pose is the one unknown and both
    // kinds of optimiser can take the graph. Observations made from other poses are skipped.
    pose_graph(const optimization_scene& scene, const util::se3quat& start, optimizer& graph) {
        auto vtx = std::make_unique<se3::shot_vertex>();
        vtx->set_id(0);
        vtx->set_estimate(start);
        // Ownership of the vertex passes to the graph. The returned pointer is kept for reading
        // the result and ends with the graph.
        pose = graph.add_vertex(std::move(vtx));
        for (const auto& obs : scene.observations) {
            if (obs.pose_idx != 0) {
                continue;
            }
            auto edge = std::make_unique<se3::mono_perspective_pose_opt_edge>();
            edge->fx = optimization_scene::fx;
            edge->fy = optimization_scene::fy;
            edge->cx = optimization_scene::cx;
            edge->cy = optimization_scene::cy;
            edge->pos_w = scene.true_points_w[obs.point_idx];
            edge->set_measurement(obs.measurement);
            edge->set_vertex(0, pose);
            edge->set_robust_kernel(std::make_unique<huber_kernel>(huber_delta));
            graph.add_edge(std::move(edge));
        }
    }
    se3::shot_vertex* pose;
};

TEST(dense_optimizer, single_pose_converges_and_agrees_with_the_sparse_solver) {
    const auto scene = make_optimization_scene(1, 400, 1.0, 0.1, 23);
    std::mt19937 engine(1);
    // The perturbation is multiplied from the left and thus acts in the camera frame. Both solvers
    // get the same start.
    const util::se3quat start =
        testing::random_perturbation(engine, 0.05, 0.2) * scene.true_poses_cw[0];

    dense_optimizer dense;
    pose_graph dense_graph(scene, start, dense);
    ASSERT_TRUE(dense.initialize_optimization());
    const int iterations = dense.optimize(10);
    // The solver may end before its limit once it has converged, so a range is tested and not a
    // fixed count.
    EXPECT_GT(iterations, 0);
    EXPECT_LE(iterations, 10);
    // A reference into the vertex, not a copy: it is valid while the dense optimiser lives and
    // follows later changes of the estimate.
    const util::se3quat& dense_result = dense_graph.pose->estimate();
    EXPECT_LT(rotation_error(dense_result, scene.true_poses_cw[0]), 2e-3);
    EXPECT_LT((dense_result.translation() - scene.true_poses_cw[0].translation()).norm(), 1e-2);

    sparse_optimizer sparse;
    pose_graph sparse_graph(scene, start, sparse);
    ASSERT_TRUE(sparse.initialize_optimization());
    sparse.optimize(20);
    const util::se3quat& sparse_result = sparse_graph.pose->estimate();
    // Both solvers minimise the same cost, so they must meet far more closely than either meets
    // the truth, where the noise in the measurements sets the limit.
    EXPECT_LT(rotation_error(dense_result, sparse_result), 1e-7);
    EXPECT_LT((dense_result.translation() - sparse_result.translation()).norm(), 1e-6);
    EXPECT_NEAR(dense.active_robust_chi2(), sparse.active_robust_chi2(),
                1e-6 * sparse.active_robust_chi2());
}

TEST(dense_optimizer, stop_flag_fixed_vertex_and_more_than_one_free_vertex) {
    const auto scene = make_optimization_scene(1, 50, 1.0, 0.0, 2);
    std::mt19937 engine(4);
    const util::se3quat start =
        testing::random_perturbation(engine, 0.05, 0.2) * scene.true_poses_cw[0];

    dense_optimizer dense;
    pose_graph graph(scene, start, dense);
    std::atomic<bool> stop{true};
    dense.set_force_stop_flag(&stop);
    ASSERT_TRUE(dense.initialize_optimization());
    EXPECT_EQ(dense.optimize(10), 0);
    EXPECT_EQ(graph.pose->estimate().to_vector(), start.to_vector());

    stop = false;
    // With the stop flag down again, the zero returned next comes from having no free vertex. The
    // vertex is fixed after initialisation, so the solver has to look at the flag when it runs.
    graph.pose->set_fixed(true);
    EXPECT_EQ(dense.optimize(10), 0);
    EXPECT_EQ(graph.pose->estimate().to_vector(), start.to_vector());

    // A second free vertex with an edge of its own makes the problem larger than the dense solver
    // takes. Initialisation still succeeds; it is optimize that throws.
    auto second = std::make_unique<se3::shot_vertex>();
    second->set_id(1);
    auto* second_ptr = dense.add_vertex(std::move(second));
    auto edge = std::make_unique<se3::mono_perspective_pose_opt_edge>();
    edge->set_vertex(0, second_ptr);
    edge->pos_w = Eigen::Vector3d(0, 0, 5);
    dense.add_edge(std::move(edge));
    graph.pose->set_fixed(false);
    ASSERT_TRUE(dense.initialize_optimization());
    EXPECT_THROW(dense.optimize(1), std::logic_error);
}

// A pose-only edge that raises a stop flag once it has been evaluated `budget` times, as another
// thread would during a solve. Its Jacobian is the numerical default.
class stop_raising_edge final : public base_unary_edge<2, Eigen::Vector2d, se3::shot_vertex> {
public:
    // The flag is held by reference, so it must outlive the edge, which the optimiser owns.
    stop_raising_edge(std::atomic<bool>& stop, const unsigned int budget)
        : stop_(stop), budget_(budget) {}

    error_vector error_at(const util::se3quat& cam_pose_cw) const override {
        // Counts before comparing: with a budget of 14 the flag goes up during the 14th
        // evaluation, not after it. Evaluations made for the numerical Jacobian count too.
        if (++evaluations_ >= budget_) {
            stop_ = true;
        }
        return measurement_ - testing::project_scene_point(cam_pose_cw, Eigen::Vector3d(0, 0, 5));
    }
    bool read(std::istream&) override { return false; }
    bool write(std::ostream&) const override { return false; }

private:
    std::atomic<bool>& stop_;
    const unsigned int budget_;
    // Mutable because error_at is const, yet has to count its calls.
    mutable unsigned int evaluations_ = 0;
};

// A ring of similarities with exact relative measurements between neighbours and a loop edge
// from the last to the first; vertex 0 fixed, the others perturbed.
struct similarity_ring {
    similarity_ring(const unsigned int size, optimizer& graph) {
        std::mt19937 engine(11);
        std::normal_distribution<double> normal(0.0, 1.0);
        for (unsigned int i = 0; i < size; ++i) {
            // Spreads the vertices evenly over a circle: 12 of them stand 30 degrees apart. Height
            // and scale grow with the index, so the twelfth has scale 1.55 and the loop edge has
            // to bridge a real change of scale.
            const double angle = 2.0 * M_PI * i / size;
            const Eigen::Quaterniond q(Eigen::AngleAxisd(angle, Eigen::Vector3d::UnitY()));
            truth.emplace_back(
                q, Eigen::Vector3d(3.0 * std::cos(angle), 0.1 * i, 3.0 * std::sin(angle)),
                1.0 + 0.05 * i);
            util::sim3::vector7 noise;
            for (int k = 0; k < 7; ++k) {
                noise(k) = 0.03 * normal(engine);
            }
            auto vtx = std::make_unique<sim3::shot_vertex>();
            vtx->set_id(static_cast<int>(i));
            vtx->set_fixed(i == 0);
            // The noise is applied from the left through exp, which keeps the estimate a valid
            // similarity. Vertex 0 stays at its true value and so anchors the position,
            // orientation and scale of the whole ring.
            vtx->set_estimate(i == 0 ? truth[i] : util::sim3::exp(noise) * truth[i]);
            vertices.push_back(graph.add_vertex(std::move(vtx)));
        }
        for (unsigned int i = 0; i < size; ++i) {
            // The remainder closes the ring: in a ring of 12 the last edge runs from 11 to 0.
            const unsigned int j = (i + 1) % size;
            auto edge = std::make_unique<sim3::graph_opt_edge>();
            edge->set_vertex(0, vertices[i]);
            edge->set_vertex(1, vertices[j]);
            // With this measurement the error log(M Si Sj^-1) is zero at the truth, so the lowest
            // cost of the graph is exactly zero.
            edge->set_measurement(truth[j] * truth[i].inverse());
            graph.add_edge(std::move(edge));
        }
    }
    // The allocator gives the elements the alignment that Eigen's fixed-size members may require
    // inside a vector.
    std::vector<util::sim3, Eigen::aligned_allocator<util::sim3>> truth;
    std::vector<sim3::shot_vertex*> vertices;
};

TEST(sparse_optimizer, similarity_pose_graph_converges_to_the_truth_around_a_fixed_vertex) {
    sparse_optimizer graph;
    similarity_ring ring(12, graph);
    const util::sim3::vector7 fixed_before = ring.vertices[0]->estimate().log();
    ASSERT_TRUE(graph.initialize_optimization());
    graph.compute_active_errors();
    const double chi2_start = graph.active_chi2();
    const int iterations = graph.optimize(50);
    EXPECT_GT(iterations, 1);
    // The measurements agree with one another, so the cost can fall to rounding level and a
    // relative bound of 1e-12 is attainable. With noisy measurements it would stop at a positive
    // value.
    EXPECT_LT(graph.active_chi2(), 1e-12 * chi2_start);
    EXPECT_EQ(ring.vertices[0]->estimate().log(), fixed_before);
    for (size_t i = 1; i < ring.vertices.size(); ++i) {
        // The estimates can be compared with the truth directly because vertex 0 is fixed; without
        // it a common similarity could move the whole ring at no cost.
        EXPECT_LT((ring.vertices[i]->estimate() * ring.truth[i].inverse()).log().norm(), 1e-6)
            << "vertex " << i;
    }
}

// The free vertices of a graph, each with its offset in a stacked increment.
struct stacked_vertices {
    // Offsets follow the order of the given list, and a fixed vertex gets none. A free pose of
    // dimension 6, then a fixed point, then a free point of dimension 3 give offsets 0 and 6 and a
    // size of 9. Users rely on a missing entry meaning that the vertex is fixed.
    explicit stacked_vertices(const std::vector<base_vertex*>& vertices) {
        for (base_vertex* vtx : vertices) {
            if (!vtx->fixed()) {
                offset.emplace(vtx, size);
                free.push_back(vtx);
                size += vtx->dimension();
            }
        }
    }
    std::unordered_map<const base_vertex*, int> offset;
    std::vector<base_vertex*> free;
    int size = 0;
};

// The numbers of a vertex's stream form, at full precision.
std::vector<double> written_numbers(const base_vertex& vtx) {
    // Goes through text because the base class gives no typed access to an estimate. This way
    // poses, points and similarities are compared by the same code. Seventeen digits keep the
    // doubles exact.
    std::stringstream stream;
    stream.precision(17);
    vtx.write(stream);
    std::vector<double> numbers;
    // The loop ends when extraction fails at the end of the text, so the count of numbers need not
    // be known.
    for (double x = 0.0; stream >> x;) {
        numbers.push_back(x);
    }
    return numbers;
}

// The damped step of the full normal equations, assembled densely from every edge's Jacobians
// and kernel weight, applied to copies of the estimates: what the Schur elimination must give.
std::vector<std::vector<double>> full_system_step(const optimizer& graph, const double lambda) {
    const stacked_vertices stack(graph.active_vertices());
    Eigen::MatrixXd h = Eigen::MatrixXd::Zero(stack.size, stack.size);
    Eigen::VectorXd g = Eigen::VectorXd::Zero(stack.size);
    for (base_edge* edge : graph.active_edges()) {
        const int d = edge->dimension();
        // Comes first because linearising also evaluates the edge, and the chi2, kernel weight and
        // error read below must belong to the same estimates as the Jacobians.
        edge->linearize_oplus();
        using row_major = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
        std::vector<Eigen::MatrixXd> j;
        for (size_t k = 0; k < edge->num_vertices(); ++k) {
            // The edges store their Jacobians row by row while MatrixXd is column-major, so the
            // buffer must be mapped as row-major. A plain map would scramble any block with more
            // than one row and column.
            j.push_back(Eigen::Map<const row_major>(edge->jacobian_data(k), d,
                                                    edge->vertex(k)->dimension()));
        }
        double weight = 1.0;
        double rho = 0.0;
        if (edge->robust_kernel() != nullptr) {
            // Fills weight with the kernel's factor at this chi2, which then scales the
            // information matrix. rho is an output the call requires but the linear system does
            // not use. Without a kernel the weight stays 1.
            edge->robust_kernel()->robustify(edge->chi2(), rho, weight);
        }
        const Eigen::MatrixXd w =
            weight * Eigen::Map<const Eigen::MatrixXd>(edge->information_data(), d, d);
        const Eigen::Map<const Eigen::VectorXd> e(edge->error_data(), d);
        for (size_t a = 0; a < edge->num_vertices(); ++a) {
            const auto ia = stack.offset.find(edge->vertex(a));
            // A fixed vertex has no offset, so its rows and columns are left out, though its error
            // still acts on the free vertices of the edge.
            if (ia == stack.offset.end()) {
                continue;
            }
            g.segment(ia->second, j[a].cols()) += j[a].transpose() * w * e;
            for (size_t b = 0; b < edge->num_vertices(); ++b) {
                const auto ib = stack.offset.find(edge->vertex(b));
                if (ib != stack.offset.end()) {
                    // Both orders of a pair are visited, so the blocks above and below the
                    // diagonal are filled and h is symmetric, whichever end of the edge comes
                    // first.
                    h.block(ia->second, ib->second, j[a].cols(), j[b].cols()) +=
                        j[a].transpose() * w * j[b];
                }
            }
        }
    }
    // Damping is added to the diagonal as a constant, not in proportion to its entries. The block
    // solver must follow the same rule for its step to agree.
    h.diagonal().array() += lambda;
    const Eigen::VectorXd delta = h.ldlt().solve(-g);
    std::vector<std::vector<double>> moved;
    for (base_vertex* vtx : stack.free) {
        // A copy of the segment, because oplus takes a pointer it may write through, as it does
        // for a fixed scale.
        Eigen::VectorXd step = delta.segment(stack.offset.at(vtx), vtx->dimension());
        // push saves the estimate and pop brings it back, so the graph is unchanged on return and
        // the block solver starts from the same point.
        vtx->push();
        vtx->oplus(step.data());
        moved.push_back(written_numbers(*vtx));
        vtx->pop();
    }
    return moved;
}

template <int P>
void expect_schur_step_equals_full_step(optimizer& graph, const double lambda,
                                        const bool linearize_trials) {
    ASSERT_TRUE(graph.initialize_optimization());
    // Must be worked out before the block solver moves the vertices, since it linearises at the
    // current estimates.
    const std::vector<std::vector<double>> expected = full_system_step(graph, lambda);
    // Built from the same active list as inside full_system_step, so entry i here and expected[i]
    // belong to the same vertex.
    const stacked_vertices stack(graph.active_vertices());
    block_solver<P, 3> solver(graph.active_vertices(), graph.active_edges(), linearize_trials);
    // linearize, solve and apply_step depend on one another in this order: the system is built,
    // solved with this damping, and its solution added to the estimates. P is the dimension of a
    // pose block and 3 that of a landmark.
    solver.linearize();
    ASSERT_TRUE(solver.solve(lambda));
    solver.apply_step();
    for (size_t i = 0; i < stack.free.size(); ++i) {
        const std::vector<double> x = written_numbers(*stack.free[i]);
        ASSERT_EQ(x.size(), expected[i].size());
        for (size_t k = 0; k < x.size(); ++k) {
            EXPECT_NEAR(x[k], expected[i][k], 1e-9 * (1.0 + std::abs(expected[i][k])))
                << "vertex " << stack.free[i]->id() << " number " << k;
        }
    }
    // A tried step leaves the errors of its estimates in the edges, so that the optimiser need
    // not evaluate them again; undoing it makes them stale.
    EXPECT_TRUE(solver.errors_are_current());
    for (base_edge* edge : graph.active_edges()) {
        const double chi2 = edge->chi2();
        edge->compute_error();
        EXPECT_EQ(chi2, edge->chi2());
    }
    // Also puts the graph back to where it began, which lets callers run several dampings on one
    // graph in a row.
    solver.undo_step();
    EXPECT_FALSE(solver.errors_are_current());
    solver.linearize();
    EXPECT_TRUE(solver.errors_are_current());
}

TEST(block_solver, schur_step_equals_the_step_of_the_full_system) {
    // Bundle adjustment with Huber kernels, outliers among the edges, fixed and free poses and
    // one fixed landmark.
    const auto scene = make_optimization_scene(5, 60, 1.0, 0.1, 29);
    sparse_optimizer ba;
    reprojection_graph graph(scene, 1, true, ba);
    // A fixed landmark has nothing to eliminate, but its edges must still contribute to the pose
    // blocks.
    graph.points[3]->set_fixed(true);
    // The small damping leaves nearly the undamped step and the large one shortens it clearly.
    // Each is run with both settings of linearize_trials, which may change how the work is done
    // but not the step.
    for (const double lambda : {1e-4, 10.0}) {
        for (const bool linearize_trials : {false, true}) {
            expect_schur_step_equals_full_step<6>(ba, lambda, linearize_trials);
        }
    }

    // Thousands of edges, given pose by pose: the landmarks are split into slices that run on
    // several threads.
    const auto large_scene = make_optimization_scene(6, 450, 1.0, 0.05, 31);
    // Guards the purpose of this case: if the scene ever yielded fewer edges, the test stops here
    // and does not pass on a smaller problem.
    ASSERT_LT(2000u, large_scene.observations.size());
    sparse_optimizer large_ba;
    reprojection_graph large_graph(large_scene, 1, true, large_ba);
    large_graph.points[200]->set_fixed(true);
    expect_schur_step_equals_full_step<6>(large_ba, 1e-3, true);

    // A pose graph of similarities: pose-pose blocks both ways round, a fixed vertex.
    sparse_optimizer poses;
    similarity_ring ring(6, poses);
    auto chord = std::make_unique<sim3::graph_opt_edge>();
    // Among edges between free vertices this is the one that runs from a higher index to a lower:
    // the ring gives 1-2 up to 4-5, and its other two edges touch fixed vertex 0.
    chord->set_vertex(0, ring.vertices[4]);
    chord->set_vertex(1, ring.vertices[1]);
    chord->set_measurement(ring.truth[1] * ring.truth[4].inverse());
    poses.add_edge(std::move(chord));
    expect_schur_step_equals_full_step<7>(poses, 1e-3, false);
}

TEST(solvers, a_stop_raised_during_an_iteration_ends_the_run_after_it) {
    const auto scene = make_optimization_scene(1, 100, 1.0, 0.0, 13);
    std::mt19937 engine(6);
    const util::se3quat start =
        testing::random_perturbation(engine, 0.05, 0.2) * scene.true_poses_cw[0];
    for (const bool dense_solver : {true, false}) {
        const std::unique_ptr<optimizer> graph = make_solver(dense_solver);
        pose_graph poses(scene, start, *graph);
        std::atomic<bool> stop{false};
        graph->set_force_stop_flag(&stop);
        // The first linearisation evaluates the edge 13 times (numerical Jacobian); the 14th
        // evaluation is the first step's: the stop comes in the middle of iteration 1.
        auto edge = std::make_unique<stop_raising_edge>(stop, 14);
        edge->set_measurement(Eigen::Vector2d(320.0, 240.0));
        edge->set_vertex(0, poses.pose);
        graph->add_edge(std::move(edge));
        ASSERT_TRUE(graph->initialize_optimization());
        // One iteration out of ten is reported: a flag raised midway does not abort the running
        // iteration but keeps the next from starting.
        EXPECT_EQ(graph->optimize(10), 1) << (dense_solver ? "dense" : "sparse");
        EXPECT_TRUE(stop.load());
        // That iteration's step was kept.
        EXPECT_NE(poses.pose->estimate().to_vector(), start.to_vector());
    }
}

// A point pulled towards a target with the sign of its Jacobian wrong: the linear model
// promises a decrease that no step delivers.
class misleading_edge final : public base_unary_edge<3, Eigen::Vector3d, landmark_vertex> {
public:
    error_vector error_at(const Eigen::Vector3d& pos_w) const override {
        return pos_w - measurement_;
    }
    void linearize_oplus() override {
        compute_error();
        // The true derivative of the error is +I. From 0.3 towards 1.0 the error is -0.7, and the
        // undamped step with -I is -0.7 as well, so the point goes to -0.4 and the error doubles.
        // More damping shortens the step but never turns it round.
        jacobian_oplus_xi = -jacobian_xi_type::Identity();
    }
    bool read(std::istream&) override { return false; }
    bool write(std::ostream&) const override { return false; }
};

TEST(solvers, an_iteration_whose_dampings_all_fail_ends_the_run_unchanged) {
    for (const bool dense_solver : {true, false}) {
        const std::unique_ptr<optimizer> graph = make_solver(dense_solver);
        auto point = std::make_unique<landmark_vertex>();
        point->set_id(0);
        // In the sparse run the point is marked for elimination, so the rejection also has to
        // restore landmarks recovered by the Schur step. The dense solver handles it as its single
        // free vertex.
        point->set_marginalized(!dense_solver);
        point->set_estimate(Eigen::Vector3d(0.3, -0.2, 1.1));
        auto* vtx = graph->add_vertex(std::move(point));
        auto edge = std::make_unique<misleading_edge>();
        edge->set_vertex(0, vtx);
        edge->set_measurement(Eigen::Vector3d(1.0, 2.0, 3.0));
        graph->add_edge(std::move(edge));
        const Eigen::Vector3d before = vtx->estimate();
        ASSERT_TRUE(graph->initialize_optimization());
        // The failed tries are no iterations of their own.
        EXPECT_EQ(graph->optimize(10), 1) << (dense_solver ? "dense" : "sparse");
        // Exact equality requires the saved estimate to be put back. Subtracting the step again
        // could leave rounding behind.
        EXPECT_EQ(vtx->estimate(), before);
    }
}

// A point pulled towards a target through an error that saturates, atan of its offset: from
// three units or more away the undamped step overshoots to where the error is larger, and only
// a damping that grows after a rejected try finds a step that lowers it.
class saturating_edge final : public base_unary_edge<3, Eigen::Vector3d, landmark_vertex> {
public:
    error_vector error_at(const Eigen::Vector3d& pos_w) const override {
        // Taken coordinate by coordinate, so the three axes are independent and the Jacobian is
        // diagonal.
        return (pos_w - measurement_).array().atan().matrix();
    }
    void linearize_oplus() override {
        compute_error();
        // The derivative 1 / (1 + x^2) needs the plain offset, which the stored error no longer
        // holds after atan. At offset 3 the error is 1.249 and the slope 0.1, so the undamped step
        // is -12.49 and lands at -9.49, where the error is 1.466. A damping of 0.03 gives 0.1249 /
        // 0.04 = 3.12 and lands near -0.12.
        const Eigen::Array3d offset = (vertex_xi()->estimate() - measurement_).array();
        jacobian_oplus_xi = (1.0 / (1.0 + offset * offset)).matrix().asDiagonal();
    }
    bool read(std::istream&) override { return false; }
    bool write(std::ostream&) const override { return false; }
};

TEST(solvers, a_rejected_step_raises_the_damping_until_a_step_lowers_the_error) {
    for (const bool dense_solver : {true, false}) {
        SCOPED_TRACE(dense_solver ? "dense" : "sparse");
        const std::unique_ptr<optimizer> graph = make_solver(dense_solver);
        auto point = std::make_unique<landmark_vertex>();
        point->set_id(0);
        point->set_marginalized(!dense_solver);
        // All three coordinates begin at an offset of 3 or more, with both signs, so the first
        // undamped step would overshoot on each axis.
        point->set_estimate(Eigen::Vector3d(-3.0, 4.0, -5.0));
        auto* vtx = graph->add_vertex(std::move(point));
        auto edge = std::make_unique<saturating_edge>();
        edge->set_vertex(0, vtx);
        edge->set_measurement(Eigen::Vector3d::Zero());
        graph->add_edge(std::move(edge));
        ASSERT_TRUE(graph->initialize_optimization());
        // The count is not tested, as the solver may end early. What matters is that the point
        // reaches the target at the origin, which needs the damping to rise after a rejection and
        // the run to go on from there.
        graph->optimize(50);
        EXPECT_LT(vtx->estimate().norm(), 1e-3) << vtx->estimate().transpose();
    }
}

}  // namespace
}  // namespace g2o
}  // namespace optimize
}  // namespace kestrel
