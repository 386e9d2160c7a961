/*
 * Drives the map initialiser with rendered frames of a synthetic room, whose poses and depths are
 * known, and checks its state, its log and the map it leaves behind. rendered_sequence draws both
 * the frames and the truth from one list of poses, so a frame index also names its true pose. A
 * monocular test gives a first frame, which becomes the reference, and then later ones until a map
 * appears or the attempt is dropped; the RGB-D test gets its map from a single frame. Keyframes
 * and landmarks go to the fixture's map database, and the static id counters are set back before
 * each fixture test. The settings checks need no images.
 */
#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>
#include <Eigen/Geometry>

#include "kestrel/camera/perspective.h"
#include "kestrel/config.h"
#include "kestrel/data/frame.h"
#include "kestrel/data/keyframe.h"
#include "kestrel/data/landmark.h"
#include "kestrel/data/map_database.h"
#include "kestrel/feature/orb_extractor.h"
#include "kestrel/module/initializer.h"
#include "kestrel/module/initializer_settings.h"
#include "tests/support/captured_log.h"
#include "tests/support/synthetic_scene.h"

namespace kestrel {
namespace {

using module::initializer;
using module::initializer_state;

// Rendered frames of the synthetic room along one camera path, extracted as the tracking module
// does while it initialises (twice the configured keypoints), with the configuration of the
// rendering camera plus `extra_yaml`.
class rendered_sequence {
public:
    rendered_sequence(const tools::path_kind kind, const std::string& extra_yaml)
        : scene_(testing::synthetic_scene::shared()),
          cfg_(std::make_shared<config>(with_overrides(scene_.config_yaml(), extra_yaml), "")),
          poses_(scene_.path(kind)) {
        extractor_ = std::make_unique<feature::orb_extractor>(cfg_->orb_params);
        // The limit is read back from the extractor, so this must run just once per extractor: a
        // second run would double it again.
        extractor_->set_max_num_keypoints(2 * extractor_->get_max_num_keypoints());
    }

    data::frame frame(const unsigned int index) const {
        return frame_of(scene_.render_gray(poses_.at(index)), index);
    }
    // The index becomes the timestamp, so frames made by increasing index also increase in time.
    // The camera is a raw pointer owned by cfg_, so a frame that still uses it must not outlive
    // the sequence.
    data::frame frame_of(const cv::Mat& img_gray, const unsigned int index) const {
        return data::frame(img_gray, static_cast<double>(index), extractor_.get(), nullptr,
                           cfg_->camera.get(), static_cast<float>(cfg_->true_depth_threshold));
    }

    // The true world-to-camera motion from frame `from` to frame `to`.
    Eigen::Matrix4d true_motion(const unsigned int from, const unsigned int to) const {
        // The right factor takes a point from the camera of `from` to the world, the left one from
        // the world to the camera of `to`. With from equal to to the product is the identity.
        return testing::to_cam_pose(poses_.at(to)) * poses_.at(from);
    }
    // The true depth of the scene at each pixel of frame `index`.
    cv::Mat true_depth(const unsigned int index) const {
        cv::Mat depth;
        // Only the depth written through the second argument is used. Callers read it as float,
        // row (y) first and column (x) second.
        scene_.render(poses_.at(index), &depth);
        return depth;
    }

    const config& cfg() const { return *cfg_; }

private:
    // The configuration document with the keys of `overrides` replaced or added.
    static YAML::Node with_overrides(const std::string& yaml, const std::string& overrides) {
        // Copies of a YAML::Node share their data. The text is parsed anew here, so writing to the
        // node changes no other configuration.
        YAML::Node node = YAML::Load(yaml);
        // Keys such as Initializer.scaling_factor are flat strings containing a dot, not nested
        // maps, so one pass over the top level replaces or adds them.
        for (const auto& key_and_value : YAML::Load(overrides)) {
            node[key_and_value.first.as<std::string>()] = key_and_value.second;
        }
        return node;
    }

