/*
 * Turns tracked frames into the first map, one call of initialize() per frame. A monocular setup
 * needs at least two calls: one stores a reference frame and builds the two-view solver, later
 * ones match against it until the solver accepts a motion. A stereo or RGBD setup can finish
 * within one call. The map builders report their outcome through state_, which initialize() reads
 * at its end to choose its return value. The solver pointer also steers control: it is released
 * when a monocular map is attempted, so a further call begins with a new reference frame.
 */
#include "kestrel/module/initializer.h"

#include <cmath>
#include <stdexcept>
#include <string>

#include <spdlog/spdlog.h>
#include <Eigen/Core>

#include "kestrel/data/bow_database.h"
#include "kestrel/data/keyframe.h"
#include "kestrel/data/landmark.h"
#include "kestrel/data/map_database.h"
#include "kestrel/initialize/base.h"
#include "kestrel/initialize/bearing_vector.h"
#include "kestrel/initialize/perspective.h"
#include "kestrel/match/area.h"
#include "kestrel/optimize/global_bundle_adjuster.h"

namespace kestrel {
namespace module {

// The settings are read and range-checked before the delegated constructor runs, so a refused
// value throws before any member is set.
initializer::initializer(const camera::setup_type setup_type, data::map_database* map_db,
                         data::bow_database* bow_db, const YAML::Node& yaml_node)
    : initializer(setup_type, map_db, bow_db, initializer_settings(yaml_node)) {}

initializer::initializer(const camera::setup_type setup_type, data::map_database* map_db,
                         data::bow_database* bow_db, const initializer_settings& settings)
    : setup_type(setup_type),
      num_ransac_iters(settings.num_ransac_iterations),
      min_num_triangulated(settings.num_min_triangulated_pts),
      parallax_deg_thr(settings.parallax_deg_threshold),
      reproj_err_thr(settings.reprojection_error_threshold),
      num_ba_iters(settings.num_ba_iterations),
      scaling_factor(settings.scaling_factor),
      map_db_(map_db),
      bow_db_(bow_db) {
    spdlog::debug("CONSTRUCT: module::initializer");
}

// Defined here because the header only forward declares initialize::base, and unique_ptr needs the
// complete type to delete it.
initializer::~initializer() {
    spdlog::debug("DESTRUCT: module::initializer");
    initializer_.reset();
}

// The stored reference frame and its matches are not cleared, so the drawing getters keep
// returning them until create_initializer() or the matcher overwrites them.
void initializer::reset() {
    initializer_.reset();
    state_ = initializer_state::not_ready;
    init_frm_id_ = 0;
}

bool initializer::initialize(data::frame& curr_frm) {
    switch (setup_type) {
        case camera::setup_type::Monocular: {
            // Without a two-view initialiser (after a map was built or refused) the frame also
            // starts over, instead of being matched against a reference frame no one holds.
            if (state_ == initializer_state::not_ready || !initializer_) {
                create_initializer(curr_frm);
                return false;
            }

            // The reference keypoints are looked for near where they were last seen.
            const match::area matcher(0.9f, true);
            // init_matches_ is indexed by reference keypoint and holds the index of the matched
            // keypoint in the current frame, or a negative value for no match.
            const unsigned int num_matches = matcher.match_in_window(
                init_frm_, curr_frm, prev_matched_coords_, init_matches_, 100);

            // With the default minimum of 50, 49 matches drop the reference frame and 50 go on to
            // the solver. A configured minimum of 0 never drops it here.
            if (num_matches < min_num_triangulated) {
                // Too few keypoints followed: the next frame becomes the reference frame.
                reset();
                return false;
            }

            if (!initializer_->initialize(curr_frm, init_matches_)) {
                // Not enough parallax or no unique motion yet: keep waiting on the same frame.
                return false;
            }

            // The returned flag is not needed: a refused map leaves state_ at wrong, and the check
            // after the switch then returns false.
            create_map_for_monocular(curr_frm);
            break;
        }
        case camera::setup_type::Stereo:
        case camera::setup_type::RGBD: {
            state_ = initializer_state::initializing;

            unsigned int num_valid_depths = 0;
            for (const float depth : curr_frm.depths) {
                if (0.0f < depth) {
                    ++num_valid_depths;
                }
            }
            // No reference frame is kept in these setups, so the next frame is judged on its own
            // depths alone.
            if (num_valid_depths < min_num_triangulated) {
                return false;
            }

            create_map_for_stereo(curr_frm);
            break;
        }
        default: {
            throw std::runtime_error("Undefined camera setup");
        }
    }

    if (state_ == initializer_state::succeeded) {
        // This is the id of the frame that completed the map, which in the monocular case is the
        // second frame and not the reference.
        init_frm_id_ = curr_frm.id;
        return true;
    }
    return false;
}

void initializer::create_initializer(const data::frame& curr_frm) {
    // A full copy, because the reference must outlive the caller's frame: it is matched over
    // several calls and later becomes a keyframe.
    init_frm_ = curr_frm;

    // The search starts at each keypoint's own undistorted position, as nothing has moved yet.
    // Entry i belongs to reference keypoint i.
    prev_matched_coords_.resize(init_frm_.undist_keypts.size());
    for (unsigned int i = 0; i < init_frm_.undist_keypts.size(); ++i) {
        prev_matched_coords_.at(i) = init_frm_.undist_keypts.at(i).pt;
    }

    std::fill(init_matches_.begin(), init_matches_.end(), -1);

    initializer_.reset();
    switch (init_frm_.camera->model_type) {
        case camera::model_type::Perspective:
        case camera::model_type::Fisheye: {
            initializer_ = std::make_unique<initialize::perspective>(
                init_frm_, num_ransac_iters, min_num_triangulated, parallax_deg_thr,
                reproj_err_thr);
            break;
        }
        case camera::model_type::Equirectangular: {
            initializer_ = std::make_unique<initialize::bearing_vector>(
                init_frm_, num_ransac_iters, min_num_triangulated, parallax_deg_thr,
                reproj_err_thr);
            break;
        }
    }

    state_ = initializer_state::initializing;
}

bool initializer::create_map_for_monocular(data::frame& curr_frm) {
    // Both results are copies and so outlive the solver, which is released below while the points
    // are still needed for the landmarks.
    const auto init_triangulated_pts = initializer_->get_triangulated_points();
    const auto is_triangulated = initializer_->get_triangulated_flags();

    // Matches whose point did not triangulate make no landmark.
    for (unsigned int i = 0; i < init_matches_.size(); ++i) {
        // The flags are indexed by reference keypoint, like the matches. Matches {7, -1, 3} with
        // flags {true, false, false} become {7, -1, -1}.
        if (0 <= init_matches_.at(i) && !is_triangulated.at(i)) {
            init_matches_.at(i) = -1;
        }
    }

    // The reference camera defines the world frame.
    init_frm_.set_cam_pose(Eigen::Matrix4d::Identity());
    // With the reference camera at the identity, the relative motion is directly the current
    // camera's world-to-camera pose. The length of its translation is arbitrary until scale_map()
    // runs.
    Eigen::Matrix4d cam_pose_cw = Eigen::Matrix4d::Identity();
    cam_pose_cw.block<3, 3>(0, 0) = initializer_->get_relative_rotation();
    cam_pose_cw.block<3, 1>(0, 3) = initializer_->get_relative_translation();
    curr_frm.set_cam_pose(cam_pose_cw);

    initializer_.reset();

    // The map database owns the keyframes once they are added.
    auto* init_keyfrm = new data::keyframe(init_frm_, map_db_, bow_db_);
    map_db_->add_keyframe(init_keyfrm);
    auto* curr_keyfrm = new data::keyframe(curr_frm, map_db_, bow_db_);
    map_db_->add_keyframe(curr_keyfrm);
    init_keyfrm->compute_bow();
    curr_keyfrm->compute_bow();

    init_frm_.ref_keyfrm = init_keyfrm;
    curr_frm.ref_keyfrm = curr_keyfrm;
    map_db_->update_frame_statistics(init_frm_, false);
    map_db_->update_frame_statistics(curr_frm, false);

    for (unsigned int init_idx = 0; init_idx < init_matches_.size(); ++init_idx) {
        const int curr_idx = init_matches_.at(init_idx);
        if (curr_idx < 0) {
            continue;
        }

        // For init_idx 5 matched to curr_idx 12, one landmark is tied to keypoint 5 of the
        // reference keyframe and keypoint 12 of the current one. The links are set in both
        // directions, and the descriptor, normal and depth range are computed only afterwards
        // because they derive from the observations.
        auto* lm = new data::landmark(init_triangulated_pts.at(init_idx), curr_keyfrm, map_db_);
        map_db_->add_landmark(lm);

        init_keyfrm->add_landmark(lm, init_idx);
        curr_keyfrm->add_landmark(lm, curr_idx);
        lm->add_observation(init_keyfrm, init_idx);
        lm->add_observation(curr_keyfrm, curr_idx);
        lm->compute_descriptor();
        lm->update_normal_and_depth();

        curr_frm.landmarks.at(curr_idx) = lm;
        curr_frm.outlier_flags.at(curr_idx) = false;
    }

    // The adjuster is given only the map database, so keyframes, landmarks and observations must
    // all be registered by now. Running it before the median is taken bases the scale on refined
    // positions.
    run_global_bundle_adjustment();

    // The map is scaled so that the reference keyframe's median landmark depth becomes the
    // scaling factor. Without a landmark, or with a median depth of zero, there is no scale to
    // take: the map is refused and the tracking module resets the system.
    const bool is_equirectangular =
        init_keyfrm->camera->model_type == camera::model_type::Equirectangular;
    const auto median_depth = init_keyfrm->compute_median_depth(is_equirectangular);
    const unsigned int num_tracked_lms = curr_keyfrm->get_num_tracked_landmarks(1);
    // The test for an absent median comes first, so the dereferences after it, here and in the
    // next condition, happen only when there is a value.
    const bool has_no_scale =
        !median_depth || *median_depth == 0.0f || !std::isfinite(*median_depth);
    if (has_no_scale || (num_tracked_lms < min_num_triangulated && *median_depth < 0.0f)) {
        spdlog::info("seems to be wrong initialization, resetting");
        state_ = initializer_state::wrong;
        return false;
    }

    // A negative scale mirrors the map through the origin: every projection stays, and
    // negative depths become positive.
    const double scale =
        (1.0 / static_cast<double>(*median_depth)) * static_cast<double>(scaling_factor);
    // A median depth of 4 with a scaling factor of 1 gives a scale of 0.25: a landmark at depth 8
    // moves to depth 2, and the distance between the cameras shrinks by the same ratio.
    scale_map(init_keyfrm, curr_keyfrm, scale);

    // The frame still has the solver's pose; the adjusted and scaled one exists only in the
    // keyframe.
    curr_frm.set_cam_pose(curr_keyfrm->get_cam_pose());

    map_db_->origin_keyframe = init_keyfrm;

    spdlog::info("new map created with {} points: frame {} - frame {}",
                 map_db_->get_num_landmarks(), init_frm_.id, curr_frm.id);
    state_ = initializer_state::succeeded;
    return true;
}

void initializer::scale_map(data::keyframe* init_keyfrm, data::keyframe* curr_keyfrm,
                            const double scale) {
    Eigen::Matrix4d cam_pose_cw = curr_keyfrm->get_cam_pose();
    // The camera centre is -R^T * t, so scaling t alone moves the centre in proportion and keeps
    // the rotation. The reference keyframe sits at the origin and needs no change.
    cam_pose_cw.block<3, 1>(0, 3) *= scale;
    curr_keyfrm->set_cam_pose(cam_pose_cw);

    // This list reaches every landmark of the new map, since each was added to both keyframes.
    // Keypoints without a landmark have null entries.
    const auto landmarks = init_keyfrm->get_landmarks();
    for (auto* lm : landmarks) {
        if (!lm) {
            continue;
        }
        lm->set_pos_in_world(lm->get_pos_in_world() * scale);
    }
    // Both camera centres have their final place now.
    for (auto* lm : landmarks) {
        if (!lm) {
            continue;
        }
        lm->update_normal_and_depth();
    }
}

void initializer::run_global_bundle_adjustment() const {
    // The results are written into the keyframes and landmarks at once (lead keyframe id 0).
    const optimize::global_bundle_adjuster global_bundle_adjuster(map_db_, num_ba_iters, true);
    global_bundle_adjuster.optimize(0, nullptr);
}

bool initializer::create_map_for_stereo(data::frame& curr_frm) {
    // The pose comes first because the keyframe is built from this frame and triangulate_stereo()
    // has to yield world positions. The camera becomes the world origin.
    curr_frm.set_cam_pose(Eigen::Matrix4d::Identity());

    auto* keyfrm = new data::keyframe(curr_frm, map_db_, bow_db_);
    map_db_->add_keyframe(keyfrm);
    keyfrm->compute_bow();
    curr_frm.ref_keyfrm = keyfrm;
    map_db_->update_frame_statistics(curr_frm, false);

    // Every keypoint with a positive depth gets a landmark, however far away it is. The measured
    // depths already fix the scale, so neither bundle adjustment nor scaling follows, and this
    // path has no refusal of its own.
    for (unsigned int idx = 0; idx < curr_frm.n_keypts; ++idx) {
        if (curr_frm.depths.at(idx) <= 0.0f) {
            continue;
        }
        auto* lm = new data::landmark(curr_frm.triangulate_stereo(idx), keyfrm, map_db_);
        map_db_->add_landmark(lm);

        lm->add_observation(keyfrm, idx);
        keyfrm->add_landmark(lm, idx);
        lm->compute_descriptor();
        lm->update_normal_and_depth();

        curr_frm.landmarks.at(idx) = lm;
        curr_frm.outlier_flags.at(idx) = false;
    }

    map_db_->origin_keyframe = keyfrm;

    spdlog::info("new map created with {} points: frame {}", map_db_->get_num_landmarks(),
                 curr_frm.id);
    state_ = initializer_state::succeeded;
    return true;
}

}  // namespace module
}  // namespace kestrel
