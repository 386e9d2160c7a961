/*
 * Checks how an estimated camera trajectory is compared with a ground truth, through the library
 * calls and through the command line tool. A synthetic loop serves as the truth, and estimates are
 * derived from it by a known similarity, known noise or dropped frames, so the expected scale,
 * alignment and errors follow from the inputs. The later tests pass trajectories through files in
 * a temporary directory and run the tool on them as a separate process.
 */
#include "tools/evaluate_trajectory/trajectory_evaluation.h"

#include <fstream>
#include <random>

#include <gtest/gtest.h>
#include <Eigen/Geometry>
#include <nlohmann/json.hpp>

#include "tests/support/command_runner.h"
#include "tools/evaluate_trajectory/trajectory_file.h"
#include "tools/render_sequence/camera_path.h"

namespace kestrel {
namespace tools {
namespace {

// Timestamps start at 0 and advance by 1/30 s, so frame 30 is at 1.0 s and matching by time has a
// spacing of about 33 ms.
pose_list loop_ground_truth(unsigned frames = 900) {
    pose_list poses;
    const auto path = make_camera_path(path_kind::loop, frames, room_options{});
    for (std::size_t i = 0; i < path.size(); ++i) {
        poses.push_back({i / 30.0, path[i]});
    }
    return poses;
}

// The estimate that a similarity world change gives: X_est = (R^T (X_gt - t)) / s.
pose_list transformed(const pose_list& poses, double scale, const Eigen::Matrix3d& rotation,
                      const Eigen::Vector3d& translation) {
    pose_list out = poses;
    for (auto& pose : out) {
        // Only positions are divided by the scale; the rotation block has to stay orthonormal. The
        // evaluation should find the inverse, X_gt = s R X_est + t. With s = 2, no rotation and t
        // = (1, 0, 0), position (5, 0, 0) becomes (2, 0, 0), and 2 * 2 + 1 gives 5 again.
        pose.cam_to_world.block<3, 3>(0, 0) =
            rotation.transpose() * pose.cam_to_world.block<3, 3>(0, 0);
        pose.cam_to_world.block<3, 1>(0, 3) =
            rotation.transpose() * (pose.cam_to_world.block<3, 1>(0, 3) - translation) / scale;
    }
    return out;
}

TEST(TrajectoryEvaluation, ATrajectoryAgainstItselfHasNoError) {
    const auto gt = loop_ground_truth();
    const auto r = evaluate_trajectory(gt, gt, evaluation_options{});
    EXPECT_EQ(r.ate.num_matched, gt.size());
    EXPECT_DOUBLE_EQ(r.ate.tracked_fraction, 1.0);
    EXPECT_NEAR(r.ate.rmse, 0.0, 1e-9);
    EXPECT_NEAR(r.ate.max, 0.0, 1e-9);
    EXPECT_NEAR(r.ate.scale, 1.0, 1e-12);
    // Keeps the zero relative errors from passing merely because few or no pairs were compared.
    EXPECT_GT(r.rpe.num_pairs, 500u);
    EXPECT_NEAR(r.rpe.translation_rmse, 0.0, 1e-9);
    EXPECT_NEAR(r.rpe.rotation_rmse_deg, 0.0, 1e-4);
}

// The change leads from estimate to truth: scale 0.37 makes the estimate about 2.7 times as large
// as the truth. The axis may have any length but zero, since the test normalizes it.
struct similarity_case {
    double scale;
    double angle_deg;
    Eigen::Vector3d axis;
    Eigen::Vector3d translation;
};

class KnownSimilarity : public ::testing::TestWithParam<similarity_case> {};

TEST_P(KnownSimilarity, IsRecoveredAndLeavesNoError) {
    const auto& c = GetParam();
    const Eigen::Matrix3d rotation =
        Eigen::AngleAxisd(c.angle_deg * M_PI / 180.0, c.axis.normalized()).toRotationMatrix();
    const auto gt = loop_ground_truth();
    const auto estimate = transformed(gt, c.scale, rotation, c.translation);
    const auto r = evaluate_trajectory(estimate, gt, evaluation_options{});
    EXPECT_NEAR(r.ate.scale, c.scale, 1e-9 * c.scale);
    // The upper left block of the alignment is scale times rotation, so the scale is divided out
    // before the comparison.
    EXPECT_LT((r.ate.alignment.block<3, 3>(0, 0) / r.ate.scale - rotation).norm(), 1e-9);
    EXPECT_LT((r.ate.alignment.block<3, 1>(0, 3) - c.translation).norm(), 1e-9);
    EXPECT_NEAR(r.ate.rmse, 0.0, 1e-9);
    EXPECT_NEAR(r.rpe.translation_rmse, 0.0, 1e-9);
    EXPECT_NEAR(r.rpe.rotation_rmse_deg, 0.0, 1e-4);
}

INSTANTIATE_TEST_SUITE_P(Transforms, KnownSimilarity,
                         ::testing::Values(similarity_case{0.37, 40.0, {1, 2, 3}, {1.0, -2.0, 0.5}},
                                           similarity_case{
                                               3.0, 170.0, {0, 0, 1}, {-4.0, 0.0, 12.0}},
                                           similarity_case{1.0, 0.0, {1, 0, 0}, {0.0, 0.0, 0.0}}));

TEST(TrajectoryEvaluation, RigidAlignmentLeavesAWrongScaleAsError) {
    const auto gt = loop_ground_truth();
    // Dividing by 0.5 doubles the estimate: 1 m between two poses becomes 2 m, which no rotation
    // and translation can undo.
    const auto estimate =
        transformed(gt, 0.5, Eigen::Matrix3d::Identity(), Eigen::Vector3d::Zero());
    evaluation_options rigid;
    rigid.with_scale = false;
    const auto r = evaluate_trajectory(estimate, gt, rigid);
    EXPECT_DOUBLE_EQ(r.ate.scale, 1.0);
    EXPECT_GT(r.ate.rmse, 0.5);
}

TEST(TrajectoryEvaluation, KnownPositionNoiseGivesTheExpectedErrors) {
    const double sigma = 0.02;
    const auto gt = loop_ground_truth();
    auto estimate = gt;
    // The fixed seed repeats the same draws on each run with a given standard library. Another
    // library may turn them into different normal values, hence the tolerances of 5 and 10 percent
    // below.
    std::mt19937 rng(5);
    std::normal_distribution<double> noise(0.0, sigma);
    for (auto& pose : estimate) {
        pose.cam_to_world.block<3, 1>(0, 3) += Eigen::Vector3d(noise(rng), noise(rng), noise(rng));
    }
    const auto r = evaluate_trajectory(estimate, gt, evaluation_options{});
    // Isotropic noise of sigma per axis: |e| has RMS sigma sqrt(3); the relative motion
    // of two frames carries two independent noises, RMS sigma sqrt(6).
    EXPECT_NEAR(r.ate.rmse, sigma * std::sqrt(3.0), 0.05 * sigma * std::sqrt(3.0));
    // The noise also disturbs the fitted scale a little. For three equal normal components the
    // median length is about 1.54 sigma, here 0.031 m, below the RMS of 1.73 sigma, 0.035 m.
    EXPECT_NEAR(r.ate.scale, 1.0, 0.01);
    EXPECT_LT(r.ate.median, r.ate.rmse);
    EXPECT_GT(r.ate.max, r.ate.rmse);
    EXPECT_NEAR(r.rpe.translation_rmse, sigma * std::sqrt(6.0), 0.1 * sigma * std::sqrt(6.0));
    EXPECT_NEAR(r.rpe.rotation_rmse_deg, 0.0, 1e-4);
}

TEST(TrajectoryEvaluation, MatchesByNearestTimestampWithinTheLimit) {
    const auto gt = loop_ground_truth(300);
    pose_list estimate;
    // Every second of 300 poses gives 150 matches. The fraction is taken over the ground truth,
    // 150 / 300 = 0.5, so the extra estimate at 100 s, far past the last true pose at about 9.97
    // s, does not change it.
    for (std::size_t i = 0; i < gt.size(); i += 2) {
        estimate.push_back(gt[i]);
        estimate.back().timestamp += 0.003;  // a small clock offset is tolerated
    }
    estimate.push_back({100.0, Eigen::Matrix4d::Identity()});  // matches nothing
    const auto r = evaluate_trajectory(estimate, gt, evaluation_options{});
    EXPECT_EQ(r.ate.num_matched, 150u);
    EXPECT_DOUBLE_EQ(r.ate.tracked_fraction, 0.5);
    EXPECT_NEAR(r.ate.rmse, 0.0, 1e-9);

    // Two estimates of the same ground-truth pose: the nearer one in time counts.
    const pose_list doubled = {{0.0 + 0.004, gt[0].cam_to_world},
                               {0.0 + 0.001, gt[0].cam_to_world}};
    // Each pair holds the estimate's index, then the ground truth's. Both estimates lie within 10
    // ms of pose 0, but index 1 is 1 ms away and index 0 is 4 ms, so only index 1 is kept.
    const auto pairs = associate_by_timestamp(doubled, gt, 0.01);
    ASSERT_EQ(pairs.size(), 1u);
    EXPECT_EQ(pairs[0].first, 1u);
    EXPECT_EQ(pairs[0].second, 0u);

    // The 3 ms offset now exceeds the 1 ms limit, so no pose matches, and that is an error rather
    // than an empty result.
    evaluation_options strict;
    strict.max_time_difference = 0.001;
    EXPECT_THROW(evaluate_trajectory(estimate, gt, strict), std::runtime_error);
}

// GoogleTest builds a new fixture object for each test, so the tests do not share a directory
// member and can reuse names such as gt.txt.
class TrajectoryFiles : public ::testing::Test {
protected:
    std::string file(const std::string& name) const { return directory_.path() + "/" + name; }
    void write(const std::string& name, const std::string& text) const {
        directory_.write_file(name, text);
    }

