#ifndef KESTREL_TOOLS_TRAJECTORY_EVALUATION_H
#define KESTREL_TOOLS_TRAJECTORY_EVALUATION_H

#include <cstddef>
#include <utility>
#include <vector>

#include <Eigen/Core>

#include "tools/evaluate_trajectory/trajectory_file.h"

namespace kestrel {
namespace tools {

// Absolute trajectory error: the camera centres of the estimate, mapped by the similarity
// (or rigid) transform that best fits them to the ground truth in the least-squares sense
// (Umeyama), compared point by point with the ground-truth centres.
struct ate_result {
    std::size_t num_matched = 0;
    std::size_t num_ground_truth = 0;
    double tracked_fraction = 0.0;  // matched / ground-truth poses
    double rmse = 0.0;
    double mean = 0.0;
    double median = 0.0;
    double max = 0.0;
    double scale = 1.0;  // ground-truth units per estimate unit
    Eigen::Matrix4d alignment = Eigen::Matrix4d::Identity();  // estimate to ground truth
};

// Relative pose error over a travelled ground-truth distance d: for every matched pose i and
// the first later matched pose j at least d further along the ground truth, the motion
// error E = (G_i^-1 G_j)^-1 (S_i^-1 S_j), the estimate's translations multiplied by the
// alignment scale; translation error |t(E)|, rotation error the angle of R(E).
struct rpe_result {
    double distance = 0.0;
    std::size_t num_pairs = 0;
    double translation_rmse = 0.0;
    double translation_mean = 0.0;
    double translation_max = 0.0;
    double rotation_rmse_deg = 0.0;
    double rotation_mean_deg = 0.0;
};

struct evaluation_options {
    double max_time_difference = 0.01;  // seconds, for matching by timestamp
    bool with_scale = true;             // Sim3 alignment; false for a rigid one
    double rpe_distance = 1.0;          // metres of ground truth; 0 leaves the RPE out
};

struct evaluation_result {
    ate_result ate;
    rpe_result rpe;
};

// Pairs (estimate index, ground-truth index) matched by nearest timestamp within the maximum
// difference, each ground-truth pose used at most once, in ascending ground-truth time.
std::vector<std::pair<std::size_t, std::size_t>> associate_by_timestamp(
    const pose_list& estimate, const pose_list& ground_truth, double max_time_difference);

// Throws std::runtime_error when fewer than three poses match or the alignment is degenerate.
evaluation_result evaluate_trajectory(const pose_list& estimate, const pose_list& ground_truth,
                                      const evaluation_options& options);

}  // namespace tools
}  // namespace kestrel

#endif  // KESTREL_TOOLS_TRAJECTORY_EVALUATION_H
