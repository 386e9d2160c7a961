#include "kestrel/data/camera_database.h"

#include <spdlog/spdlog.h>

#include "kestrel/camera/base.h"

namespace kestrel {
namespace data {

camera_database::camera_database(camera::base* curr_camera) : curr_camera(curr_camera) {
    spdlog::debug("CONSTRUCT: data::camera_database");
}

camera_database::~camera_database() {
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

}  // namespace data
}  // namespace kestrel
