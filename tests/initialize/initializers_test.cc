/*
 * Checks two-view initialisation as a whole and in single steps, for the perspective and the
 * bearing vector initialiser, on synthetic points and on rendered images. A typical test builds a
 * scene with known motion, wraps its keypoints and bearings in two frames, runs the initialiser
 * and compares motion and points with the truth up to scale. The tests learn which model was
 * chosen from the log, so the captured_log has to exist before the call it observes. Derived
 * classes open protected steps, which are called after set_current_frame. Frames keep raw camera
 * pointers, so each camera must outlive its frames.
 */
#include <algorithm>
#include <cmath>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <Eigen/Geometry>
#include <Eigen/LU>

#include "kestrel/camera/equirectangular.h"
#include "kestrel/camera/perspective.h"
#include "kestrel/data/frame.h"
#include "kestrel/initialize/bearing_vector.h"
#include "kestrel/initialize/perspective.h"
#include "kestrel/solve/essential_solver.h"
#include "kestrel/solve/homography_solver.h"
#include "tests/support/captured_log.h"
#include "tests/support/rendered_two_view.h"
#include "tests/support/synthetic_scene.h"
#include "tests/support/two_view_scene.h"

namespace kestrel {
namespace {

// All five distortion coefficients are zero, which is what allows make_frame to use one keypoint
// list as both the raw and the undistorted keypoints. The intrinsics have to agree with the camera
// matrix of the scene.
std::unique_ptr<camera::perspective> make_scene_camera() {
    return std::make_unique<camera::perspective>(
        "scene", camera::setup_type::Monocular, camera::color_order::Gray, testing::scene_cols,
        testing::scene_rows, 30.0, 500.0, 500.0, 320.0, 240.0, 0.0, 0.0, 0.0, 0.0, 0.0);
}

// Bearings are passed in and not derived from the camera, so the same helper serves pinhole and
// panoramic frames. The camera is not owned by the frame.
data::frame make_frame(camera::base* camera, const std::vector<cv::KeyPoint>& keypts,
                       const camera::eigen_alloc_vector_3d& bearings) {
    data::frame frm;
    frm.camera = camera;
    frm.n_keypts = static_cast<unsigned int>(keypts.size());
    frm.keypts = keypts;
    frm.undist_keypts = keypts;
    frm.bearings = bearings;
    return frm;
}

// Every keypoint i of the reference frame matched with keypoint i of the current one.
std::vector<int> identity_matches(const testing::two_view_scene& scene) {
    // The index is the reference keypoint and the value the current one. Other tests put -1 where
    // a reference keypoint has no match.
    std::vector<int> matches(scene.keypts_1.size());
    for (unsigned int i = 0; i < matches.size(); ++i) {
        matches[i] = static_cast<int>(i);
    }
    return matches;
}

// The product is the rotation left over between a and b, and its angle, from 0 to 180 degrees, is
// the error whatever the axis.
double rotation_error_deg(const Eigen::Matrix3d& a, const Eigen::Matrix3d& b) {
    return Eigen::AngleAxisd(a.transpose() * b).angle() * 180.0 / M_PI;
}

// Normalising drops the lengths, since the scale of a two-view translation cannot be observed.
// Rounding may push the dot product of two equal directions slightly above 1, where acos gives
// NaN, hence the min. Opposite directions give 180 degrees, so a wrong sign is not hidden.
double direction_error_deg(const Eigen::Vector3d& a, const Eigen::Vector3d& b) {
    return std::acos(std::min(1.0, a.normalized().dot(b.normalized()))) * 180.0 / M_PI;
}

// The usual settings: 100 iterations, 50 points, 1 degree of parallax, 4 pixels.
constexpr unsigned int num_iters = 100;
// The minimum itself is enough and one less is refused; candidate_selection tries 49.
constexpr unsigned int min_triangulated = 50;
constexpr float parallax_thr = 1.0f;
constexpr float reproj_thr = 4.0f;

// Checks the accepted motion and that the triangulated points are the true ones up to the
// scale of the translation. Outliers that happen to lie near their epipolar lines join the
// refined model, so the translation direction is only good to a few degrees.
void expect_true_reconstruction(const initialize::base& initializer,
                                const testing::two_view_scene& scene, unsigned int min_points) {
    EXPECT_LT(rotation_error_deg(initializer.get_relative_rotation(), scene.rot_21), 0.5);
    EXPECT_LT(direction_error_deg(initializer.get_relative_translation(), scene.trans_21), 6.0);
    // The estimate has a translation of length one, so its points must be multiplied by the true
    // baseline before comparison. With a baseline of 0.6, an estimated depth of 10 stands for 6.
    const double scale = scene.trans_21.norm();
    const auto points = initializer.get_triangulated_points();
    const auto flags = initializer.get_triangulated_flags();
    // The loop uses the same index for flags, points and true points, so a size mismatch has to
    // end the check here before anything is read out of range.
    ASSERT_EQ(flags.size(), scene.points_1.size());
    unsigned int num_triangulated = 0;
    unsigned int num_close = 0;
    for (unsigned int i = 0; i < flags.size(); ++i) {
        if (!flags[i]) {
            continue;
        }
        ++num_triangulated;
        const Eigen::Vector3d truth = scene.points_1[i];
        // The tolerance grows with the distance, 0.1 for a point at 1 and 0.6 for one at 6,
        // because depth from a fixed baseline gets less certain further away.
        num_close += ((points[i] * scale - truth).norm() < 0.1 * truth.norm()) ? 1 : 0;
    }
    EXPECT_GE(num_triangulated, min_points);
    // Integer division rounds the bound down: with 205 points, 205 * 9 / 10 = 184 must be close.
    // With no points at all this would hold trivially, so the minimum checked just before is
    // needed too.
    EXPECT_GE(num_close, num_triangulated * 9 / 10);
}

TEST(triangulate_midpoint, meets_the_rays_or_gives_a_non_finite_point) {
    // The motion maps camera 1 to camera 2 as x2 = R * x1 + t, so b2 is the direction of the same
    // point seen from camera 2, and the result is expected in the coordinates of camera 1.
    const Eigen::Matrix3d R = testing::make_rotation(Eigen::Vector3d(0.0, 1.0, 0.0), 10.0);
    const Eigen::Vector3d t(-1.0, 0.0, 0.2);
    const Eigen::Vector3d point(0.5, -0.3, 6.0);
    const Eigen::Vector3d b1 = point.normalized();
    const Eigen::Vector3d b2 = (R * point + t).normalized();
    EXPECT_TRUE(initialize::triangulate_midpoint(b1, b2, R, t).isApprox(point, 1e-9));
    // Skew rays: along z from the origin, and along (-1, 0, 5) from (1, 0.2, 0); they pass
    // closest at (0, 0, 5) and (0, 0.2, 5).
    const Eigen::Vector3d t_x(-1.0, -0.2, 0.0);
    // Camera 2 is centred at -R^T * t, which is (1, 0.2, 0) here. The closest points differ by 0.2
    // in y alone, so the midpoint lies at y = 0.1.
    const Eigen::Vector3d mid = initialize::triangulate_midpoint(
        Eigen::Vector3d::UnitZ(), Eigen::Vector3d(-1.0, 0.0, 5.0).normalized(),
        Eigen::Matrix3d::Identity(), t_x);
    EXPECT_TRUE(mid.isApprox(Eigen::Vector3d(0.0, 0.1, 5.0), 1e-9));
    // Parallel rays.
    EXPECT_FALSE(
        initialize::triangulate_midpoint(b1, b1, Eigen::Matrix3d::Identity(), t_x).allFinite());
}

// Points at varying depth cannot all follow one homography, so the fundamental matrix has to win,
// even with pixel noise and a tenth of the matches wrong.
TEST(perspective_initializer, general_scene_succeeds_with_F) {
    testing::scene_options options;
    options.rot_21 = testing::make_rotation(Eigen::Vector3d(0.1, 1.0, 0.0), 5.0);
    options.trans_21 = Eigen::Vector3d(-0.6, 0.05, 0.1);
    options.pixel_noise = 0.3;
    options.outlier_ratio = 0.1;
    const auto scene = testing::make_two_view_scene(options);
    auto camera = make_scene_camera();
    const auto ref = make_frame(camera.get(), scene.keypts_1, scene.bearings_1);
    const auto cur = make_frame(camera.get(), scene.keypts_2, scene.bearings_2);

    const testing::captured_log log;
    initialize::perspective initializer(ref, num_iters, min_triangulated, parallax_thr, reproj_thr);
    ASSERT_TRUE(initializer.initialize(cur, identity_matches(scene)));
    EXPECT_TRUE(log.contains("initialization succeeded with F"));
    EXPECT_FALSE(log.contains("initialization succeeded with H"));
    expect_true_reconstruction(initializer, scene, 200);
}

// Points on one plane are all explained by a single homography, while they do not determine a
// unique fundamental matrix. The homography is therefore the model that must be chosen.
TEST(perspective_initializer, planar_scene_succeeds_with_H) {
    testing::scene_options options;
    options.planar = true;
    options.plane_depth = 4.0;
    options.rot_21 = testing::make_rotation(Eigen::Vector3d(0.0, 1.0, 0.2), 4.0);
    options.trans_21 = Eigen::Vector3d(-0.6, 0.1, 0.05);
    options.pixel_noise = 0.5;
    const auto scene = testing::make_two_view_scene(options);
    auto camera = make_scene_camera();
    const auto ref = make_frame(camera.get(), scene.keypts_1, scene.bearings_1);
    const auto cur = make_frame(camera.get(), scene.keypts_2, scene.bearings_2);

    const testing::captured_log log;
    initialize::perspective initializer(ref, num_iters, min_triangulated, parallax_thr, reproj_thr);
    ASSERT_TRUE(initializer.initialize(cur, identity_matches(scene)));
    EXPECT_TRUE(log.contains("initialization succeeded with H"));
    expect_true_reconstruction(initializer, scene, 200);
}

TEST(perspective_initializer, refuses_tiny_parallax_and_too_few_matches) {
    testing::scene_options options;
    // The baseline is 0.02, against about 0.6 in the tests that succeed, so the rays of a match
    // are almost parallel and stay under the parallax threshold.
    options.trans_21 = Eigen::Vector3d(-0.02, 0.0, 0.0);
    options.pixel_noise = 0.3;
    const auto scene = testing::make_two_view_scene(options);
    auto camera = make_scene_camera();
    const auto ref = make_frame(camera.get(), scene.keypts_1, scene.bearings_1);
    const auto cur = make_frame(camera.get(), scene.keypts_2, scene.bearings_2);

    initialize::perspective initializer(ref, num_iters, min_triangulated, parallax_thr, reproj_thr);
    EXPECT_FALSE(initializer.initialize(cur, identity_matches(scene)));

    // Seven matches: neither solver runs, the ratio is not a number, nothing is chosen.
    std::vector<int> few(scene.keypts_1.size(), -1);
    // The vector keeps one entry for each reference keypoint; just the first seven are matched and
    // the rest stay at -1.
    for (int i = 0; i < 7; ++i) {
        few[i] = i;
    }
    EXPECT_FALSE(initializer.initialize(cur, few));
}

TEST(perspective_initializer, rendered_scene_from_area_matches) {
    // 15 frames along the sideways path: about 15 cm in front of a wall 2.5 m away.
    const auto views = testing::make_rendered_two_view(tools::path_kind::sideways, 0, 15);
    const auto matches = testing::match_rendered_two_view(*views);
    const auto num_matches =
        std::count_if(matches.begin(), matches.end(), [](const int m) { return 0 <= m; });
    // Matches come from image matching here, so some keypoints have none. Asserting the number
    // first keeps a poor matching result from looking like a failure of the initialiser.
    ASSERT_GT(num_matches, 150);

    const testing::captured_log log;
    initialize::perspective initializer(views->ref_frm, num_iters, min_triangulated, parallax_thr,
                                        reproj_thr);
    ASSERT_TRUE(initializer.initialize(views->cur_frm, matches));
    // Either model is acceptable in front of a wall, so the test judges the motion and not the
    // choice.
    EXPECT_TRUE(log.contains("initialization succeeded with H") ||
                log.contains("initialization succeeded with F"));
    EXPECT_LT(rotation_error_deg(initializer.get_relative_rotation(), views->rot_ref_to_cur), 1.0);
    // About 15 cm of travel at 2.5 m is a parallax of some 3.4 degrees, which leaves the direction
    // of translation less certain than the rotation; hence 10 degrees here against 1 above.
    EXPECT_LT(direction_error_deg(initializer.get_relative_translation(), views->trans_ref_to_cur),
              10.0);
}

TEST(perspective_initializer, rendered_rotation_on_the_spot_is_refused) {
    // A camera that turns on the spot has no baseline. A homography can explain such matches
    // perfectly, yet they hold no depth, so a good model fit must not be enough for success.
    const auto views = testing::make_rendered_two_view(tools::path_kind::rotation, 0, 8);
    const auto matches = testing::match_rendered_two_view(*views);
    // Well over the 50 points required: the refusal is for want of parallax.
    ASSERT_GT(std::count_if(matches.begin(), matches.end(), [](const int m) { return 0 <= m; }),
              100);
    initialize::perspective initializer(views->ref_frm, num_iters, min_triangulated, parallax_thr,
                                        reproj_thr);
    const testing::captured_log log;
    EXPECT_FALSE(initializer.initialize(views->cur_frm, matches));
    EXPECT_FALSE(log.contains("initialization succeeded with H"));
    EXPECT_FALSE(log.contains("initialization succeeded with F"));
}

TEST(perspective_initializer, rejects_a_camera_without_a_camera_matrix) {
    camera::equirectangular panorama("panorama", camera::color_order::Gray, 1280, 640, 30.0);
    const auto frm = make_frame(&panorama, {}, {});
    // The exception comes from the constructor, so the empty frame never reaches initialize. The
    // explicit try block is there to compare the message as well as the type.
    try {
        initialize::perspective initializer(frm, num_iters, min_triangulated, parallax_thr,
                                            reproj_thr);
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Cannot get a camera matrix from the camera model");
    }
}

// Opens the protected steps of the perspective initialiser.
class open_perspective : public initialize::perspective {
public:
    using initialize::perspective::count_valid_triangulations;
    using initialize::perspective::model_estimates;
    using initialize::perspective::perspective;
    using initialize::perspective::reconstruct_with_chosen_model;
    using initialize::perspective::select_best_candidate;
    using initialize::perspective::set_current_frame;
};

// Prepares both frames and an initialiser but does not run initialize, so that each test can feed
// one step with inputs of its own. The current frame and its matches must be set before those
// steps, which triangulate from them.
class perspective_initializer_steps : public ::testing::Test {
protected:
    void SetUp() override {
        testing::scene_options options;
        options.rot_21 = testing::make_rotation(Eigen::Vector3d(0.1, 1.0, 0.0), 5.0);
        options.trans_21 = Eigen::Vector3d(-0.6, 0.05, 0.1);
        scene_ = testing::make_two_view_scene(options);
        camera_ = make_scene_camera();
        ref_ = make_frame(camera_.get(), scene_.keypts_1, scene_.bearings_1);
        cur_ = make_frame(camera_.get(), scene_.keypts_2, scene_.bearings_2);
        initializer_ = std::make_unique<open_perspective>(ref_, num_iters, min_triangulated,
                                                          parallax_thr, reproj_thr);
        initializer_->set_current_frame(cur_, identity_matches(scene_));
    }

