#include "kestrel/data/camera_database.h"

#include <stdexcept>

#include <spdlog/spdlog.h>
#include <nlohmann/json.hpp>

#include "kestrel/camera/base.h"
#include "kestrel/camera/equirectangular.h"
#include "kestrel/camera/fisheye.h"
#include "kestrel/camera/perspective.h"

namespace kestrel {
namespace data {

namespace {

// Builds the camera `name` from its stored object; the setup, model and colour names must be
// those of the name tables.
std::unique_ptr<camera::base> decode_camera(const std::string& name, const nlohmann::json& json) {
    const auto setup_type =
        camera::base::parse_setup_type(json.at("setup_type").get<std::string>());
    const auto model_type =
        camera::base::parse_model_type(json.at("model_type").get<std::string>());
    const auto color_order =
        camera::base::parse_color_order(json.at("color_order").get<std::string>());

    switch (model_type) {
        case camera::model_type::Perspective:
            return std::make_unique<camera::perspective>(
                name, setup_type, color_order, json.at("cols").get<unsigned int>(),
                json.at("rows").get<unsigned int>(), json.at("fps").get<double>(),
                json.at("fx").get<double>(), json.at("fy").get<double>(),
                json.at("cx").get<double>(), json.at("cy").get<double>(),
                json.at("k1").get<double>(), json.at("k2").get<double>(),
                json.at("p1").get<double>(), json.at("p2").get<double>(),
                json.at("k3").get<double>(), json.at("focal_x_baseline").get<double>());
        case camera::model_type::Fisheye:
            return std::make_unique<camera::fisheye>(
                name, setup_type, color_order, json.at("cols").get<unsigned int>(),
                json.at("rows").get<unsigned int>(), json.at("fps").get<double>(),
                json.at("fx").get<double>(), json.at("fy").get<double>(),
                json.at("cx").get<double>(), json.at("cy").get<double>(),
                json.at("k1").get<double>(), json.at("k2").get<double>(),
                json.at("k3").get<double>(), json.at("k4").get<double>(),
                json.at("focal_x_baseline").get<double>());
        case camera::model_type::Equirectangular:
            // Always monocular: the stored setup name is checked above but not used.
            return std::make_unique<camera::equirectangular>(
                name, color_order, json.at("cols").get<unsigned int>(),
                json.at("rows").get<unsigned int>(), json.at("fps").get<double>());
    }
    throw std::runtime_error("cannot load a camera of the model " +
                             camera::model_type_names.at(static_cast<std::size_t>(model_type)));
}

}  // namespace

camera_database::camera_database(camera::base* curr_camera) : curr_camera(curr_camera) {
    spdlog::debug("CONSTRUCT: data::camera_database");
}

camera_database::~camera_database() {
    // The table never holds the tracking camera (from_json skips its name), so everything in
    // it is ours to free.
    cameras.clear();
    spdlog::debug("DESTRUCT: data::camera_database");
}

camera::base* camera_database::get_camera(const std::string& camera_name) const {
    std::lock_guard<std::mutex> lock(mtx_database);
    if (camera_name == curr_camera->name) {
        return curr_camera;
    }
    return cameras.at(camera_name).get();
}

nlohmann::json camera_database::to_json() const {
    std::lock_guard<std::mutex> lock(mtx_database);
    spdlog::info("encoding {} camera(s) to store", cameras.size() + 1);
    nlohmann::json json_cameras = nlohmann::json::object();
    json_cameras[curr_camera->name] = curr_camera->to_json();
    for (const auto& name_camera : cameras) {
        json_cameras[name_camera.first] = name_camera.second->to_json();
    }
    return json_cameras;
}

void camera_database::from_json(const nlohmann::json& json_cameras) {
    std::lock_guard<std::mutex> lock(mtx_database);
    spdlog::info("decoding {} camera(s) to load", json_cameras.size());
    for (const auto& entry : json_cameras.items()) {
        const std::string& camera_name = entry.key();
        if (camera_name == curr_camera->name) {
            spdlog::info("load the tracking camera \"{}\" from JSON", camera_name);
            continue;
        }
        spdlog::info("load a camera \"{}\" from JSON", camera_name);
        // Built before the table is touched, so a failed decode leaves the earlier camera.
        cameras[camera_name] = decode_camera(camera_name, entry.value());
    }
}

}  // namespace data
}  // namespace kestrel
