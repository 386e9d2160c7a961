#ifndef KESTREL_IO_TRAJECTORY_IO_H
#define KESTREL_IO_TRAJECTORY_IO_H

#include <string>

namespace kestrel {
namespace data {
class map_database;
}  // namespace data

namespace io {

// Writes the camera-to-world pose of every tracked frame, T_wc = (T_rel T_cw(reference))^-1
// from the frame statistics, one line per frame: "TUM" is the timestamp, the camera centre and
// the rotation's unit quaternion (x, y, z, w); "KITTI" the top three rows of T_wc.
class trajectory_io {
public:
    explicit trajectory_io(data::map_database* map_db);

    // Holds `data::map_database::map_update_mutex` throughout. Without valid frames it warns and
    // writes nothing; a file that cannot be created or written, or a format other than "TUM"
    // and "KITTI" (exact names), throws std::runtime_error and leaves what was at `path`. The
    // file is replaced as `replacing_file` does it. Returns the number of lines written.
    unsigned int save_frame_trajectory(const std::string& path, const std::string& format) const;

private:
    data::map_database* const map_db_;
};

}  // namespace io
}  // namespace kestrel

#endif  // KESTREL_IO_TRAJECTORY_IO_H