    // A valid homography of a pure rotation (it has no decomposition) against the true F.
    open_perspective::model_estimates estimates(const double score_H, const double score_F) const {
        const Eigen::Matrix3d K = testing::scene_camera_matrix();
        const Eigen::Matrix3d K_inv = K.inverse();
        const Eigen::Vector3d t = scene_.trans_21;
        // This is the cross product matrix of t: t_x * v equals t x v. Multiplied by the rotation
        // it gives the essential matrix, which the inverse camera matrices below turn into the
        // fundamental matrix for pixels.
        Eigen::Matrix3d t_x;
        t_x << 0.0, -t(2), t(1), t(2), 0.0, -t(0), -t(1), t(0), 0.0;
        open_perspective::model_estimates e;
        e.homography_is_valid = true;
        e.homography_score = score_H;
        // Since this homography cannot be decomposed, the return value reveals the path taken:
        // choosing H ends in false, while the true F leads to success.
        e.homography = K * scene_.rot_21 * K_inv;
        e.homography_inliers.assign(scene_.matches_12.size(), true);
        e.fundamental_is_valid = true;
        e.fundamental_score = score_F;
        e.fundamental = K_inv.transpose() * t_x * scene_.rot_21 * K_inv;
        e.fundamental_inliers.assign(scene_.matches_12.size(), true);
        return e;
    }

