/*
 * Generates or reads matched points in two camera frames, projects them to keypoints and hands
 * both to build(), which makes the keyframes and their landmarks. Index i means the same match in
 * the points, keypoints, landmarks and outlier flags, so each loop appends to all the lists
 * together. The keyframes and landmarks refer to each other by raw pointers, while the struct owns
 * them all.
 */
#include "tests/support/similar_keyframe_pair.h"

#include <random>
#include <sstream>
#include <stdexcept>

#include <opencv2/core.hpp>

#include "tests/support/fixture_file.h"
#include "tests/support/map_objects.h"

namespace kestrel {
namespace testing {

namespace {

std::unique_ptr<data::keyframe> make_pair_keyframe(const unsigned int id, camera::base* camera,
                                                   const util::se3quat& cam_pose_cw,
                                                   const std::vector<cv::KeyPoint>& keypts) {
    const unsigned int num = keypts.size();
    camera::eigen_alloc_vector_3d bearings;
    camera->convert_keypoints_to_bearings(keypts, bearings);
    // The filler lists and the matrix have one entry or row per keypoint. All matrix rows are
    // zero, so they cannot tell one keypoint from another.
    const std::vector<float> no_values(num, -1.0f);
    return std::make_unique<data::keyframe>(id, id, 0.1 * id, cam_pose_cw.to_homogeneous_matrix(),
                                            camera, 40.0f, num, keypts, keypts, bearings, no_values,
                                            no_values, cv::Mat::zeros(num, 32, CV_8U), 8, 1.2f,
                                            nullptr, nullptr, nullptr);
}

// The angle of -1 is OpenCV's value for a keypoint without orientation.
cv::KeyPoint make_keypoint(const Eigen::Vector2d& pt, const int octave) {
    return cv::KeyPoint(static_cast<float>(pt(0)), static_cast<float>(pt(1)), 31.0f, -1.0f, 0.0f,
                        octave);
}

}  // namespace

similar_keyframe_pair::similar_keyframe_pair(const options& options_in)
    : opts(options_in), camera(make_map_camera()) {
    std::mt19937 engine(opts.seed);
    std::uniform_real_distribution<double> lateral(-0.6, 0.6);
    std::uniform_real_distribution<double> depth(opts.min_depth, opts.max_depth);
    std::normal_distribution<double> noise(0.0, opts.pixel_noise);
    std::uniform_real_distribution<double> pixel_x(40.0, 600.0);
    std::uniform_real_distribution<double> pixel_y(40.0, 440.0);

    // A plain pinhole projection without distortion terms; the depth must not be zero.
    const auto project = [this](const Eigen::Vector3d& pos_c) {
        return Eigen::Vector2d(camera->fx * pos_c(0) / pos_c(2) + camera->cx,
                               camera->fy * pos_c(1) / pos_c(2) + camera->cy);
    };
    // Without pixel noise the generator is not advanced and the projection stays exact.
    const auto noisy = [&](const Eigen::Vector2d& pt) {
        return opts.pixel_noise > 0.0
                   ? Eigen::Vector2d(pt(0) + noise(engine), pt(1) + noise(engine))
                   : pt;
    };

    // Camera-frame points of both keyframes, and their keypoints.
    point_list pts_1;
    std::vector<cv::KeyPoint> keypts_1;
    std::vector<cv::KeyPoint> keypts_2;
    for (unsigned int i = 0; i < opts.num_matches; ++i) {
        const double z = depth(engine);
        // Scaling by the depth bounds the ray instead of the position: x/z stays within 0.6 and
        // y/z within 0.45. At z = 4 that allows x up to 2.4 and y up to 1.8 either way.
        const Eigen::Vector3d pos_c2(lateral(engine) * z, 0.75 * lateral(engine) * z, z);
        Eigen::Vector3d pos_c1 = opts.sim3_12.map(pos_c2);
        // The outliers are the first num_outliers matches, not a random selection.
        const bool outlier = i < opts.num_outliers;
        // Where keyframe 1's keypoint sees its point.
        Eigen::Vector3d keypt_c1 = pos_c1;
        if (outlier && opts.outlier_depth_factor > 0.0) {
            // The right keypoint, with a landmark at the wrong depth along its ray.
            pos_c1 *= opts.outlier_depth_factor;
        } else if (outlier) {
            // Another point of keyframe 1 at a random pixel.
            const double z_1 = pos_c1(2);
            // Inverts the projection at the unchanged depth: a pixel fx / 2 to the right of cx
            // gives x = 0.5 * z_1.
            pos_c1 = Eigen::Vector3d((pixel_x(engine) - camera->cx) / camera->fx * z_1,
                                     (pixel_y(engine) - camera->cy) / camera->fy * z_1, z_1);
            // The keypoint moves along with the point, so keyframe 1 stays consistent in itself
            // and only the match to keyframe 2 is wrong.
            keypt_c1 = pos_c1;
        }
        pts_2.push_back(pos_c2);
        pts_1.push_back(pos_c1);
        is_outlier.push_back(outlier);
        keypts_1.push_back(make_keypoint(noisy(project(keypt_c1)), opts.octave_1));
        keypts_2.push_back(make_keypoint(noisy(project(pos_c2)), opts.octave_2));
    }
    build(pts_1, keypts_1, keypts_2);
}

similar_keyframe_pair::similar_keyframe_pair(const options& options_in,
                                             const std::vector<correspondence>& recorded)
    : opts(options_in), camera(make_map_camera()) {
    // build() loops up to opts.num_matches, so the count must be that of the recording, whatever
    // the caller set. The pixel noise and octave options are not applied here, as each
    // correspondence brings its own levels.
    opts.num_matches = static_cast<unsigned int>(recorded.size());
    opts.num_outliers = 0;
    const auto project = [this](const Eigen::Vector3d& pos_c) {
        return Eigen::Vector2d(camera->fx * pos_c(0) / pos_c(2) + camera->cx,
                               camera->fy * pos_c(1) / pos_c(2) + camera->cy);
    };
    point_list pts_1;
    std::vector<cv::KeyPoint> keypts_1;
    std::vector<cv::KeyPoint> keypts_2;
    for (const correspondence& c : recorded) {
        pts_1.push_back(c.pos_c1);
        pts_2.push_back(c.pos_c2);
        is_outlier.push_back(false);
        keypts_1.push_back(make_keypoint(project(c.pos_c1), c.octave_1));
        keypts_2.push_back(make_keypoint(project(c.pos_c2), c.octave_2));
    }
    build(pts_1, keypts_1, keypts_2);
}

std::vector<similar_keyframe_pair::correspondence> similar_keyframe_pair::read_recorded(
    const std::string& fixture_name) {
    std::istringstream file(read_fixture(fixture_name));
    std::vector<correspondence> recorded;
    for (std::string line; std::getline(file, line);) {
        // A comment needs its '#' in the first column.
        if (line.empty() || line[0] == '#') {
            continue;
        }
        std::istringstream fields(line);
        double x_1, y_1, x_2, y_2;
        correspondence c;
        // The pixel coordinates are read only to get past them. One missing or malformed field
        // among the twelve leaves the stream failed, which the check below catches; text after the
        // twelfth is ignored.
        fields >> x_1 >> y_1 >> c.octave_1 >> c.pos_c1.x() >> c.pos_c1.y() >> c.pos_c1.z() >> x_2 >>
            y_2 >> c.octave_2 >> c.pos_c2.x() >> c.pos_c2.y() >> c.pos_c2.z();
        if (!fields) {
            throw std::runtime_error("unreadable correspondence in " + fixture_name + ": " + line);
        }
        recorded.push_back(c);
    }
    return recorded;
}

void similar_keyframe_pair::build(const point_list& pts_1,
                                  const std::vector<cv::KeyPoint>& keypts_1,
                                  const std::vector<cv::KeyPoint>& keypts_2) {
    // The keyframes must exist first, since each landmark is constructed with a pointer to its
    // own.
    keyfrm_1 = make_pair_keyframe(1, camera.get(), opts.cam_pose_1w, keypts_1);
    keyfrm_2 = make_pair_keyframe(2, camera.get(), opts.cam_pose_2w, keypts_2);

    // The points are given in camera frames but landmarks are stored in world coordinates, so each
    // set goes through the inverse pose of its own keyframe.
    const util::se3quat cam_pose_w1 = opts.cam_pose_1w.inverse();
    const util::se3quat cam_pose_w2 = opts.cam_pose_2w.inverse();
    for (unsigned int i = 0; i < opts.num_matches; ++i) {
        // Even ids go to keyframe 1 and odd ones to keyframe 2, so none repeats: match 3 gets 6
        // and 7.
        auto lm_1 = std::make_unique<data::landmark>(2 * i, 1, cam_pose_w1.map(pts_1[i]),
                                                     keyfrm_1.get(), 1, 1, nullptr);
        lm_1->add_observation(keyfrm_1.get(), i);
        keyfrm_1->add_landmark(lm_1.get(), i);
        auto lm_2 = std::make_unique<data::landmark>(2 * i + 1, 2, cam_pose_w2.map(pts_2[i]),
                                                     keyfrm_2.get(), 1, 1, nullptr);
        lm_2->add_observation(keyfrm_2.get(), i);
        keyfrm_2->add_landmark(lm_2.get(), i);
        // Moving the unique_ptr leaves the landmark at its address, so the pointer given to the
        // keyframe above stays valid.
        lms_1.push_back(std::move(lm_1));
        lms_2.push_back(std::move(lm_2));
    }
}

// The returned pointers do not own the landmarks and must not outlive this object. Outlier matches
// are included.
std::vector<data::landmark*> similar_keyframe_pair::matches() const {
    std::vector<data::landmark*> matched;
    for (const auto& lm : lms_2) {
        matched.push_back(lm.get());
    }
    return matched;
}

std::unique_ptr<data::landmark> similar_keyframe_pair::make_unobserved_landmark_2(
    const Eigen::Vector3d& pos_c2) {
    // The id lies above all those given by build() for up to 500,000 matches. No link is added to
    // keyframe 2, and the caller owns the result.
    return std::make_unique<data::landmark>(1000000, 2, opts.cam_pose_2w.inverse().map(pos_c2),
                                            keyfrm_2.get(), 1, 1, nullptr);
}

}  // namespace testing
}  // namespace kestrel
