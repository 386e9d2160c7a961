/*
 * Sets up two views of the shared synthetic room for tracking tests and can turn a view into a
 * small map. make_tracking_scene renders and extracts both frames but creates no keyframes or
 * landmarks; a test calls map() on the view that needs them. The mapped_view owns its keyframe and
 * landmarks, while the frame's slots hold plain pointers to them.
 */
#include "tests/support/tracking_scene.h"

#include <limits>

#include "tests/support/tiny_vocabulary.h"
#include "tools/build_vocabulary/bow_vocabulary_builder.h"

namespace kestrel {
namespace testing {

void mapped_view::map() {
    keyframe = std::make_unique<data::keyframe>(view.frame, nullptr, nullptr);
    landmarks.clear();
    // Gives each keypoint an empty slot, so those without a known world point end up null.
    view.frame.landmarks.assign(view.frame.undist_keypts.size(), nullptr);
    for (unsigned int idx = 0; idx < view.has_point.size(); ++idx) {
        if (!view.has_point[idx]) {
            continue;
        }
        auto lm =
            std::make_unique<data::landmark>(view.keypoint_points[idx], keyframe.get(), nullptr);
        keyframe->add_landmark(lm.get(), idx);
        // The observation is registered before the descriptor, normal and depth range are
        // computed, because this keyframe is the landmark's only view.
        lm->add_observation(keyframe.get(), idx);
        lm->compute_descriptor();
        lm->update_normal_and_depth();
        view.frame.landmarks[idx] = lm.get();
        // Moving the unique_ptr leaves the landmark at the same address, so the plain pointers
        // handed out above remain valid.
        landmarks.push_back(std::move(lm));
    }
}

void mapped_view::clear_frame_links() {
    // Only the frame's links are reset; the landmarks stay alive in this view's own list.
    view.frame.landmarks.assign(view.frame.undist_keypts.size(), nullptr);
    view.frame.outlier_flags.assign(view.frame.undist_keypts.size(), false);
}

std::unique_ptr<tracking_scene> make_tracking_scene(const tools::path_kind kind,
                                                    const unsigned int ref_index,
                                                    const unsigned int cur_index,
                                                    const unsigned int max_num_keypoints,
                                                    data::bow_vocabulary* vocabulary) {
    const auto& scene = synthetic_scene::shared();
    auto result = std::make_unique<tracking_scene>();
    // The frames receive the address of this camera. It is the first member of tracking_scene and
    // so is destroyed after both views.
    result->camera = make_synthetic_camera(scene);
    feature::orb_params params;
    params.max_num_keypoints = max_num_keypoints;
    result->extractor = std::make_unique<feature::orb_extractor>(params);
    const auto poses = scene.path(kind);
    // at() throws if the index lies beyond the path's default number of frames.
    result->reference.view = make_synthetic_frame(scene, poses.at(ref_index), 0.0,
                                                  *result->extractor, *result->camera, vocabulary);
    result->current = mapped_view{};
    result->current.view = make_synthetic_frame(scene, poses.at(cur_index), 1.0, *result->extractor,
                                                *result->camera, vocabulary);
    if (vocabulary) {
        result->reference.view.frame.compute_bow();
        result->current.view.frame.compute_bow();
    }
    return result;
}

data::bow_vocabulary& scene_vocabulary() {
    static data::bow_vocabulary vocabulary = [] {
        // With 5 branches and 6 levels, the nodes 4 levels above the words are at level 2, where a
        // full tree has 5 * 5 = 25 of them.
        const tools::bow_vocabulary_builder builder(5, 6, 1, 4);
        return builder.build(
            extract_orb_descriptors(synthetic_scene::shared().training_images(6), 1500));
    }();
    return vocabulary;
}

double reprojection_offset(const camera::base& camera, const Eigen::Matrix4d& cam_pose_cw,
                           const Eigen::Vector3d& pos_w, const cv::KeyPoint& undist_keypt) {
    Eigen::Vector2d reproj;
    float x_right = 0.0f;
    if (!camera.reproject_to_image(cam_pose_cw.block<3, 3>(0, 0), cam_pose_cw.block<3, 1>(0, 3),
                                   pos_w, reproj, x_right)) {
        // An infinite offset fails any "closer than" test, so a point that cannot be projected
        // never passes as a good match.
        return std::numeric_limits<double>::infinity();
    }
    return (reproj - Eigen::Vector2d(undist_keypt.pt.x, undist_keypt.pt.y)).norm();
}

}  // namespace testing
}  // namespace kestrel
