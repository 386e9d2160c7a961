#include "kestrel/camera/perspective.h"

#include <cmath>
#include <iostream>
#include <sstream>
#include <stdexcept>

#include <spdlog/spdlog.h>
#include <opencv2/calib3d.hpp>

namespace kestrel {
namespace camera {
namespace {

std::string describe(const double value) {
    std::ostringstream stream;
    stream << value;
    return stream.str();
}

// Values that make every later projection NaN or infinite are refused here, with the key.
void validate_intrinsics(const unsigned int cols, const unsigned int rows, const double fx,
                         const double fy, const double cx, const double cy,
                         const Eigen::Matrix<double, 5, 1>& distortion) {
    if (cols == 0 || rows == 0) {
        throw std::runtime_error("invalid camera parameter: the image size must not be zero, got " +
                                 std::to_string(cols) + " x " + std::to_string(rows));
    }
    const std::pair<const char*, double> focal_lengths[] = {{"Camera.fx", fx}, {"Camera.fy", fy}};
    for (const auto& [key, value] : focal_lengths) {
        if (!std::isfinite(value) || value == 0.0) {
            throw std::runtime_error(std::string("invalid camera parameter: ") + key +
                                     " must be finite and non-zero, got " + describe(value));
        }
    }
    const std::pair<const char*, double> finite_values[] = {{"Camera.cx", cx},
                                                            {"Camera.cy", cy},
                                                            {"Camera.k1", distortion(0)},
                                                            {"Camera.k2", distortion(1)},
                                                            {"Camera.p1", distortion(2)},
                                                            {"Camera.p2", distortion(3)},
                                                            {"Camera.k3", distortion(4)}};
    for (const auto& [key, value] : finite_values) {
        if (!std::isfinite(value)) {
            throw std::runtime_error(std::string("invalid camera parameter: ") + key +
                                     " must be finite, got " + describe(value));
        }
    }
}

double read_optional_double(const YAML::Node& yaml_node, const std::string& key) {
    const YAML::Node node = yaml_node[key];
    if (!node.IsDefined()) {
        return 0.0;
    }
    try {
        return node.as<double>();
    } catch (const YAML::Exception&) {
        return 0.0;
    }
}

}  // namespace

// The YAML values in the order in which they are read, so that the first missing key is the
// one reported.
struct perspective::yaml_values {
    explicit yaml_values(const YAML::Node& yaml_node)
        : color_order(base::read_color_order(yaml_node)),
          setup_type(base::read_setup_type(yaml_node)),
          name(yaml_node["Camera.name"].as<std::string>()),
          focal_x_baseline(read_optional_double(yaml_node, "Camera.focal_x_baseline")),
          k3(yaml_node["Camera.k3"].as<double>()),
          p2(yaml_node["Camera.p2"].as<double>()),
          p1(yaml_node["Camera.p1"].as<double>()),
          k2(yaml_node["Camera.k2"].as<double>()),
          k1(yaml_node["Camera.k1"].as<double>()),
          cy(yaml_node["Camera.cy"].as<double>()),
          cx(yaml_node["Camera.cx"].as<double>()),
          fy(yaml_node["Camera.fy"].as<double>()),
          fx(yaml_node["Camera.fx"].as<double>()),
          fps(yaml_node["Camera.fps"].as<double>()),
          rows(yaml_node["Camera.rows"].as<unsigned int>()),
          cols(yaml_node["Camera.cols"].as<unsigned int>()) {}

