/*
 * Keeps the named cameras of a map and converts them to and from JSON. Loading passes each stored
 * entry to decode_camera, which picks the concrete class from the stored model name, and files the
 * result in a table under the camera's name. The tracking camera stays outside that table: it is
 * matched by name first, written out on saving and skipped on loading. Lookup, saving and loading
 * each hold the same mutex throughout.
 */
#include "kestrel/data/camera_database.h"

#include <stdexcept>

#include <spdlog/spdlog.h>
#include <nlohmann/json.hpp>

#include "kestrel/camera/base.h"
#include "kestrel/camera/equirectangular.h"
#include "kestrel/camera/fisheye.h"
#include "kestrel/camera/perspective.h"
#include "kestrel/data/json_field.h"

namespace kestrel {
namespace data {

namespace {

// Builds the camera `name` from its stored object; the setup, model and colour names must be
// those of the name tables.
std::unique_ptr<camera::base> decode_camera(const std::string& name, const nlohmann::json& json) {
    const auto setup_type =
        camera::base::parse_setup_type(read_field<std::string>(json, "setup_type"));
    const auto model_type =
        camera::base::parse_model_type(read_field<std::string>(json, "model_type"));
    const auto color_order =
        camera::base::parse_color_order(read_field<std::string>(json, "color_order"));

    // Each case reads only the fields its model uses: a fisheye entry must carry k4 but no p1 or
    // p2, and an equirectangular one needs no focal lengths.
    switch (model_type) {
        case camera::model_type::Perspective:
            return std::make_unique<camera::perspective>(
                name, setup_type, color_order, read_field<unsigned int>(json, "cols"),
                read_field<unsigned int>(json, "rows"), read_field<double>(json, "fps"),
                read_field<double>(json, "fx"), read_field<double>(json, "fy"),
                read_field<double>(json, "cx"), read_field<double>(json, "cy"),
                read_field<double>(json, "k1"), read_field<double>(json, "k2"),
                read_field<double>(json, "p1"), read_field<double>(json, "p2"),
                read_field<double>(json, "k3"), read_field<double>(json, "focal_x_baseline"));
        case camera::model_type::Fisheye:
            return std::make_unique<camera::fisheye>(
                name, setup_type, color_order, read_field<unsigned int>(json, "cols"),
                read_field<unsigned int>(json, "rows"), read_field<double>(json, "fps"),
                read_field<double>(json, "fx"), read_field<double>(json, "fy"),
                read_field<double>(json, "cx"), read_field<double>(json, "cy"),
                read_field<double>(json, "k1"), read_field<double>(json, "k2"),
                read_field<double>(json, "k3"), read_field<double>(json, "k4"),
                read_field<double>(json, "focal_x_baseline"));
        case camera::model_type::Equirectangular:
            // Always monocular: the stored setup name is checked above but not used.
            return std::make_unique<camera::equirectangular>(
                name, color_order, read_field<unsigned int>(json, "cols"),
                read_field<unsigned int>(json, "rows"), read_field<double>(json, "fps"));
    }
    throw std::runtime_error("cannot load a camera of the model " +
                             camera::model_type_names.at(static_cast<std::size_t>(model_type)));
}

}  // namespace

// The caller keeps ownership, and the camera must outlive this object because lookup, saving and
// loading all read its name.
camera_database::camera_database(camera::base* curr_camera) : curr_camera(curr_camera) {
    spdlog::debug("CONSTRUCT: data::camera_database");
}

camera_database::~camera_database() {
    // The table never holds the tracking camera (from_json skips its name), so everything in
    // it is ours to free.
    cameras.clear();
    spdlog::debug("DESTRUCT: data::camera_database");
}

// The lock covers the lookup only, not the use of the result. A decoded camera's pointer holds
// good until from_json replaces that name or the database is destroyed.
camera::base* camera_database::get_camera(const std::string& camera_name) const {
    std::lock_guard<std::mutex> lock(mtx_database);
    if (camera_name == curr_camera->name) {
        return curr_camera;
    }
    return cameras.at(camera_name).get();
}

nlohmann::json camera_database::to_json() const {
    std::lock_guard<std::mutex> lock(mtx_database);
    // The extra one is the tracking camera, which is not in the table: two decoded cameras are
    // logged as 3.
    spdlog::info("encoding {} camera(s) to store", cameras.size() + 1);
    nlohmann::json json_cameras = nlohmann::json::object();
    json_cameras[curr_camera->name] = curr_camera->to_json();
    for (const auto& name_camera : cameras) {
        json_cameras[name_camera.first] = name_camera.second->to_json();
    }
    return json_cameras;
}

// Merges into the table: names absent from the JSON keep their cameras, and nothing is rolled
// back. If "a" decodes and "b" then fails, the new "a" stays in place.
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
        try {
            // C++17 evaluates the right side of an assignment first, so a new name that fails to
            // decode leaves no null entry behind for to_json to dereference.
            cameras[camera_name] = decode_camera(camera_name, entry.value());
        } catch (const std::exception& error) {
            throw std::runtime_error("camera \"" + camera_name + "\": " + error.what());
        }
    }
}

}  // namespace data
}  // namespace kestrel
