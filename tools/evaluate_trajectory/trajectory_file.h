#ifndef KESTREL_TOOLS_TRAJECTORY_FILE_H
#define KESTREL_TOOLS_TRAJECTORY_FILE_H

#include <string>
#include <vector>

#include <Eigen/Core>

namespace kestrel {
namespace tools {

// One pose of a trajectory: the camera-to-world rigid transform at a time in seconds.
struct stamped_pose {
    double timestamp = 0.0;
    Eigen::Matrix4d cam_to_world = Eigen::Matrix4d::Identity();
};

using pose_list = std::vector<stamped_pose>;

// Reads a TUM trajectory: "timestamp tx ty tz qx qy qz qw" per line; blank lines and lines
// starting with '#' are skipped. Throws std::runtime_error for an unreadable file or a line
// that does not hold eight numbers (the message names the line).
pose_list read_tum_trajectory(const std::string& path);

// Reads a KITTI trajectory: the top three rows of the camera-to-world matrix per line. The
// format has no timestamps; line i (from 0) gets (1 / fps) * i, as the image-directory
// program stamps its frames.
pose_list read_kitti_trajectory(const std::string& path, double fps);

// Writes a TUM trajectory with the number formats of the programs' trajectory files: 15
// significant digits for the timestamp, 9 for the other values. Throws std::runtime_error when
// the file cannot be created.
void write_tum_trajectory(const std::string& path, const pose_list& poses);

// The rigid transform of a TUM record (translation and quaternion x, y, z, w).
Eigen::Matrix4d pose_from_tum(const Eigen::Vector3d& translation, double qx, double qy, double qz,
                              double qw);

}  // namespace tools
}  // namespace kestrel

#endif  // KESTREL_TOOLS_TRAJECTORY_FILE_H