    testing::temporary_directory directory_;
};

TEST_F(TrajectoryFiles, TumRoundTripAndKittiReading) {
    const auto gt = loop_ground_truth(50);
    write_tum_trajectory(file("gt.txt"), gt);
    const auto tum = read_tum_trajectory(file("gt.txt"));
    ASSERT_EQ(tum.size(), gt.size());

    std::ofstream kitti(file("gt.kitti"));
    // The default of six significant digits would be too coarse for the 1e-9 comparison below.
    kitti.precision(12);
    for (const auto& pose : gt) {
        for (int r = 0; r < 3; ++r) {
            for (int c = 0; c < 4; ++c) {
                kitti << pose.cam_to_world(r, c) << ((r == 2 && c == 3) ? "\n" : " ");
            }
        }
    }
    // The stream is still in scope when the file is read, so its buffered output must be flushed
    // first.
    kitti.close();
    const auto from_kitti = read_kitti_trajectory(file("gt.kitti"), 30.0);
    ASSERT_EQ(from_kitti.size(), gt.size());
    for (std::size_t i = 0; i < gt.size(); ++i) {
        EXPECT_NEAR(tum[i].timestamp, gt[i].timestamp, 1e-12);
        EXPECT_LT((tum[i].cam_to_world - gt[i].cam_to_world).norm(), 1e-7);
        EXPECT_DOUBLE_EQ(from_kitti[i].timestamp, (1.0 / 30.0) * i);
        EXPECT_LT((from_kitti[i].cam_to_world - gt[i].cam_to_world).norm(), 1e-9);
    }
}

// A TUM line holds eight numbers: time, position and quaternion. The last line of short.txt has
// seven and long.txt has nine. A KITTI line needs twelve, so short.txt fails there too.
TEST_F(TrajectoryFiles, MalformedOrMissingFilesAreErrors) {
    write("short.txt", "# comment\n\n0.0 1 2 3 0 0 0 1\n0.1 1 2 3 0 0 0\n");
    EXPECT_THROW(read_tum_trajectory(file("short.txt")), std::runtime_error);
    write("long.txt", "0.0 1 2 3 0 0 0 1 9\n");
    EXPECT_THROW(read_tum_trajectory(file("long.txt")), std::runtime_error);
    EXPECT_THROW(read_tum_trajectory(file("absent.txt")), std::runtime_error);
    EXPECT_THROW(read_kitti_trajectory(file("short.txt"), 30.0), std::runtime_error);
}

TEST_F(TrajectoryFiles, ToolPrintsAndWritesTheErrors) {
    const auto gt = loop_ground_truth(300);
    write_tum_trajectory(file("gt.txt"), gt);
    write_tum_trajectory(file("est.txt"),
                         transformed(gt, 2.0, Eigen::Matrix3d::Identity(), {1.0, 0.0, 0.0}));
    const std::string tool = testing::built_executable("evaluate_trajectory");
    const auto run = testing::run_command(
        tool, {"-g", file("gt.txt"), "-e", file("est.txt"), "--json", file("result.json")});
    // A failed run stops the test here, with the tool's error output, before the result file is
    // parsed.
    ASSERT_EQ(run.exit_code, 0) << run.standard_error;
    nlohmann::json result;
    std::ifstream(file("result.json")) >> result;
    EXPECT_NEAR(result["scale"].get<double>(), 2.0, 1e-6);
    EXPECT_NEAR(result["ate"]["rmse"].get<double>(), 0.0, 1e-6);
    EXPECT_EQ(result["matched"].get<int>(), 300);
    EXPECT_NE(run.standard_output.find("ATE rmse: "), std::string::npos);
    EXPECT_NE(run.standard_output.find("(100.0 % tracked)"), std::string::npos);

    EXPECT_EQ(testing::run_command(tool, {"-g", file("gt.txt"), "-e", file("none.txt")}).exit_code,
              1);
    EXPECT_EQ(testing::run_command(
                  tool, {"-g", file("gt.txt"), "-e", file("est.txt"), "--gt-format", "tum"})
                  .exit_code,
              1);
    // Leaving out the estimate is an error as well, reported by the same exit code as an
    // unreadable file.
    EXPECT_EQ(testing::run_command(tool, {"-g", file("gt.txt")}).exit_code, 1);
}

}  // namespace
}  // namespace tools
}  // namespace kestrel
