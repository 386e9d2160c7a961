#ifndef KESTREL_TOOLS_PINHOLE_CAMERA_H
#define KESTREL_TOOLS_PINHOLE_CAMERA_H

#include <string>

#include <Eigen/Core>

namespace kestrel {
namespace tools {

// The synthetic camera: a pinhole with OpenCV's radial-tangential distortion (k1, k2, p1, p2,
// k3), pixel centres at integer coordinates, axes x right, y down, z forward.
struct pinhole_camera {
    unsigned cols = 640;
    unsigned rows = 480;
    double fx = 500.0;
    double fy = 500.0;
    double cx = 319.5;
    double cy = 239.5;
    double k1 = 0.0;
    double k2 = 0.0;
    double p1 = 0.0;
    double p2 = 0.0;
    double k3 = 0.0;
    double fps = 30.0;

    bool has_distortion() const;
    // The distorted pixel of a point in camera coordinates (z > 0).
    Eigen::Vector2d project(const Eigen::Vector3d& point) const;
};

// The monocular configuration file of the programs for this camera, with ORB and
// initialiser settings suited to the synthetic sequences.
std::string camera_config_yaml(const pinhole_camera& camera, const std::string& name);

}  // namespace tools
}  // namespace kestrel

#endif  // KESTREL_TOOLS_PINHOLE_CAMERA_H