    camera::color_order color_order;
    camera::setup_type setup_type;
    std::string name;
    double focal_x_baseline;
    double k3, p2, p1, k2, k1, cy, cx, fy, fx, fps;
    unsigned int rows, cols;
};

perspective::perspective(const std::string& name, const camera::setup_type setup_type,
                         const camera::color_order color_order, const unsigned int cols,
                         const unsigned int rows, const double fps, const double fx,
                         const double fy, const double cx, const double cy, const double k1,
                         const double k2, const double p1, const double p2, const double k3,
                         const double focal_x_baseline)
    : base(name, setup_type, camera::model_type::Perspective, color_order, cols, rows, fps,
           focal_x_baseline, focal_x_baseline / fx, 64, 48),
      fx(fx),
      fy(fy),
      cx(cx),
      cy(cy),
      fx_inv(1.0 / fx),
      fy_inv(1.0 / fy),
      k1(k1),
      k2(k2),
      p1(p1),
      p2(p2),
      k3(k3) {
    spdlog::debug("CONSTRUCT: camera::perspective");

    camera_matrix_cv = (cv::Mat_<float>(3, 3) << fx, 0, cx, 0, fy, cy, 0, 0, 1);
    distortion_cv = (cv::Mat_<float>(5, 1) << k1, k2, p1, p2, k3);
    camera_matrix << fx, 0, cx, 0, fy, cy, 0, 0, 1;
    distortion << k1, k2, p1, p2, k3;
    validate_intrinsics(cols, rows, fx, fy, cx, cy, distortion);

    set_image_bounds(compute_image_bounds());
}

perspective::perspective(const yaml_values& values)
    : perspective(values.name, values.setup_type, values.color_order, values.cols, values.rows,
                  values.fps, values.fx, values.fy, values.cx, values.cy, values.k1, values.k2,
                  values.p1, values.p2, values.k3, values.focal_x_baseline) {}

perspective::perspective(const YAML::Node& yaml_node) : perspective(yaml_values(yaml_node)) {}

perspective::~perspective() { spdlog::debug("DESTRUCT: camera::perspective"); }

void perspective::print_parameters() const {
    print_common_parameters();
    std::cout << "  - fx: " << fx << std::endl;
    std::cout << "  - fy: " << fy << std::endl;
    std::cout << "  - cx: " << cx << std::endl;
    std::cout << "  - cy: " << cy << std::endl;
    std::cout << "  - k1: " << k1 << std::endl;
    std::cout << "  - k2: " << k2 << std::endl;
    std::cout << "  - p1: " << p1 << std::endl;
    std::cout << "  - p2: " << p2 << std::endl;
    std::cout << "  - k3: " << k3 << std::endl;
    std::cout << "  - min x: " << image_bounds.min_x << std::endl;
    std::cout << "  - max x: " << image_bounds.max_x << std::endl;
    std::cout << "  - min y: " << image_bounds.min_y << std::endl;
    std::cout << "  - max y: " << image_bounds.max_y << std::endl;
}

camera::image_bounds perspective::compute_image_bounds() const {
    spdlog::debug("compute image bounds");

    if (k1 == 0 && k2 == 0 && p1 == 0 && p2 == 0 && k3 == 0) {
        return camera::image_bounds(0.0f, cols, 0.0f, rows);
    }

    // The undistorted corners: top-left, top-right, bottom-left, bottom-right.
    const std::vector<cv::KeyPoint> corners = {
        cv::KeyPoint(0.0f, 0.0f, 1.0f), cv::KeyPoint(cols, 0.0f, 1.0f),
        cv::KeyPoint(0.0f, rows, 1.0f), cv::KeyPoint(cols, rows, 1.0f)};
    std::vector<cv::KeyPoint> undist_corners;
    undistort_keypoints(corners, undist_corners);

    return camera::image_bounds(std::min(undist_corners.at(0).pt.x, undist_corners.at(2).pt.x),
                                std::max(undist_corners.at(1).pt.x, undist_corners.at(3).pt.x),
                                std::min(undist_corners.at(0).pt.y, undist_corners.at(1).pt.y),
                                std::max(undist_corners.at(2).pt.y, undist_corners.at(3).pt.y));
}

cv::KeyPoint perspective::undistort_keypoint(const cv::KeyPoint& dist_keypt) const {
    std::vector<cv::KeyPoint> undist_keypts;
    undistort_keypoints({dist_keypt}, undist_keypts);
    return undist_keypts.at(0);
}

void perspective::undistort_keypoints(const std::vector<cv::KeyPoint>& dist_keypts,
                                      std::vector<cv::KeyPoint>& undist_keypts) const {
    undist_keypts.clear();
    if (dist_keypts.empty()) {
        return;
    }

    cv::Mat points(static_cast<int>(dist_keypts.size()), 2, CV_32F);
    for (std::size_t i = 0; i < dist_keypts.size(); ++i) {
        points.at<float>(static_cast<int>(i), 0) = dist_keypts[i].pt.x;
        points.at<float>(static_cast<int>(i), 1) = dist_keypts[i].pt.y;
    }
    cv::Mat undist_points;
    cv::undistortPoints(
        points.reshape(2), undist_points, camera_matrix_cv, distortion_cv, cv::Mat(),
        camera_matrix_cv,
        cv::TermCriteria(cv::TermCriteria::COUNT | cv::TermCriteria::EPS, 20, 1e-6));
    undist_points = undist_points.reshape(1);

    undist_keypts.resize(dist_keypts.size());
    for (std::size_t i = 0; i < dist_keypts.size(); ++i) {
        cv::KeyPoint& undist = undist_keypts[i];
        undist.pt.x = undist_points.at<float>(static_cast<int>(i), 0);
        undist.pt.y = undist_points.at<float>(static_cast<int>(i), 1);
        undist.size = dist_keypts[i].size;
        undist.angle = dist_keypts[i].angle;
        undist.octave = dist_keypts[i].octave;
    }
}

Eigen::Vector3d perspective::convert_keypoint_to_bearing(const cv::KeyPoint& undist_keypt) const {
    const double x = (undist_keypt.pt.x - cx) / fx;
    const double y = (undist_keypt.pt.y - cy) / fy;
    const double l = std::sqrt(x * x + y * y + 1.0);
    return Eigen::Vector3d(x / l, y / l, 1.0 / l);
}

void perspective::convert_keypoints_to_bearings(const std::vector<cv::KeyPoint>& undist_keypts,
                                                eigen_alloc_vector_3d& bearings) const {
    bearings.resize(undist_keypts.size());
    for (std::size_t i = 0; i < undist_keypts.size(); ++i) {
        bearings[i] = convert_keypoint_to_bearing(undist_keypts[i]);
    }
}

cv::KeyPoint perspective::convert_bearing_to_keypoint(const Eigen::Vector3d& bearing) const {
    const double u = bearing(0) / bearing(2) * fx + cx;
    const double v = bearing(1) / bearing(2) * fy + cy;
    return cv::KeyPoint(static_cast<float>(u), static_cast<float>(v), 0.0f);
}

void perspective::convert_bearings_to_keypoints(const eigen_alloc_vector_3d& bearings,
                                                std::vector<cv::KeyPoint>& undist_keypts) const {
    undist_keypts.resize(bearings.size(), cv::KeyPoint(0.0f, 0.0f, 0.0f));
    for (std::size_t i = 0; i < bearings.size(); ++i) {
        undist_keypts[i].pt = convert_bearing_to_keypoint(bearings[i]).pt;
    }
}

bool perspective::is_inside_bounds(const double u, const double v) const {
    return image_bounds.min_x < u && u < image_bounds.max_x && image_bounds.min_y < v &&
           v < image_bounds.max_y;
}

bool perspective::reproject_to_image(const Eigen::Matrix3d& rot_cw, const Eigen::Vector3d& trans_cw,
                                     const Eigen::Vector3d& pos_w, Eigen::Vector2d& reproj,
                                     float& x_right) const {
    const Eigen::Vector3d pos_c = rot_cw * pos_w + trans_cw;
    if (!(pos_c(2) > 0.0)) {
        return false;
    }
    const double z_inv = 1.0 / pos_c(2);
    reproj(0) = fx * pos_c(0) * z_inv + cx;
    reproj(1) = fy * pos_c(1) * z_inv + cy;
    x_right = static_cast<float>(reproj(0) - focal_x_baseline * z_inv);
    return is_inside_bounds(reproj(0), reproj(1));
}

bool perspective::reproject_to_bearing(const Eigen::Matrix3d& rot_cw,
                                       const Eigen::Vector3d& trans_cw,
                                       const Eigen::Vector3d& pos_w,
                                       Eigen::Vector3d& reproj) const {
    reproj = rot_cw * pos_w + trans_cw;
    if (!(reproj(2) > 0.0)) {
        return false;
    }
    const double z_inv = 1.0 / reproj(2);
    const double u = fx * reproj(0) * z_inv + cx;
    const double v = fy * reproj(1) * z_inv + cy;
    reproj.normalize();
    return is_inside_bounds(u, v);
}

nlohmann::json perspective::to_json() const {
    return {{"model_type", model_type_names.at(static_cast<std::size_t>(model_type))},
            {"setup_type", setup_type_names.at(static_cast<std::size_t>(setup_type))},
            {"color_order", color_order_names.at(static_cast<std::size_t>(color_order))},
            {"cols", cols},
            {"rows", rows},
            {"fps", fps},
            {"focal_x_baseline", focal_x_baseline},
            {"num_grid_cols", num_grid_cols},
            {"num_grid_rows", num_grid_rows},
            {"fx", fx},
            {"fy", fy},
            {"cx", cx},
            {"cy", cy},
            {"k1", k1},
            {"k2", k2},
            {"p1", p1},
            {"p2", p2},
            {"k3", k3}};
}

}  // namespace camera
}  // namespace kestrel