    // Members are initialised in this order, whatever the constructor's list says: cfg_ reads the
    // YAML of scene_ and poses_ reads its paths, so scene_ must stay first.
    const testing::synthetic_scene& scene_;
    const std::shared_ptr<config> cfg_;
    const std::vector<Eigen::Matrix4d> poses_;
    std::unique_ptr<feature::orb_extractor> extractor_;
};

// Identifier counters start at 0 for every test, as after a system reset: the initial keyframe
// must be keyframe 0, which bundle adjustment holds fixed.
class initializer_test : public ::testing::Test {
protected:
    void SetUp() override {
        // The counters are static and would otherwise run on from the previous test in the same
        // process; the sideways test expects its reference keyframe to have id 0.
        data::frame::next_id = 0;
        data::keyframe::next_id = 0;
        data::landmark::next_id = 0;
    }
    // A new fixture object is made for each test, so each one begins with a database of its own.
    data::map_database map_db_;
};

double rotation_angle_deg(const Eigen::Matrix3d& rot) {
    return Eigen::AngleAxisd(rot).angle() * 180.0 / M_PI;
}

TEST_F(initializer_test, reads_its_keys_or_keeps_the_defaults) {
    struct case_t {
        std::string yaml;
        unsigned int num_ransac_iters;
        unsigned int min_num_triangulated;
        float parallax_deg_thr;
        float reproj_err_thr;
        unsigned int num_ba_iters;
        float scaling_factor;
    };
    const std::vector<case_t> cases = {
        {"{}", 100, 50, 1.0f, 4.0f, 20, 1.0f},
        {"{Initializer.num_ransac_iterations: 30, Initializer.num_min_triangulated_pts: 70, "
         "Initializer.parallax_deg_threshold: 2.5, Initializer.reprojection_error_threshold: 3, "
         "Initializer.num_ba_iterations: 5, Initializer.scaling_factor: 4.5}",
         30, 70, 2.5f, 3.0f, 5, 4.5f},
        // An absent key keeps its default, key by key.
        {"{Initializer.num_ransac_iterations: 200, Initializer.scaling_factor: 3}", 200, 50, 1.0f,
         4.0f, 20, 3.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.yaml);
        const initializer ini(camera::setup_type::Monocular, &map_db_, nullptr, YAML::Load(c.yaml));
        EXPECT_EQ(ini.num_ransac_iters, c.num_ransac_iters);
        EXPECT_EQ(ini.min_num_triangulated, c.min_num_triangulated);
        // The float comparisons are exact. That works because the values in the table, such as 2.5
        // and 4.5, have an exact binary form; a value such as 0.1 would need the same float
        // literal on both sides.
        EXPECT_EQ(ini.parallax_deg_thr, c.parallax_deg_thr);
        EXPECT_EQ(ini.reproj_err_thr, c.reproj_err_thr);
        EXPECT_EQ(ini.num_ba_iters, c.num_ba_iters);
        EXPECT_EQ(ini.scaling_factor, c.scaling_factor);
        // Reading the settings must not start anything: the state leaves not_ready only once a
        // frame is given.
        EXPECT_EQ(ini.get_state(), initializer_state::not_ready);
    }
    // A value that does not convert is refused naming its key, not replaced by the default.
    try {
        // The word many is a valid YAML scalar, so Load accepts it and it is the constructor that
        // must throw. The line after this one is reached only if it does not.
        const initializer ini(camera::setup_type::Monocular, &map_db_, nullptr,
                              YAML::Load("{Initializer.num_ransac_iterations: many}"));
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        // The exceptions of yaml-cpp derive from std::runtime_error too, so it is the message that
        // tells the wanted error from a bare conversion error.
        EXPECT_STREQ(e.what(),
                     "Initializer.num_ransac_iterations must be a non-negative integer, got many");
    }
}

// A value of the wrong type or one the initialisation cannot work with is refused naming its key;
// the limits themselves are accepted.
TEST(initializer_settings_test, refuses_values_out_of_range_and_accepts_the_limits) {
    struct case_t {
        std::string key;
        std::string value;
        std::string message;
    };
    // There are two kinds of refusal. A value that does not convert gets a "must be a ..."
    // message, and -5 for a count belongs there because counts are unsigned; -1 for the parallax
    // converts and fails the range instead. NaN is false in every ordered comparison, so a check
    // of the form "below minimum or above maximum" would let it through. 1e39 exceeds the largest
    // float, about 3.4e38, yet is reported as 1e+39 and not as inf, so the range has to be checked
    // before narrowing to float.
    const std::vector<case_t> cases = {
        {"Initializer.num_ransac_iterations", "0",
         "Initializer.num_ransac_iterations must be between 1 and 10000, got 0"},
        {"Initializer.num_ransac_iterations", "2147483648",
         "Initializer.num_ransac_iterations must be between 1 and 10000, got 2147483648"},
        {"Initializer.num_ransac_iterations", "many",
         "Initializer.num_ransac_iterations must be a non-negative integer, got many"},
        {"Initializer.num_min_triangulated_pts", "[1, 2]",
         "Initializer.num_min_triangulated_pts must be a non-negative integer, got [1, 2]"},
        {"Initializer.num_min_triangulated_pts", "16777217",
         "Initializer.num_min_triangulated_pts must be between 0 and 16777216, got 16777217"},
        {"Initializer.parallax_deg_threshold", "wide",
         "Initializer.parallax_deg_threshold must be a number, got wide"},
        {"Initializer.parallax_deg_threshold", "-1",
         "Initializer.parallax_deg_threshold must be between 0 and 180, got -1"},
        {"Initializer.reprojection_error_threshold", ".nan",
         "Initializer.reprojection_error_threshold must be between 0 and 1e+06, got nan"},
        {"Initializer.num_ba_iterations", "-5",
         "Initializer.num_ba_iterations must be a non-negative integer, got -5"},
        {"Initializer.num_ba_iterations", "1001",
         "Initializer.num_ba_iterations must be between 0 and 1000, got 1001"},
        {"Initializer.scaling_factor", ".nan",
         "Initializer.scaling_factor must be between 1e-06 and 1e+06, got nan"},
        {"Initializer.scaling_factor", "0",
         "Initializer.scaling_factor must be between 1e-06 and 1e+06, got 0"},
        {"Initializer.scaling_factor", "-1",
         "Initializer.scaling_factor must be between 1e-06 and 1e+06, got -1"},
        {"Initializer.scaling_factor", "1e39",
         "Initializer.scaling_factor must be between 1e-06 and 1e+06, got 1e+39"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key + ": " + c.value);
        try {
            // Builds a one-key document such as {Initializer.num_ba_iterations: -5}. The value is
            // pasted in unquoted, so [1, 2] arrives as a sequence and .nan as a number.
            const module::initializer_settings settings(
                YAML::Load("{" + c.key + ": " + c.value + "}"));
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(e.what(), c.message);
        }
    }
    // This takes the upper limit for the iterations and the lower limit for the other keys. The
    // scaling factor is absent because 0 lies outside its range. There is no try block: a throw
    // here fails the test by itself.
    const module::initializer_settings settings(YAML::Load(
        "{Initializer.num_ransac_iterations: 10000, Initializer.num_min_triangulated_pts: 0, "
        "Initializer.parallax_deg_threshold: 0, Initializer.reprojection_error_threshold: 0, "
        "Initializer.num_ba_iterations: 0}"));
    EXPECT_EQ(settings.num_ransac_iterations, 10000u);
    EXPECT_EQ(settings.num_ba_iterations, 0u);
}

TEST_F(initializer_test, sideways_motion_builds_a_scaled_map_of_the_true_motion) {
    const rendered_sequence seq(tools::path_kind::sideways, "Initializer.scaling_factor: 2.5");
    initializer ini(camera::setup_type::Monocular, &map_db_, nullptr, seq.cfg().yaml_node);
    const testing::captured_log log;

    // The first frame only becomes the reference frame; its distorted keypoints are served.
    auto init_frm = seq.frame(0);
    EXPECT_FALSE(ini.initialize(init_frm));
    EXPECT_EQ(ini.get_state(), initializer_state::initializing);
    const auto init_keypts = ini.get_initial_keypoints();
    ASSERT_EQ(init_keypts.size(), init_frm.keypts.size());
    for (std::size_t i = 0; i < init_keypts.size(); ++i) {
        ASSERT_EQ(init_keypts[i].pt, init_frm.keypts[i].pt);
    }

    data::frame curr_frm;
    // Declared outside the loop because the true motion is looked up with it later. If no frame
    // succeeds it ends at 40, and the state assertion after the loop stops the test before it is
    // used.
    unsigned int index = 1;
    for (; index < 40; ++index) {
        curr_frm = seq.frame(index);
        if (ini.initialize(curr_frm)) {
            break;
        }
        // A failed attempt must keep the reference frame and leave nothing in the database, so
        // that the next frame is matched against frame 0 again with a longer baseline.
        ASSERT_EQ(ini.get_state(), initializer_state::initializing) << "frame " << index;
        ASSERT_EQ(map_db_.get_num_keyframes(), 0u);
    }
    ASSERT_EQ(ini.get_state(), initializer_state::succeeded) << "no map within 40 frames";
    EXPECT_EQ(ini.get_initial_frame_id(), curr_frm.id);

    // Two keyframes; the reference one is the origin and stays at the identity.
    ASSERT_EQ(map_db_.get_num_keyframes(), 2u);
    data::keyframe* init_keyfrm = map_db_.origin_keyframe;
    ASSERT_NE(init_keyfrm, nullptr);
    EXPECT_EQ(init_keyfrm->id, 0u);
    EXPECT_EQ(init_keyfrm->src_frm_id, init_frm.id);
    EXPECT_TRUE(init_keyfrm->get_cam_pose().isApprox(Eigen::Matrix4d::Identity()));
    data::keyframe* curr_keyfrm = curr_frm.ref_keyfrm;
    ASSERT_NE(curr_keyfrm, nullptr);
    EXPECT_EQ(curr_keyfrm->src_frm_id, curr_frm.id);
    // The comparison is exact, so the frame must hold the keyframe's final pose. A copy taken
    // before the map was scaled would differ in its translation.
    EXPECT_EQ(curr_frm.pose_cw, curr_keyfrm->get_cam_pose());

    // One landmark per surviving match, in the current frame's slot of its match.
    const auto matches = ini.get_initial_matches();
    unsigned int num_matches = 0;
    for (unsigned int i = 0; i < matches.size(); ++i) {
        if (matches[i] < 0) {
            EXPECT_EQ(init_keyfrm->get_landmark(i), nullptr);
            continue;
        }
        ++num_matches;
        auto* lm = init_keyfrm->get_landmark(i);
        ASSERT_NE(lm, nullptr);
        EXPECT_EQ(curr_frm.landmarks.at(matches[i]), lm);
        EXPECT_EQ(curr_keyfrm->get_landmark(matches[i]), lm);
        // One observation from each of the two keyframes; a landmark linked on one side only would
        // show 1.
        EXPECT_EQ(lm->get_num_observations(), 2u);
    }
    EXPECT_GE(num_matches, ini.min_num_triangulated);
    EXPECT_EQ(map_db_.get_num_landmarks(), num_matches);
    // The loop above has checked the slot of each match, so an equal total rules out further links
    // in the frame.
    unsigned int num_frame_lms = 0;
    for (const auto* lm : curr_frm.landmarks) {
        num_frame_lms += lm ? 1 : 0;
    }
    EXPECT_EQ(num_frame_lms, num_matches);
    EXPECT_TRUE(log.contains(fmt::format("new map created with {} points: frame {} - frame {}",
                                         num_matches, init_frm.id, curr_frm.id)));

    // The scale: the median depth is the scaling factor.
    const auto median_depth = init_keyfrm->compute_median_depth(false);
    ASSERT_TRUE(median_depth);
    EXPECT_NEAR(*median_depth, 2.5f, 1e-5f);

    // The motion is the true one, up to the map's scale, which the true depths of the landmarks
    // give: true depth / map depth.
    const cv::Mat true_depth = seq.true_depth(0);
    std::vector<double> depth_ratios;
    for (unsigned int i = 0; i < matches.size(); ++i) {
        if (matches[i] < 0) {
            continue;
        }
        // The depth image has the pixels of the rendered frame, so it is looked up with the
        // keypoints as extracted, not the undistorted ones. A keypoint at (100.6, 50.2) reads row
        // 50, column 101.
        const auto& pt = init_frm.keypts.at(i).pt;
        const double depth = true_depth.at<float>(static_cast<int>(std::lround(pt.y)),
                                                  static_cast<int>(std::lround(pt.x)));
        // The reference keyframe is at the identity, so the world z of a landmark is its depth in
        // that view. A true depth of 5 against a map depth of 2 gives 2.5.
        depth_ratios.push_back(depth / init_keyfrm->get_landmark(i)->get_pos_in_world().z());
    }
    // The median keeps a few wrong matches, or keypoints rounded across a depth edge, from
    // shifting the scale. For an even count this picks the upper of the two middle values: index 2
    // of 4.
    std::nth_element(depth_ratios.begin(), depth_ratios.begin() + depth_ratios.size() / 2,
                     depth_ratios.end());
    const double map_to_true = depth_ratios.at(depth_ratios.size() / 2);

    const Eigen::Matrix4d true_motion = seq.true_motion(0, index);
    const Eigen::Matrix4d motion = curr_keyfrm->get_cam_pose();
    EXPECT_LT(
        rotation_angle_deg(motion.block<3, 3>(0, 0).transpose() * true_motion.block<3, 3>(0, 0)),
        0.5);
    const Eigen::Vector3d true_trans = true_motion.block<3, 1>(0, 3);
    // Only the translation is in map units and needs the factor; a rotation has no scale.
    const Eigen::Vector3d trans = map_to_true * motion.block<3, 1>(0, 3);
    // The tolerance is relative to the motion: a true translation of length 0.4 allows an error of
    // 0.02.
    EXPECT_LT((trans - true_trans).norm(), 0.05 * true_trans.norm())
        << trans.transpose() << " against " << true_trans.transpose();

    // Normals and distance ranges belong to the scaled map: the range follows from the distance
    // to the reference keyframe (the current one) at the keypoint's level.
    const Eigen::Vector3d init_center = init_keyfrm->get_cam_center();
    const Eigen::Vector3d curr_center = curr_keyfrm->get_cam_center();
    for (auto* lm : map_db_.get_all_landmarks()) {
        const Eigen::Vector3d pos = lm->get_pos_in_world();
        const int octave =
            curr_keyfrm->undist_keypoints.at(lm->get_index_in_keyframe(curr_keyfrm)).octave;
        // Measured in the scaled map. At distance 2 and a level factor of 1.2 the accessor should
        // give 1.3 * 2 * 1.2 = 3.12; a range computed before the scaling would be off by the
        // factor applied to the map.
        const double dist = (pos - curr_center).norm();
        // The accessor widens the range by 1.3.
        ASSERT_NEAR(lm->get_max_valid_distance(),
                    1.3 * dist * curr_keyfrm->scale_factors.at(octave), 1e-4 * dist);
        // Each viewing direction runs from a camera centre to the landmark and is made unit length
        // before adding, so both views count equally however far away they are.
        const Eigen::Vector3d normal =
            ((pos - init_center).normalized() + (pos - curr_center).normalized()).normalized();
        ASSERT_LT((lm->get_obs_mean_normal() - normal).norm(), 1e-6);
    }
}

TEST_F(initializer_test, rotation_on_the_spot_builds_no_map) {
    const rendered_sequence seq(tools::path_kind::rotation, "");
    initializer ini(camera::setup_type::Monocular, &map_db_, nullptr, seq.cfg().yaml_node);
    for (unsigned int index = 0; index < 30; ++index) {
        auto frm = seq.frame(index);
        ASSERT_FALSE(ini.initialize(frm)) << "frame " << index;
        // Both not_ready and initializing are allowed, since a frame with too few matches drops
        // the reference and a later one starts over. Without a baseline the viewing rays have no
        // parallax, so no attempt may end in a map, not even a refused one.
        ASSERT_NE(ini.get_state(), initializer_state::succeeded);
        ASSERT_NE(ini.get_state(), initializer_state::wrong);
    }
    EXPECT_EQ(map_db_.get_num_keyframes(), 0u);
    EXPECT_EQ(map_db_.get_num_landmarks(), 0u);
}

TEST_F(initializer_test, too_few_window_matches_drop_the_reference_frame) {
    const rendered_sequence seq(tools::path_kind::sideways, "");
    initializer ini(camera::setup_type::Monocular, &map_db_, nullptr, seq.cfg().yaml_node);

    auto first = seq.frame(0);
    EXPECT_FALSE(ini.initialize(first));
    ASSERT_EQ(ini.get_state(), initializer_state::initializing);

    // A blank image has no keypoint to match.
    auto blank =
        seq.frame_of(cv::Mat(first.camera->rows, first.camera->cols, CV_8UC1, cv::Scalar(128)), 1);
    // False is also what an ordinary failed attempt returns. The state is the difference:
    // not_ready means the reference frame is gone, initializing that it is kept.
    EXPECT_FALSE(ini.initialize(blank));
    EXPECT_EQ(ini.get_state(), initializer_state::not_ready);
    EXPECT_EQ(ini.get_initial_frame_id(), 0u);

    // The next frame is the new reference frame.
    auto third = seq.frame(2);
    EXPECT_FALSE(ini.initialize(third));
    EXPECT_EQ(ini.get_state(), initializer_state::initializing);
    // Ties the stored reference to the third frame; had the first one survived, its keypoints
    // would still be served here.
    EXPECT_EQ(ini.get_initial_keypoints().size(), third.keypts.size());
    EXPECT_EQ(map_db_.get_num_keyframes(), 0u);
}

TEST_F(initializer_test, a_map_without_landmarks_is_refused_without_an_exception) {
    // With no reprojection error allowed no match triangulates, yet with no minimum and no
    // parallax threshold the motion is accepted: the reference keyframe gets no landmark and
    // the map has no scale.
    const rendered_sequence seq(tools::path_kind::sideways,
                                "Initializer.num_min_triangulated_pts: 0\n"
                                "Initializer.parallax_deg_threshold: 0\n"
                                "Initializer.reprojection_error_threshold: 0\n");
    initializer ini(camera::setup_type::Monocular, &map_db_, nullptr, seq.cfg().yaml_node);
    const testing::captured_log log;

    auto first = seq.frame(0);
    auto second = seq.frame(15);
    EXPECT_FALSE(ini.initialize(first));
    // Starts as true so that the check below also fails if the call throws before it assigns a
    // result.
    bool built = true;
    EXPECT_NO_THROW(built = ini.initialize(second));
    EXPECT_FALSE(built);
    // Unlike a failed match, which ends in not_ready or initializing, this attempt got as far as
    // building a map, and the map itself was refused.
    EXPECT_EQ(ini.get_state(), initializer_state::wrong);
    EXPECT_TRUE(log.contains("seems to be wrong initialization, resetting"));
    EXPECT_EQ(map_db_.get_num_landmarks(), 0u);
    // The database must not go on pointing to the refused keyframe as its origin.
    EXPECT_EQ(map_db_.origin_keyframe.load(), nullptr);
    EXPECT_EQ(ini.get_initial_frame_id(), 0u);

    // A frame given to the refused initialiser before the reset starts over from it.
    auto third = seq.frame(16);
    EXPECT_FALSE(ini.initialize(third));
    EXPECT_EQ(ini.get_state(), initializer_state::initializing);
    EXPECT_EQ(ini.get_initial_keypoints().size(), third.keypts.size());

    // The state is initializing at this point, so this also shows that a reset drops a reference
    // frame already taken.
    ini.reset();
    EXPECT_EQ(ini.get_state(), initializer_state::not_ready);
}

TEST_F(initializer_test, an_rgbd_frame_with_enough_depths_makes_the_map_alone) {
    const rendered_sequence seq(tools::path_kind::sideways, "");
    const auto& mono = *seq.cfg().camera;
    const auto& cam = testing::synthetic_scene::shared().camera();
    // The size and frame rate come from the configured camera, the focal lengths, centre and
    // distortion from the scene's. Keypoints extracted and undistorted with the monocular camera
    // therefore stay valid when a frame is switched to this one. It must outlive the frames that
    // point to it.
    camera::perspective rgbd("rgbd", camera::setup_type::RGBD, camera::color_order::Gray, mono.cols,
                             mono.rows, mono.fps, cam.fx, cam.fy, cam.cx, cam.cy, cam.k1, cam.k2,
                             cam.p1, cam.p2, cam.k3, 40.0);
    initializer ini(camera::setup_type::RGBD, &map_db_, nullptr, seq.cfg().yaml_node);
    const testing::captured_log log;

    // The rendered depth behind the first `num_depths` keypoints.
    const cv::Mat true_depth = seq.true_depth(0);
    // Each call extracts frame 0 afresh and so yields a frame with its own id. Keypoints from
    // num_depths on keep the depth the constructor gave them, and the loop also stops at the
    // keypoint count.
    const auto frame_with_depths = [&](const unsigned int num_depths) {
        data::frame frm = seq.frame(0);
        frm.camera = &rgbd;
        for (unsigned int idx = 0; idx < num_depths && idx < frm.n_keypts; ++idx) {
            const auto& pt = frm.keypts.at(idx).pt;
            frm.depths.at(idx) = true_depth.at<float>(static_cast<int>(std::lround(pt.y)),
                                                      static_cast<int>(std::lround(pt.x)));
        }
        return frm;
    };

    // One depth below the minimum, for instance 49 when 50 are needed, must give neither a map nor
    // a keyframe.
    auto sparse = frame_with_depths(ini.min_num_triangulated - 1);
    EXPECT_FALSE(ini.initialize(sparse));
    EXPECT_EQ(ini.get_state(), initializer_state::initializing);
    EXPECT_EQ(map_db_.get_num_keyframes(), 0u);

    // The frame needs more than 200 keypoints, because slot 200 is read at the end of the test as
    // the first one without a depth.
    auto dense = frame_with_depths(200);
    ASSERT_TRUE(ini.initialize(dense));
    EXPECT_EQ(ini.get_state(), initializer_state::succeeded);
    EXPECT_EQ(ini.get_initial_frame_id(), dense.id);
    ASSERT_EQ(map_db_.get_num_keyframes(), 1u);
    EXPECT_EQ(map_db_.origin_keyframe.load(), dense.ref_keyfrm);
    EXPECT_EQ(map_db_.get_num_landmarks(), 200u);
    EXPECT_TRUE(log.contains(fmt::format("new map created with 200 points: frame {}", dense.id)));
    // The frame is the world frame: each landmark lies at its keypoint's depth.
    for (unsigned int idx = 0; idx < 200; ++idx) {
        const auto* lm = dense.landmarks.at(idx);
        ASSERT_NE(lm, nullptr);
        // The depth is measured along z, not along the viewing ray, and must reach the landmark
        // unchanged: there is no rescaling to a median as in the monocular map.
        EXPECT_NEAR(lm->get_pos_in_world().z(), dense.depths.at(idx), 1e-5);
        EXPECT_EQ(dense.ref_keyfrm->get_landmark(idx), lm);
    }
    EXPECT_EQ(dense.landmarks.at(200), nullptr);
}

TEST_F(initializer_test, an_undefined_setup_throws) {
    const rendered_sequence seq(tools::path_kind::sideways, "");
    // The constructor stands outside the try block, so it has to accept the value; the exception
    // must come from initialize, where the setup is first acted on.
    initializer ini(static_cast<camera::setup_type>(7), &map_db_, nullptr, seq.cfg().yaml_node);
    auto frm = seq.frame(0);
    try {
        ini.initialize(frm);
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Undefined camera setup");
    }
}

}  // namespace
}  // namespace kestrel
