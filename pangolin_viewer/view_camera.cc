#include "pangolin_viewer/view_camera.h"

#include <cmath>

#include <Eigen/Geometry>
#include <Eigen/LU>

namespace pangolin_viewer {
namespace {

// Translation per dragged pixel, fraction of the distance zoomed per wheel step, and the
// distance of the rotation pivot in front of the view.
constexpr float translation_scale = 0.01f;
constexpr float zoom_fraction = 0.1f;
constexpr float rotation_per_pixel = 0.005f;
constexpr float pivot_distance = 5.0f;

// Left-multiplies `increment` (in view coordinates) onto the model-view.
void apply_view_increment(const Eigen::Matrix4f& increment, Eigen::Matrix4f& model_view) {
    model_view = increment * model_view;
}

}  // namespace

Eigen::Matrix4f view_camera::projection(const float width, const float height, const float fu,
                                        const float fv, const float u0, const float v0,
                                        const float z_near, const float z_far) {
    // Pixel (u, v) with v downwards maps to normalised device coordinates with y upwards.
    Eigen::Matrix4f p = Eigen::Matrix4f::Zero();
    p(0, 0) = 2.0f * fu / width;
    p(1, 1) = 2.0f * fv / height;
    p(0, 2) = 1.0f - 2.0f * u0 / width;
    p(1, 2) = 2.0f * v0 / height - 1.0f;
    p(2, 2) = -(z_far + z_near) / (z_far - z_near);
    p(2, 3) = -2.0f * z_far * z_near / (z_far - z_near);
    p(3, 2) = -1.0f;
    return p;
}

Eigen::Matrix4f view_camera::look_at(const Eigen::Vector3f& eye, const Eigen::Vector3f& target,
                                     const Eigen::Vector3f& up) {
    const Eigen::Vector3f forward = (target - eye).normalized();
    const Eigen::Vector3f side = forward.cross(up).normalized();
    const Eigen::Vector3f true_up = side.cross(forward);
    Eigen::Matrix4f m = Eigen::Matrix4f::Identity();
    m.block<1, 3>(0, 0) = side.transpose();
    m.block<1, 3>(1, 0) = true_up.transpose();
    m.block<1, 3>(2, 0) = -forward.transpose();
    m.block<3, 1>(0, 3) = -m.topLeftCorner<3, 3>() * eye;
    return m;
}

view_camera::view_camera(const Eigen::Matrix4f& projection, const Eigen::Matrix4f& model_view)
    : projection_(projection), model_view_(model_view) {}

Eigen::Matrix4f view_camera::get_model_view() const {
    return following_ ? Eigen::Matrix4f(model_view_ * followed_cw_) : model_view_;
}

void view_camera::follow(const Eigen::Matrix4f& cam_pose_wc) {
    if (!following_) {
        // Re-express the current view relative to the camera so that it does not jump.
        model_view_ = model_view_ * cam_pose_wc;
        following_ = true;
    }
    followed_cw_ = cam_pose_wc.inverse();
}

void view_camera::rotate(const float dx, const float dy) {
    const Eigen::Vector3f pivot(0.0f, 0.0f, -pivot_distance);
    const Eigen::Matrix3f rotation =
        (Eigen::AngleAxisf(dx * rotation_per_pixel, Eigen::Vector3f::UnitY()) *
         Eigen::AngleAxisf(dy * rotation_per_pixel, Eigen::Vector3f::UnitX()))
            .toRotationMatrix();
    Eigen::Matrix4f increment = Eigen::Matrix4f::Identity();
    increment.topLeftCorner<3, 3>() = rotation;
    increment.topRightCorner<3, 1>() = pivot - rotation * pivot;
    apply_view_increment(increment, model_view_);
}

void view_camera::translate(const float dx, const float dy) {
    Eigen::Matrix4f increment = Eigen::Matrix4f::Identity();
    increment(0, 3) = dx * translation_scale;
    increment(1, 3) = -dy * translation_scale;
    apply_view_increment(increment, model_view_);
}

void view_camera::zoom(const float steps) {
    // Move along the viewing direction by a fraction of the distance to the world origin.
    const Eigen::Matrix4f model_view = get_model_view();
    const float distance = std::max(model_view.topRightCorner<3, 1>().norm(), 1.0f);
    Eigen::Matrix4f increment = Eigen::Matrix4f::Identity();
    increment(2, 3) = steps * zoom_fraction * distance;
    apply_view_increment(increment, model_view_);
}

}  // namespace pangolin_viewer
