#ifndef KESTREL_IO_MAP_DATABASE_IO_H
#define KESTREL_IO_MAP_DATABASE_IO_H

#include <string>

namespace kestrel {
namespace data {
class bow_database;
class bow_vocabulary;
class camera_database;
class map_database;
}  // namespace data

namespace io {

// Stores the whole map (cameras, keyframes, landmarks and the three id counters) as one
// MessagePack map and loads it back. Built on the stack for one load or save; the databases and
// the vocabulary are not owned. Both operations hold `data::map_database::map_update_mutex`.
class map_database_io {
public:
    map_database_io(data::camera_database* cam_db, data::map_database* map_db,
                    data::bow_database* bow_db, data::bow_vocabulary* bow_vocab);

    // Replaces the map of the three databases with the file's. On any failure the map and BoW
    // databases are left empty and the id counters as they were, and std::runtime_error is
    // thrown ("cannot load the file at <path>" when the file cannot be read).
    void load_message_pack(const std::string& path);

    // Replaces the file at `path` (through a symbolic link, keeping its permissions) with the
    // map, which goes to disk in full before it takes the file's place, so that an existing file
    // survives a failed save (`replacing_file`). Throws std::runtime_error when the file cannot be
    // written.
    void save_message_pack(const std::string& path);

private:
    data::camera_database* const cam_db_;
    data::map_database* const map_db_;
    data::bow_database* const bow_db_;
    data::bow_vocabulary* const bow_vocab_;
};

}  // namespace io
}  // namespace kestrel

#endif  // KESTREL_IO_MAP_DATABASE_IO_H
