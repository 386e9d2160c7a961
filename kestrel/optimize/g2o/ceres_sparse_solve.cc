/*
 * Hands the active part of an optimisation graph to Ceres and copies the result back. Each active
 * vertex's estimate goes into a buffer of its own, which Ceres changes in place through the
 * vertex's manifold, and each active edge becomes a residual block over the buffers of its
 * vertices. The graph's estimates are written only after the solve, and the active errors are
 * computed again on each way out.
 */
#include "kestrel/optimize/g2o/sparse_optimizer.h"

#include <memory>
#include <vector>

#include <ceres/ceres.h>

#include "kestrel/optimize/g2o/edge_cost_function.h"
#include "kestrel/optimize/g2o/vertex_manifold.h"

namespace kestrel {
namespace optimize {
namespace g2o {

namespace {

// Ends the solve when another thread raises the force-stop flag.
class stop_callback final : public ceres::IterationCallback {
public:
    explicit stop_callback(const optimizer& graph) : graph_(graph) {}

    ceres::CallbackReturnType operator()(const ceres::IterationSummary&) override {
        // Ending as a success rather than an abort makes Ceres keep the progress made so far, so
        // the write-back after the solve still has a usable result.
        return graph_.terminate_requested() ? ceres::SOLVER_TERMINATE_SUCCESSFULLY
                                            : ceres::SOLVER_CONTINUE;
    }

private:
    const optimizer& graph_;
};

}  // namespace

int ceres_sparse_solve(optimizer& graph, const bool schur, const unsigned int iterations) {
    if (graph.active_edges().empty() || iterations == 0 || graph.terminate_requested()) {
        graph.compute_active_errors();
        return 0;
    }

    // Parameter blocks, one per active vertex, in the vertices' parameter form.
    const auto& vertices = graph.active_vertices();
    // Ceres keeps raw pointers into these buffers. The outer vector has its full size from the
    // start and each inner one is sized before its pointer is taken, so none moves later.
    std::vector<std::vector<double>> blocks(vertices.size());
    std::unordered_map<const base_vertex*, double*> block_of;
    block_of.reserve(vertices.size());

    ceres::Problem problem;
    auto ordering = std::make_shared<ceres::ParameterBlockOrdering>();
    bool any_marginalized = false;
    bool any_free = false;
    for (size_t i = 0; i < vertices.size(); ++i) {
        base_vertex* vtx = vertices[i];
        blocks[i].resize(vtx->parameter_size());
        vtx->get_parameters(blocks[i].data());
        double* block = blocks[i].data();
        block_of.emplace(vtx, block);
        // The problem owns the manifold, and likewise the losses and cost functions added below,
        // and deletes them when it goes out of scope.
        problem.AddParameterBlock(block, vtx->parameter_size(), new vertex_manifold(vtx));
        if (vtx->fixed()) {
            problem.SetParameterBlockConstant(block);
        } else {
            any_free = true;
        }
        // Free marginalised vertices are eliminated first.
        const bool eliminated = vtx->marginalized() && !vtx->fixed();
        ordering->AddElementToGroup(block, eliminated ? 0 : 1);
        any_marginalized = any_marginalized || eliminated;
    }
    if (!any_free) {
        graph.compute_active_errors();
        return 0;
    }

    std::vector<double*> edge_blocks;
    for (const base_edge* edge : graph.active_edges()) {
        edge_blocks.clear();
        for (const base_vertex* vtx : edge->vertices()) {
            // An edge that reaches a vertex outside the active list raises std::out_of_range here.
            edge_blocks.push_back(block_of.at(vtx));
        }
        ceres::LossFunction* loss = nullptr;
        if (const huber_kernel* kernel = edge->robust_kernel()) {
            loss = new ceres::HuberLoss(kernel->delta());
        }
        problem.AddResidualBlock(new edge_cost_function(edge), loss, edge_blocks);
    }

    ceres::Solver::Options options;
    options.minimizer_type = ceres::TRUST_REGION;
    options.trust_region_strategy_type = ceres::LEVENBERG_MARQUARDT;
    if (schur && any_marginalized) {
        options.linear_solver_type = ceres::SPARSE_SCHUR;
        options.linear_solver_ordering = ordering;
    } else {
        options.linear_solver_type = ceres::SPARSE_NORMAL_CHOLESKY;
    }
    if (ceres::IsSparseLinearAlgebraLibraryTypeAvailable(ceres::SUITE_SPARSE)) {
        options.sparse_linear_algebra_library_type = ceres::SUITE_SPARSE;
    }
    options.max_num_iterations = static_cast<int>(iterations);
    // With zero tolerances, small progress does not count as convergence, so normally the
    // iteration limit or the stop flag ends the solve.
    options.function_tolerance = 0.0;
    options.gradient_tolerance = 0.0;
    options.parameter_tolerance = 0.0;
    options.num_threads = 1;
    options.logging_type = ceres::SILENT;
    options.minimizer_progress_to_stdout = false;
    options.update_state_every_iteration = true;
    stop_callback callback(graph);
    options.callbacks.push_back(&callback);

    ceres::Solver::Summary summary;
    ceres::Solve(options, &problem, &summary);

    for (size_t i = 0; i < vertices.size(); ++i) {
        // Fixed vertices are skipped, so their estimates do not pass through the parameter form
        // and back.
        if (!vertices[i]->fixed()) {
            vertices[i]->set_parameters(blocks[i].data());
        }
    }
    graph.compute_active_errors();
    // The first entry of the summary is the evaluation at the start.
    return summary.iterations.empty() ? 0 : static_cast<int>(summary.iterations.size()) - 1;
}

}  // namespace g2o
}  // namespace optimize
}  // namespace kestrel
