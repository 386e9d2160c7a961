/*
 * Converts between trajectory text files and lists of timestamped camera-to-world matrices. Both
 * readers share one path: open the file, skip blank and comment lines, then demand an exact count
 * of numbers per line, so a damaged file raises an error naming the line instead of yielding
 * shifted values.
 */
#include "tools/evaluate_trajectory/trajectory_file.h"

#include <fstream>
#include <iomanip>
#include <sstream>
#include <stdexcept>

#include <Eigen/Geometry>

namespace kestrel {
namespace tools {

namespace {

std::ifstream open_for_reading(const std::string& path) {
    std::ifstream file(path);
    if (!file) {
        throw std::runtime_error("cannot open the trajectory file " + path);
    }
    return file;
}

// '\r' counts as blank, so an empty line with Windows line endings is skipped too. A '#' may
// follow leading blanks.
bool is_skipped(const std::string& line) {
    const auto first = line.find_first_not_of(" \t\r");
    return first == std::string::npos || line[first] == '#';
}

// Reads exactly `count` numbers from the line; anything else is a format error.
std::vector<double> parse_numbers(const std::string& line, std::size_t count,
                                  const std::string& path, std::size_t line_number) {
    std::istringstream stream(line);
    std::vector<double> values(count);
    for (auto& value : values) {
        if (!(stream >> value)) {
            throw std::runtime_error("malformed line " + std::to_string(line_number) + " in " +
                                     path);
        }
    }
    // Extraction skips white space, so trailing blanks or a '\r' pass, while a ninth value on a
    // TUM line is an error.
    std::string rest;
    if (stream >> rest) {
        throw std::runtime_error("malformed line " + std::to_string(line_number) + " in " + path);
    }
    return values;
}

}  // namespace

Eigen::Matrix4d pose_from_tum(const Eigen::Vector3d& translation, double qx, double qy, double qz,
                              double qw) {
    Eigen::Matrix4d pose = Eigen::Matrix4d::Identity();
    // Eigen's constructor takes w first, whereas the record has it last. Normalising removes the
    // rounding of the printed digits, which would otherwise leave a matrix that is not quite a
    // rotation.
    pose.block<3, 3>(0, 0) = Eigen::Quaterniond(qw, qx, qy, qz).normalized().toRotationMatrix();
    pose.block<3, 1>(0, 3) = translation;
    return pose;
}

pose_list read_tum_trajectory(const std::string& path) {
    auto file = open_for_reading(path);
    pose_list poses;
    std::string line;
    // Skipped lines are counted as well, so the number in an error message is the one an editor
    // shows.
    for (std::size_t line_number = 1; std::getline(file, line); ++line_number) {
        if (is_skipped(line)) {
            continue;
        }
        const auto v = parse_numbers(line, 8, path, line_number);
        poses.push_back({v[0], pose_from_tum({v[1], v[2], v[3]}, v[4], v[5], v[6], v[7])});
    }
    return poses;
}

pose_list read_kitti_trajectory(const std::string& path, double fps) {
    // Written as a negation so that NaN is refused along with zero and negative rates.
    if (!(fps > 0.0)) {
        throw std::runtime_error("a KITTI trajectory needs a positive frame rate");
    }
    auto file = open_for_reading(path);
    const double interval = 1.0 / fps;
    pose_list poses;
    std::string line;
    for (std::size_t line_number = 1; std::getline(file, line); ++line_number) {
        if (is_skipped(line)) {
            continue;
        }
        const auto v = parse_numbers(line, 12, path, line_number);
        stamped_pose pose;
        // Counts poses, not lines, so comments take up no frame time: at 30 fps the third pose
        // gets 2/30 s. Multiplying avoids the rounding that repeated addition would build up.
        pose.timestamp = interval * static_cast<double>(poses.size());
        for (int r = 0; r < 3; ++r) {
            for (int c = 0; c < 4; ++c) {
                // Row-major order: v[7] lands in row 1, column 3, the y translation. The bottom
                // row keeps 0 0 0 1 from the identity default.
                pose.cam_to_world(r, c) = v[4 * r + c];
            }
        }
        poses.push_back(pose);
    }
    return poses;
}

void write_tum_trajectory(const std::string& path, const pose_list& poses) {
    std::ofstream file(path);
    if (!file) {
        throw std::runtime_error("cannot create a file at " + path);
    }
    for (const auto& pose : poses) {
        const Eigen::Matrix3d rotation = pose.cam_to_world.block<3, 3>(0, 0);
        const Eigen::Quaterniond q(rotation);
        const Eigen::Vector3d t = pose.cam_to_world.block<3, 1>(0, 3);
        // The precision stays set on the stream, so it has to be switched twice for every pose.
        file << std::setprecision(15) << pose.timestamp << std::setprecision(9) << " " << t(0)
             << " " << t(1) << " " << t(2) << " " << q.x() << " " << q.y() << " " << q.z() << " "
             << q.w() << "\n";
    }
    if (!file) {
        throw std::runtime_error("cannot write the file at " + path);
    }
}

}  // namespace tools
}  // namespace kestrel