    testing::two_view_scene scene_;
    // The frames point to this camera. Members are destroyed in reverse order of declaration, so
    // it has to stay declared ahead of them.
    std::unique_ptr<camera::perspective> camera_;
    data::frame ref_;
    data::frame cur_;
    std::unique_ptr<open_perspective> initializer_;
};

TEST_F(perspective_initializer_steps, score_ratio_of_exactly_0_4_chooses_F) {
    const testing::captured_log log;
    // The ratio is score_H / (score_H + score_F), here 2 / (2 + 3) = 0.4. H needs more than 0.4,
    // so the exact value goes to F.
    EXPECT_TRUE(initializer_->reconstruct_with_chosen_model(estimates(2.0, 3.0)));
    EXPECT_TRUE(log.contains("initialization succeeded with F"));
}

TEST_F(perspective_initializer_steps, chosen_H_that_fails_does_not_fall_back_to_F) {
    const testing::captured_log log;
    // 2.01 / 5.01 is about 0.401, just above the limit, so H is chosen. It then fails, and the
    // valid F is not tried in its place.
    EXPECT_FALSE(initializer_->reconstruct_with_chosen_model(estimates(2.01, 3.0)));
    EXPECT_FALSE(log.contains("initialization succeeded with H"));
    EXPECT_FALSE(log.contains("initialization succeeded with F"));

    // An invalid homography leaves the choice to F whatever its score.
    auto e = estimates(100.0, 1.0);
    // By score alone H would win with 100 / 101, so the validity flag has to take precedence over
    // the ratio.
    e.homography_is_valid = false;
    EXPECT_TRUE(initializer_->reconstruct_with_chosen_model(e));
    // Both scores 0: the ratio is not a number and F is tried.
    EXPECT_TRUE(initializer_->reconstruct_with_chosen_model(estimates(0.0, 0.0)));
    e = estimates(0.0, 0.0);
    // The ratio is again not a number, but now the fundamental matrix is not usable either, and
    // the call reports failure.
    e.fundamental_is_valid = false;
    EXPECT_FALSE(initializer_->reconstruct_with_chosen_model(e));
}

TEST_F(perspective_initializer_steps, candidate_selection) {
    const std::vector<bool> all(scene_.matches_12.size(), true);
    const Eigen::Matrix3d R = scene_.rot_21;
    // A unit translation shrinks or stretches all points by the same factor, which leaves their
    // projections unchanged, so the true motion still counts the same matches.
    const Eigen::Vector3d t = scene_.trans_21.normalized();
    // The true motion against its mirror image: accepted.
    EXPECT_TRUE(initializer_->select_best_candidate({R, R}, {t, -t}, all, true));
    EXPECT_TRUE(initializer_->get_relative_rotation().isApprox(R));
    // Two candidates that explain the same matches: ambiguous.
    EXPECT_FALSE(initializer_->select_best_candidate({R, R}, {t, t}, all, true));
    // A refusal clears the motion accepted just before, so a caller cannot read a stale rotation
    // after a failure.
    EXPECT_TRUE(initializer_->get_relative_rotation().isZero());
    // Fewer inliers than the minimum.
    std::vector<bool> few(all.size(), false);
    // Sets 50 - 1 = 49 flags. The single candidate has no rival, so the count is the only ground
    // for refusing it.
    std::fill(few.begin(), few.begin() + min_triangulated - 1, true);
    EXPECT_FALSE(initializer_->select_best_candidate({R}, {t}, few, true));
}

// A second candidate is ambiguous when it triangulates more than 0.8 of the best one's count:
// the true motion against its translation turned by 18 degrees (270 of 300, between 0.8 and 0.95)
// is refused, against one turned by 25 degrees (213 of 300) accepted.
TEST_F(perspective_initializer_steps, a_rival_with_more_than_0_8_of_the_best_count_is_ambiguous) {
    const std::vector<bool> all(scene_.matches_12.size(), true);
    const Eigen::Matrix3d R = scene_.rot_21;
    const Eigen::Vector3d t = scene_.trans_21.normalized();
    std::vector<Eigen::Vector3d> points;
    std::vector<bool> flags;
    float parallax = 0.0f;
    // Stored as double so that the ratios below are not cut to whole numbers by integer division.
    const double num_best =
        initializer_->count_valid_triangulations(R, t, all, true, points, flags, parallax);
    // The ratio must lie above min_ratio and at most at max_ratio. These limits guard the setup:
    // 270 / 300 = 0.9 fits the first case and 213 / 300 = 0.71 the second.
    struct rival_case {
        double turn_deg;
        double min_ratio;
        double max_ratio;
        bool accepted;
    };
    for (const auto& c : {rival_case{18.0, 0.85, 0.95, false}, rival_case{25.0, 0.6, 0.8, true}}) {
        SCOPED_TRACE(c.turn_deg);
        const Eigen::Vector3d rival =
            testing::make_rotation(Eigen::Vector3d::UnitY(), c.turn_deg) * t;
        const double ratio =
            initializer_->count_valid_triangulations(R, rival, all, true, points, flags, parallax) /
            num_best;
        // Checked before the decision, so that a change in the scene shows up as a broken premise
        // and not as a wrong selection.
        ASSERT_GT(ratio, c.min_ratio);
        ASSERT_LE(ratio, c.max_ratio);
        EXPECT_EQ(initializer_->select_best_candidate({R, R}, {t, rival}, all, true), c.accepted);
    }
}

TEST_F(perspective_initializer_steps, triangulation_checks) {
    const std::vector<bool> all(scene_.matches_12.size(), true);
    const Eigen::Matrix3d R = scene_.rot_21;
    // Unlike in the selection tests, the translation keeps its true length, so the triangulated
    // points come out in the scale of the scene and can be compared directly.
    const Eigen::Vector3d t = scene_.trans_21;
    std::vector<Eigen::Vector3d> points;
    std::vector<bool> flags;
    float parallax = 0.0f;
    // The true motion: every point in front of both cameras, within the reprojection threshold.
    EXPECT_EQ(initializer_->count_valid_triangulations(R, t, all, true, points, flags, parallax),
              scene_.matches_12.size());
    EXPECT_GT(parallax, parallax_thr);
    for (unsigned int i = 0; i < flags.size(); ++i) {
        ASSERT_TRUE(flags[i]);
        EXPECT_TRUE(points[i].isApprox(scene_.points_1[i], 1e-6));
    }
    // The reversed translation puts every point behind the cameras.
    EXPECT_EQ(initializer_->count_valid_triangulations(R, -t, all, true, points, flags, parallax),
              0u);
    // The variable still held the parallax of the call before, so this also shows that it is reset
    // to 0 when no match is counted.
    EXPECT_EQ(parallax, 0.0f);
    // Outlier flags are not triangulated.
    const std::vector<bool> none(all.size(), false);
    EXPECT_EQ(initializer_->count_valid_triangulations(R, t, none, true, points, flags, parallax),
              0u);
}

// Walking towards the far wall of the rendered room (20 frames, 35 cm): the wall's homography
// decomposes into the true motion and plane, but its twin solution places the same matches in
// front of both cameras, so candidate selection refuses the homography as ambiguous, whereas the
// essential matrix of the same motion has a single valid candidate. This is why such a walk
// initialises only through the fundamental matrix.
TEST(perspective_initializer, rendered_walk_towards_a_wall_has_twin_homography_solutions) {
    const auto views = testing::make_rendered_two_view(tools::path_kind::forward, 0, 20, 1000);
    const auto matches = testing::match_rendered_two_view(*views);
    const Eigen::Matrix3d R = views->rot_ref_to_cur;
    const Eigen::Vector3d t = views->trans_ref_to_cur;

    // The far wall x = length in the reference camera: n_ref . x = d.
    const auto& scene = testing::synthetic_scene::shared();
    const Eigen::Matrix4d ref_to_world = scene.path(tools::path_kind::forward).at(0);
    // The wall's normal is the x axis of the world. Turning it into the camera frame with the
    // transposed rotation leaves the first column of that transpose.
    const Eigen::Vector3d normal = ref_to_world.block<3, 3>(0, 0).transpose().col(0);
    // The distance runs along the normal, so the camera's own x coordinate is taken off the length
    // of the room.
    const double distance = scene.room().length - ref_to_world(0, 3);
    const Eigen::Matrix3d K = initialize::perspective::lookup_camera_matrix(views->camera.get());
    // For a point on the plane, normal . x / distance is 1, so R * x + t can be written as (R + t
    // * normal^T / distance) * x. The camera matrices carry this over to pixels, and the plus sign
    // depends on the plane being written as n . x = d.
    const Eigen::Matrix3d H = K * (R + t * normal.transpose() / distance) * K.inverse();

    std::vector<Eigen::Matrix3d> rots;
    std::vector<Eigen::Vector3d> transes;
    std::vector<Eigen::Vector3d> normals;
    ASSERT_TRUE(solve::homography_solver::decompose_homography(H, K, K, rots, transes, normals));
    int num_true = 0;
    for (unsigned int k = 0; k < rots.size(); ++k) {
        // A solution counts when rotation, translation and normal all agree with the truth. The
        // limits can be this tight because H was built from the true motion and not estimated from
        // matches.
        num_true +=
            (rotation_error_deg(rots[k], R) < 1e-4 && direction_error_deg(transes[k], t) < 1e-3 &&
             direction_error_deg(normals[k], normal) < 1e-3)
                ? 1
                : 0;
    }
    EXPECT_EQ(num_true, 1);

    open_perspective initializer(views->ref_frm, num_iters, min_triangulated, parallax_thr,
                                 reproj_thr);
    initializer.set_current_frame(views->cur_frm, matches);
    const auto num_matches =
        std::count_if(matches.begin(), matches.end(), [](const int m) { return 0 <= m; });
    // The flags are indexed by match and not by keypoint, so the size is the number of matched
    // keypoints and not matches.size().
    const std::vector<bool> all(num_matches, true);
    std::vector<unsigned int> counts;
    for (unsigned int k = 0; k < rots.size(); ++k) {
        std::vector<Eigen::Vector3d> points;
        std::vector<bool> flags;
        float parallax = 0.0f;
        counts.push_back(initializer.count_valid_triangulations(rots[k], transes[k], all, true,
                                                                points, flags, parallax));
    }
    // Sorting through reverse iterators puts the largest count first, so counts[0] is the best
    // candidate and counts[1] its closest rival.
    std::sort(counts.rbegin(), counts.rend());
    // The best candidate reaches the minimum, so the refusal below cannot be for want of points.
    // The rival's share above 0.8 is what makes the choice ambiguous.
    ASSERT_GE(counts[0], min_triangulated);
    EXPECT_GT(counts[1], 0.8 * counts[0]);
    EXPECT_FALSE(initializer.select_best_candidate(rots, transes, all, true));

    // The same matches through the essential matrix of the true motion.
    std::vector<Eigen::Matrix3d> e_rots;
    std::vector<Eigen::Vector3d> e_transes;
    Eigen::Matrix3d t_x;
    t_x << 0.0, -t(2), t(1), t(2), 0.0, -t(0), -t(1), t(0), 0.0;
    // An essential matrix gives two rotations and a translation of either sign, and just one
    // combination places the points in front of both cameras. No plane is involved, so the twin of
    // the homography does not arise.
    solve::essential_solver::decompose_essential(t_x * R, e_rots, e_transes);
    ASSERT_TRUE(initializer.select_best_candidate(e_rots, e_transes, all, true));
    EXPECT_LT(rotation_error_deg(initializer.get_relative_rotation(), R), 1e-6);
}

TEST(perspective_initializer_triangulation, small_parallax_points_behind_or_outside) {
    // Camera 2 one unit right of camera 1 (x2 = x1 + t with t = (-1, 0, 0)).
    auto camera = make_scene_camera();
    const Eigen::Matrix3d R = Eigen::Matrix3d::Identity();
    const Eigen::Vector3d t(-1.0, 0.0, 0.0);
    const Eigen::Matrix3d K_inv = testing::scene_camera_matrix().inverse();
    const auto bearing = [&](const float u, const float v) {
        // The explicit Vector3d forces the result to be computed before returning. A bare Eigen
        // expression would refer to temporaries that are gone once the lambda ends.
        return Eigen::Vector3d((K_inv * Eigen::Vector3d(u, v, 1.0)).normalized());
    };
    // Match 0: rays that diverge by 1/500 rad meet behind both cameras; the projection writes no
    // image point, so the match is never counted. Match 1: a far point (depth 1000) seen just
    // left of the image in both views: small parallax, exempt from the bounds test, counted
    // but not marked triangulated.
    const std::vector<cv::KeyPoint> ref_keypts = {{320.0f, 240.0f, 1.0f}, {-1.0f, 240.0f, 1.0f}};
    // With the second camera one unit to the right, a point in front moves left by 500 / depth
    // pixels. Match 1 moves by 0.5, so its depth is 1000; match 0 moves right by 1, which
    // corresponds to a depth of -500.
    const std::vector<cv::KeyPoint> cur_keypts = {{321.0f, 240.0f, 1.0f}, {-1.5f, 240.0f, 1.0f}};
    camera::eigen_alloc_vector_3d ref_bearings = {bearing(320.0f, 240.0f), bearing(-1.0f, 240.0f)};
    camera::eigen_alloc_vector_3d cur_bearings = {bearing(321.0f, 240.0f), bearing(-1.5f, 240.0f)};
    const auto ref = make_frame(camera.get(), ref_keypts, ref_bearings);
    const auto cur = make_frame(camera.get(), cur_keypts, cur_bearings);
    // The minimum is lowered to 1 because there are just two matches. The inlier flags below then
    // pick one of them per call.
    open_perspective initializer(ref, num_iters, 1, parallax_thr, reproj_thr);
    initializer.set_current_frame(cur, {0, 1});

    std::vector<Eigen::Vector3d> points;
    std::vector<bool> flags;
    float parallax = 0.0f;
    EXPECT_EQ(
        initializer.count_valid_triangulations(R, t, {true, false}, true, points, flags, parallax),
        0u);
    EXPECT_EQ(
        initializer.count_valid_triangulations(R, t, {false, true}, true, points, flags, parallax),
        1u);
    EXPECT_EQ(flags, (std::vector<bool>{false, false}));
    // At that depth a baseline of one unit is seen under roughly 0.04 degrees, far below the
    // threshold of 1.
    EXPECT_LT(parallax, 0.5f);
}

TEST(bearing_vector_initializer, synthetic_bearings_succeed_with_E) {
    testing::scene_options options;
    // Points surround the camera here, so a pinhole image could not hold them all; the frames
    // carry bearings and a panoramic camera instead.
    options.omnidirectional = true;
    options.rot_21 = testing::make_rotation(Eigen::Vector3d(0.3, 1.0, 0.1), 20.0);
    options.trans_21 = Eigen::Vector3d(-0.5, 0.2, 0.3);
    options.pixel_noise = 0.5;
    options.outlier_ratio = 0.1;
    const auto scene = testing::make_two_view_scene(options);
    camera::equirectangular panorama("panorama", camera::color_order::Gray, 1280, 640, 30.0);
    const auto ref = make_frame(&panorama, scene.keypts_1, scene.bearings_1);
    const auto cur = make_frame(&panorama, scene.keypts_2, scene.bearings_2);

    const testing::captured_log log;
    initialize::bearing_vector initializer(ref, num_iters, min_triangulated, parallax_thr,
                                           reproj_thr);
    ASSERT_TRUE(initializer.initialize(cur, identity_matches(scene)));
    EXPECT_TRUE(log.contains("initialization succeeded with E"));
    expect_true_reconstruction(initializer, scene, 200);

    // Points behind the reference camera are accepted.
    const auto points = initializer.get_triangulated_points();
    const auto flags = initializer.get_triangulated_flags();
    unsigned int num_behind = 0;
    for (unsigned int i = 0; i < flags.size(); ++i) {
        // The third coordinate is the depth along the reference camera's viewing axis, negative
        // for points behind it. A test for positive depth would drop them all.
        num_behind += (flags[i] && points[i](2) < 0.0) ? 1 : 0;
    }
    EXPECT_GT(num_behind, 50u);
}

// The using declarations make protected members public and inherit the constructors, so the class
// is built with the same arguments as its base.
class open_bearing_vector : public initialize::bearing_vector {
public:
    using initialize::bearing_vector::bearing_vector;
    using initialize::bearing_vector::select_best_candidate;
    using initialize::bearing_vector::set_current_frame;
};

TEST(bearing_vector_initializer, refuses_ambiguous_candidates) {
    testing::scene_options options;
    options.omnidirectional = true;
    options.trans_21 = Eigen::Vector3d(-0.5, 0.2, 0.3);
    const auto scene = testing::make_two_view_scene(options);
    camera::equirectangular panorama("panorama", camera::color_order::Gray, 1280, 640, 30.0);
    const auto ref = make_frame(&panorama, scene.keypts_1, scene.bearings_1);
    const auto cur = make_frame(&panorama, scene.keypts_2, scene.bearings_2);
    open_bearing_vector initializer(ref, num_iters, min_triangulated, parallax_thr, reproj_thr);
    initializer.set_current_frame(cur, identity_matches(scene));

    const std::vector<bool> all(scene.matches_12.size(), true);
    const Eigen::Matrix3d R = scene.rot_21;
    const Eigen::Vector3d t = scene.trans_21.normalized();
    // The true translation is listed second, so taking the first candidate would fail the check of
    // the translation that follows.
    EXPECT_TRUE(initializer.select_best_candidate({R, R}, {-t, t}, all, false));
    EXPECT_TRUE(initializer.get_relative_translation().isApprox(t));
    // Identical candidates have equal counts, a ratio of 1, so neither can be preferred.
    EXPECT_FALSE(initializer.select_best_candidate({R, R}, {t, t}, all, false));
}

TEST(bearing_vector_initializer, refuses_tiny_parallax) {
    testing::scene_options options;
    options.omnidirectional = true;
    // Turning by 20 degrees shifts the bearings a lot but adds no parallax. That comes from the
    // baseline of 0.02 alone: a point 4 units away sees it under at most 0.3 degrees. The test
    // would fail if the rotation were mistaken for parallax.
    options.rot_21 = testing::make_rotation(Eigen::Vector3d(0.3, 1.0, 0.1), 20.0);
    options.trans_21 = Eigen::Vector3d(-0.02, 0.0, 0.0);
    options.pixel_noise = 0.3;
    const auto scene = testing::make_two_view_scene(options);
    camera::equirectangular panorama("panorama", camera::color_order::Gray, 1280, 640, 30.0);
    const auto ref = make_frame(&panorama, scene.keypts_1, scene.bearings_1);
    const auto cur = make_frame(&panorama, scene.keypts_2, scene.bearings_2);

    const testing::captured_log log;
    initialize::bearing_vector initializer(ref, num_iters, min_triangulated, parallax_thr,
                                           reproj_thr);
    EXPECT_FALSE(initializer.initialize(cur, identity_matches(scene)));
    EXPECT_FALSE(log.contains("initialization succeeded with E"));
}

}  // namespace
}  // namespace kestrel
