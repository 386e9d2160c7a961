#ifndef KESTREL_DATA_CAMERA_DATABASE_H
#define KESTREL_DATA_CAMERA_DATABASE_H

#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include <nlohmann/json_fwd.hpp>

namespace kestrel {
namespace camera {
class base;
}

namespace data {

// The camera models a map refers to by name: the tracking camera (not owned, found by its name)
// and the cameras decoded from a map file under other names (owned). One mutex guards the table;
// it is taken after the map database's locks and nothing else is locked while it is held.
class camera_database {
public:
    explicit camera_database(camera::base* curr_camera);
    ~camera_database();

    camera_database(const camera_database&) = delete;
    camera_database& operator=(const camera_database&) = delete;

    // The tracking camera for its own name (exact comparison), else the decoded camera of that
    // name; throws std::out_of_range for any other name.
    camera::base* get_camera(const std::string& camera_name) const;

    // The map file's "cameras" object: name -> camera object, the tracking camera included.
    nlohmann::json to_json() const;
    // Builds a camera for each entry whose name is not the tracking camera's (that one is
    // ignored); an entry of a name already decoded replaces the earlier camera, which is freed.
    // Perspective cameras only so far: another model throws std::runtime_error.
    void from_json(const nlohmann::json& json_cameras);

private:
    mutable std::mutex mtx_database;
    camera::base* const curr_camera;
    std::unordered_map<std::string, std::unique_ptr<camera::base>> cameras;
};

}  // namespace data
}  // namespace kestrel

#endif  // KESTREL_DATA_CAMERA_DATABASE_H
