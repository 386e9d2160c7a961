/*
 * Scores an estimated trajectory against a reference in three stages. Poses are first paired by
 * timestamp; the pairs then give the transform that best maps the estimated camera centres onto
 * the reference, whose residuals are the absolute error. The scale found there is handed on to the
 * relative error, which compares motions between pairs of poses, so the absolute stage has to run
 * first. Both error stages rely on the pairs being in ascending ground-truth time and on there
 * being at least three of them, which evaluate_trajectory checks.
 */
#include "tools/evaluate_trajectory/trajectory_evaluation.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <stdexcept>

#include <Eigen/Geometry>

namespace kestrel {
namespace tools {

namespace {

// Returns indices instead of sorted poses, so that matches can refer to positions in the caller's
// list. The stable sort keeps poses with equal timestamps in file order, which makes the result
// deterministic.
std::vector<std::size_t> order_by_time(const pose_list& poses) {
    std::vector<std::size_t> order(poses.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return poses[a].timestamp < poses[b].timestamp;
    });
    return order;
}

// Takes a copy because it sorts. The values must not be empty: n = 0 would count as even and index
// before the start. For {4, 1, 3, 2} the result is 0.5 * (2 + 3) = 2.5.
double median_of(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
}

// Uses trace(R) = 1 + 2 cos(angle): a trace of 1 gives c = 0 and 90 degrees. Rounding can push c
// slightly past 1 for nearly equal rotations, where acos would return NaN, hence the clamp.
double rotation_angle_deg(const Eigen::Matrix3d& rotation) {
    const double c = std::clamp(0.5 * (rotation.trace() - 1.0), -1.0, 1.0);
    return std::acos(c) * 180.0 / M_PI;
}

// The pose of `to` expressed in the frame of `from`. The world frame cancels out, so motions of
// the two trajectories can be compared without aligning them.
Eigen::Matrix4d relative_motion(const Eigen::Matrix4d& from, const Eigen::Matrix4d& to) {
    return from.inverse() * to;
}

ate_result absolute_error(const pose_list& estimate, const pose_list& ground_truth,
                          const std::vector<std::pair<std::size_t, std::size_t>>& matches,
                          bool with_scale) {
    const auto n = static_cast<Eigen::Index>(matches.size());
    Eigen::Matrix3Xd source(3, n);
    Eigen::Matrix3Xd target(3, n);
    for (Eigen::Index k = 0; k < n; ++k) {
        source.col(k) = estimate[matches[k].first].cam_to_world.block<3, 1>(0, 3);
        target.col(k) = ground_truth[matches[k].second].cam_to_world.block<3, 1>(0, 3);
    }

    ate_result result;
    // Yields [sR t; 0 1], with s fixed to 1 when with_scale is false.
    result.alignment = Eigen::umeyama(source, target, with_scale);
    if (!result.alignment.allFinite()) {
        throw std::runtime_error("the trajectory alignment is degenerate");
    }
    // The columns of sR all have length s, so the norm of the first one recovers the scale. The
    // negated comparison below also catches NaN.
    result.scale = result.alignment.block<3, 1>(0, 0).norm();
    if (!(result.scale > 0.0)) {
        throw std::runtime_error("the trajectory alignment is degenerate");
    }

    const Eigen::Matrix3Xd aligned = (result.alignment.block<3, 3>(0, 0) * source).colwise() +
                                     result.alignment.block<3, 1>(0, 3);
    std::vector<double> errors(matches.size());
    for (Eigen::Index k = 0; k < n; ++k) {
        errors[k] = (aligned.col(k) - target.col(k)).norm();
    }
    double sum = 0.0;
    double sum_squares = 0.0;
    for (const double e : errors) {
        sum += e;
        sum_squares += e * e;
        result.max = std::max(result.max, e);
    }
    result.num_matched = matches.size();
    result.num_ground_truth = ground_truth.size();
    result.tracked_fraction =
        static_cast<double>(matches.size()) / static_cast<double>(ground_truth.size());
    result.rmse = std::sqrt(sum_squares / static_cast<double>(n));
    result.mean = sum / static_cast<double>(n);
    result.median = median_of(errors);
    return result;
}

// Pairs each match i with the first later match j at least `distance` further along the ground
// truth. With travelled = {0, 0.4, 0.9, 1.3} and distance 1, i = 0 pairs with j = 3, and i = 1
// finds only 0.9 and ends the loop: one pair.
rpe_result relative_error(const pose_list& estimate, const pose_list& ground_truth,
                          const std::vector<std::pair<std::size_t, std::size_t>>& matches,
                          double scale, double distance) {
    rpe_result result;
    result.distance = distance;
    // Travelled ground-truth distance up to every matched pose.
    std::vector<double> travelled(matches.size(), 0.0);
    for (std::size_t k = 1; k < matches.size(); ++k) {
        travelled[k] =
            travelled[k - 1] + (ground_truth[matches[k].second].cam_to_world.block<3, 1>(0, 3) -
                                ground_truth[matches[k - 1].second].cam_to_world.block<3, 1>(0, 3))
                                   .norm();
    }

    double sum_t = 0.0, sum_t2 = 0.0, sum_r = 0.0, sum_r2 = 0.0;
    std::size_t j = 0;
    for (std::size_t i = 0; i < matches.size(); ++i) {
        // j is never reset: travelled does not decrease, so the partner of a later i cannot lie
        // before that of an earlier one. Both indices only move forward, and the search is linear
        // in the number of matches.
        j = std::max(j, i + 1);
        while (j < matches.size() && travelled[j] - travelled[i] < distance) {
            ++j;
        }
        // No pose is far enough from i, and every later i has even less path left.
        if (j >= matches.size()) {
            break;
        }
        const Eigen::Matrix4d gt_motion =
            relative_motion(ground_truth[matches[i].second].cam_to_world,
                            ground_truth[matches[j].second].cam_to_world);
        Eigen::Matrix4d est_motion = relative_motion(estimate[matches[i].first].cam_to_world,
                                                     estimate[matches[j].first].cam_to_world);
        // Only the scale of the alignment matters here; its rotation and translation cancel in a
        // relative motion. Without this step a monocular estimate in arbitrary units would show
        // its scale as error.
        est_motion.block<3, 1>(0, 3) *= scale;
        const Eigen::Matrix4d error = gt_motion.inverse() * est_motion;
        const double t = error.block<3, 1>(0, 3).norm();
        const double r = rotation_angle_deg(error.block<3, 3>(0, 0));
        sum_t += t;
        sum_t2 += t * t;
        sum_r += r;
        sum_r2 += r * r;
        result.translation_max = std::max(result.translation_max, t);
        ++result.num_pairs;
    }
    // Without pairs the errors keep their zeros instead of becoming 0 / 0.
    if (result.num_pairs > 0) {
        const auto n = static_cast<double>(result.num_pairs);
        result.translation_rmse = std::sqrt(sum_t2 / n);
        result.translation_mean = sum_t / n;
        result.rotation_rmse_deg = std::sqrt(sum_r2 / n);
        result.rotation_mean_deg = sum_r / n;
    }
    return result;
}

}  // namespace

std::vector<std::pair<std::size_t, std::size_t>> associate_by_timestamp(
    const pose_list& estimate, const pose_list& ground_truth, double max_time_difference) {
    const auto gt_order = order_by_time(ground_truth);
    std::vector<double> gt_times(gt_order.size());
    for (std::size_t k = 0; k < gt_order.size(); ++k) {
        gt_times[k] = ground_truth[gt_order[k]].timestamp;
    }

    // Each ground-truth pose keeps the estimate nearest to it in time.
    std::vector<long> best(gt_order.size(), -1);
    std::vector<double> best_difference(gt_order.size(), 0.0);
    for (std::size_t e = 0; e < estimate.size(); ++e) {
        const double t = estimate[e].timestamp;
        // The first ground-truth time not before t. The nearest one is either this or its
        // predecessor, so two candidates suffice; at the beginning both are the same element, and
        // past the end only the predecessor counts.
        const auto it = std::lower_bound(gt_times.begin(), gt_times.end(), t);
        std::size_t nearest = gt_times.size();
        // Starting from the limit makes the comparison below enforce it too; a difference equal to
        // the limit still matches.
        double difference = max_time_difference;
        for (auto candidate : {it, it == gt_times.begin() ? it : it - 1}) {
            if (candidate == gt_times.end()) {
                continue;
            }
            const double d = std::abs(*candidate - t);
            if (d <= difference) {
                difference = d;
                nearest = static_cast<std::size_t>(candidate - gt_times.begin());
            }
        }
        if (nearest == gt_times.size()) {
            continue;
        }
        // When several estimates choose the same ground-truth pose, the closest wins and the first
        // one read wins a tie. The others stay unmatched; they are not moved to their
        // second-nearest pose.
        if (best[nearest] < 0 || difference < best_difference[nearest]) {
            best[nearest] = static_cast<long>(e);
            best_difference[nearest] = difference;
        }
    }

    std::vector<std::pair<std::size_t, std::size_t>> matches;
    // Walking in sorted order gives the ascending time that relative_error needs; gt_order[k]
    // turns the sorted position back into an index of the caller's list.
    for (std::size_t k = 0; k < gt_order.size(); ++k) {
        if (best[k] >= 0) {
            matches.emplace_back(static_cast<std::size_t>(best[k]), gt_order[k]);
        }
    }
    return matches;
}

evaluation_result evaluate_trajectory(const pose_list& estimate, const pose_list& ground_truth,
                                      const evaluation_options& options) {
    const auto matches =
        associate_by_timestamp(estimate, ground_truth, options.max_time_difference);
    if (matches.size() < 3) {
        throw std::runtime_error("only " + std::to_string(matches.size()) +
                                 " poses match the ground truth by timestamp; at least 3 needed");
    }
    evaluation_result result;
    result.ate = absolute_error(estimate, ground_truth, matches, options.with_scale);
    if (options.rpe_distance > 0.0) {
        result.rpe =
            relative_error(estimate, ground_truth, matches, result.ate.scale, options.rpe_distance);
    }
    return result;
}

}  // namespace tools
}  // namespace kestrel
