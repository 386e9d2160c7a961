#ifndef KESTREL_PANGOLIN_VIEWER_VIEW_CAMERA_H
#define KESTREL_PANGOLIN_VIEWER_VIEW_CAMERA_H

#include <Eigen/Core>

namespace pangolin_viewer {

// The virtual camera of the map window: an OpenGL projection made from pinhole intrinsics and a
// model-view matrix. While it follows a camera, the model-view is relative to that camera:
// view = model_view * T_cw, so the view moves with it. Mouse input moves the view by
// left-multiplying increments in view coordinates.
class view_camera {
public:
    EIGEN_MAKE_ALIGNED_OPERATOR_NEW

    // The projection of a width x height image with focal lengths fu, fv and principal point
    // (u0, v0); OpenGL clip space, looking down -z.
    static Eigen::Matrix4f projection(float width, float height, float fu, float fv, float u0,
                                      float v0, float z_near, float z_far);

    // The world-to-view matrix of an eye at `eye` looking at `target`, with `up` pointing up.
    static Eigen::Matrix4f look_at(const Eigen::Vector3f& eye, const Eigen::Vector3f& target,
                                   const Eigen::Vector3f& up);

    view_camera(const Eigen::Matrix4f& projection, const Eigen::Matrix4f& model_view);

    const Eigen::Matrix4f& get_projection() const { return projection_; }
    // The world-to-view matrix used for drawing.
    Eigen::Matrix4f get_model_view() const;

    void set_model_view(const Eigen::Matrix4f& model_view) { model_view_ = model_view; }

    // Follows the camera with pose `cam_pose_wc` (camera to world). The first call keeps the
    // current view in place; later calls move the view with the camera.
    void follow(const Eigen::Matrix4f& cam_pose_wc);

    // Mouse navigation: rotation about a pivot in front of the view (pixels dragged), panning
    // (pixels dragged) and zooming along the viewing direction (wheel steps).
    void rotate(float dx, float dy);
    void translate(float dx, float dy);
    void zoom(float steps);

private:
    Eigen::Matrix4f projection_;
    Eigen::Matrix4f model_view_;
    Eigen::Matrix4f followed_cw_ = Eigen::Matrix4f::Identity();
    bool following_ = false;
};

}  // namespace pangolin_viewer

#endif  // KESTREL_PANGOLIN_VIEWER_VIEW_CAMERA_H
