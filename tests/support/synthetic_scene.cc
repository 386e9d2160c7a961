/*
 * Wraps a rendered room so that tests can ask for images and for the exact geometry behind them.
 * Images and ray casts go through one renderer, which holds both the room and the camera, so
 * pixels, depths and visibility agree. Callers pass camera-to-world poses; where points must be
 * brought into the camera, to_cam_pose inverts them. sample_points goes from pixels to surface
 * points, and observe goes the other way.
 */
#include "tests/support/synthetic_scene.h"

#include <cmath>
#include <random>

#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

namespace kestrel {
namespace testing {

// Inverts a rigid transform without a general matrix inverse: the rotation becomes its transpose
// and the translation -R^T t. This holds only if the upper-left block is a pure rotation, without
// scale.
Eigen::Matrix4d to_cam_pose(const Eigen::Matrix4d& cam_to_world) {
    Eigen::Matrix4d pose = Eigen::Matrix4d::Identity();
    pose.block<3, 3>(0, 0) = cam_to_world.block<3, 3>(0, 0).transpose();
    // Reads the rotation block written by the line above, so the two must stay in this order.
    pose.block<3, 1>(0, 3) = -pose.block<3, 3>(0, 0) * cam_to_world.block<3, 1>(0, 3);
    return pose;
}

synthetic_scene::synthetic_scene(const tools::room_options& room,
                                 const tools::pinhole_camera& camera)
    : room_(room),
      view_(std::make_unique<tools::renderer>(
          std::make_shared<const tools::scene>(tools::make_room_scene(room)), camera)) {}

const synthetic_scene& synthetic_scene::shared() {
    // Built on the first call and then shared by later callers, which is why it is handed out as
    // const.
    static const synthetic_scene instance;
    return instance;
}

std::vector<Eigen::Matrix4d> synthetic_scene::path(tools::path_kind kind,
                                                   unsigned num_frames) const {
    return tools::make_camera_path(
        kind, num_frames > 0 ? num_frames : tools::default_num_frames(kind), room_);
}

cv::Mat synthetic_scene::render(const Eigen::Matrix4d& cam_to_world, cv::Mat* depth) const {
    return view_->render(cam_to_world, depth);
}

cv::Mat synthetic_scene::render_gray(const Eigen::Matrix4d& cam_to_world, cv::Mat* depth) const {
    cv::Mat gray;
    cv::cvtColor(view_->render(cam_to_world, depth), gray, cv::COLOR_BGR2GRAY);
    return gray;
}

std::vector<Eigen::Vector3d> synthetic_scene::sample_points(const Eigen::Matrix4d& cam_to_world,
                                                            std::size_t count,
                                                            std::uint32_t seed) const {
    const auto& cam = camera();
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(0.0f, static_cast<float>(cam.cols - 1));
    std::uniform_real_distribution<float> v(0.0f, static_cast<float>(cam.rows - 1));
    std::vector<cv::Point2f> pixels(count);
    for (auto& p : pixels) {
        p = cv::Point2f(u(rng), v(rng));
    }
    std::vector<cv::Point2f> rays;
    const cv::Matx33d k(cam.fx, 0, cam.cx, 0, cam.fy, cam.cy, 0, 0, 1);
    // OpenCV expects the tangential terms between k2 and k3, so k3 comes last.
    const cv::Vec<double, 5> d(cam.k1, cam.k2, cam.p1, cam.p2, cam.k3);
    // With a count of zero the call is skipped, rays stays empty and the result is an empty list.
    if (!pixels.empty()) {
        // No new camera matrix is passed, so the output is in normalised coordinates (x/z, y/z)
        // and can serve directly as a ray with z = 1. Distortion has no closed inverse, hence the
        // iteration with a tight limit.
        cv::undistortPoints(
            pixels, rays, k, d, cv::noArray(), cv::noArray(),
            cv::TermCriteria(cv::TermCriteria::COUNT + cv::TermCriteria::EPS, 100, 1e-12));
    }

    const Eigen::Matrix3d rotation = cam_to_world.block<3, 3>(0, 0);
    const Eigen::Vector3d centre = cam_to_world.block<3, 1>(0, 3);
    std::vector<Eigen::Vector3d> points;
    for (const auto& ray : rays) {
        // The direction must have unit length for hit.distance to be a length in world units.
        const Eigen::Vector3d direction =
            (rotation * Eigen::Vector3d(ray.x, ray.y, 1.0)).normalized();
        tools::ray_hit hit;
        // A ray that hits nothing adds no point, so fewer than count points may come back.
        if (world().cast_ray(centre, direction, hit)) {
            points.push_back(centre + hit.distance * direction);
        }
    }
    return points;
}

std::vector<synthetic_observation> synthetic_scene::observe(
    const Eigen::Matrix4d& cam_to_world, const std::vector<Eigen::Vector3d>& points) const {
    const Eigen::Matrix4d cam_pose = to_cam_pose(cam_to_world);
    const Eigen::Vector3d centre = cam_to_world.block<3, 1>(0, 3);
    const auto& cam = camera();
    std::vector<synthetic_observation> observations;
    for (std::size_t i = 0; i < points.size(); ++i) {
        const Eigen::Vector3d p =
            cam_pose.block<3, 3>(0, 0) * points[i] + cam_pose.block<3, 1>(0, 3);
        // Dropped before projecting, because a point behind the camera or almost in its plane has
        // no usable image position.
        if (p.z() <= 1e-3) {
            continue;
        }
        const Eigen::Vector2d pixel = cam.project(p);
        if (pixel.x() < 0.0 || pixel.y() < 0.0 || pixel.x() > cam.cols - 1.0 ||
            pixel.y() > cam.rows - 1.0) {
            continue;
        }
        const Eigen::Vector3d towards = points[i] - centre;
        const double distance = towards.norm();
        tools::ray_hit hit;
        // A point counts as hidden if the ray stops clearly short of it. The slack absorbs
        // rounding when the ray hits the point's own surface: at distance 5 the limit is 4.999994,
        // so a hit at 4.999999 is kept and one at 3 is not. A ray with no hit also drops the
        // point.
        if (!world().cast_ray(centre, towards / distance, hit) ||
            hit.distance < distance * (1.0 - 1e-6) - 1e-6) {
            continue;
        }
        // Hidden or outside points leave gaps, so i is stored to lead back to the input point.
        observations.push_back({i, pixel, p.z()});
    }
    return observations;
}

std::string synthetic_scene::config_yaml() const {
    return tools::camera_config_yaml(camera(), "synthetic");
}

std::vector<cv::Mat> synthetic_scene::training_images(std::size_t count) const {
    const auto poses = path(tools::path_kind::loop, 900);
    std::vector<cv::Mat> images;
    for (std::size_t k = 0; k < count; ++k) {
        // Multiplying before dividing spreads the picks evenly: for 900 poses and a count of 6
        // they are 0, 150, 300, 450, 600 and 750.
        images.push_back(render_gray(poses[(k * poses.size()) / std::max<std::size_t>(count, 1)]));
    }
    return images;
}

}  // namespace testing
}  // namespace kestrel
