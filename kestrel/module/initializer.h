#ifndef KESTREL_MODULE_INITIALIZER_H
#define KESTREL_MODULE_INITIALIZER_H

#include <memory>
#include <vector>

#include <yaml-cpp/yaml.h>
#include <opencv2/core/types.hpp>

#include "kestrel/camera/base.h"
#include "kestrel/data/frame.h"
#include "kestrel/module/initializer_settings.h"
#include "kestrel/module/initializer_state.h"

namespace kestrel {

namespace data {
class keyframe;
class map_database;
class bow_database;
}  // namespace data

namespace initialize {
class base;
}  // namespace initialize

namespace module {

// Builds the first map. Monocular: a reference frame is held and each later frame is matched
// with it in windows that follow the image motion; once a two-view initialiser recovers the
// relative motion, the two frames become keyframes with the triangulated landmarks, a global
// bundle adjustment refines them and the map is scaled so that the reference keyframe's median
// landmark depth equals the configured scaling factor. Stereo and RGBD: one frame with enough
// measured depths makes the map.
class initializer {
public:
    // Reads the `Initializer.` keys of the configuration document (initializer_settings); a
    // missing key keeps its default, a value that cannot work is refused.
    initializer(camera::setup_type setup_type, data::map_database* map_db,
                data::bow_database* bow_db, const YAML::Node& yaml_node);

    ~initializer();

    initializer(const initializer&) = delete;
    initializer& operator=(const initializer&) = delete;

    // One step of the initialisation with the current frame; true when the map now exists. The
    // frame gets its pose, reference keyframe and landmarks when it does. Throws
    // std::runtime_error for an undefined setup.
    bool initialize(data::frame& curr_frm);

    initializer_state get_state() const { return state_; }
    // The id of the frame at which the map was created (0 before).
    unsigned int get_initial_frame_id() const { return init_frm_id_; }

    // The reference frame's (distorted) keypoints and their matches in the current frame, for
    // drawing.
    std::vector<cv::KeyPoint> get_initial_keypoints() const { return init_frm_.keypts; }
    std::vector<int> get_initial_matches() const { return init_matches_; }

    // Drops the two-view initialiser and starts over.
    void reset();

    const camera::setup_type setup_type;

    // The configuration, in the order it is read.
    const unsigned int num_ransac_iters;
    const unsigned int min_num_triangulated;
    const float parallax_deg_thr;
    const float reproj_err_thr;
    const unsigned int num_ba_iters;
    const float scaling_factor;

private:
    initializer(camera::setup_type setup_type, data::map_database* map_db,
                data::bow_database* bow_db, const initializer_settings& settings);

    // Holds the frame as the new reference frame and builds the two-view initialiser for its
    // camera model.
    void create_initializer(const data::frame& curr_frm);
    // Monocular map from the reference frame and the current frame; false when the map is
    // judged wrong.
    bool create_map_for_monocular(data::frame& curr_frm);
    // Stereo or RGBD map from the measured depths of one frame.
    bool create_map_for_stereo(data::frame& curr_frm);

    // Refines the poses and landmarks of the new map; the reference keyframe (id 0) stays fixed.
    void run_global_bundle_adjustment() const;
    // Scales the map by `scale` about the world origin: the current keyframe's translation and
    // every landmark of the reference keyframe; then their normals and distance ranges are
    // recomputed, since both depend on the camera-to-landmark distances.
    static void scale_map(data::keyframe* init_keyfrm, data::keyframe* curr_keyfrm, double scale);

    data::map_database* const map_db_;
    data::bow_database* const bow_db_;

    initializer_state state_ = initializer_state::not_ready;
    unsigned int init_frm_id_ = 0;

    std::unique_ptr<initialize::base> initializer_;

    data::frame init_frm_;
    std::vector<cv::Point2f> prev_matched_coords_;
    std::vector<int> init_matches_;
};

}  // namespace module
}  // namespace kestrel

#endif  // KESTREL_MODULE_INITIALIZER_H
