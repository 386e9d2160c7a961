#include "kestrel/io/map_database_io.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <stdexcept>
#include <system_error>

#include <fmt/format.h>
#include <spdlog/spdlog.h>
#include <nlohmann/json.hpp>

#include "kestrel/data/bow_database.h"
#include "kestrel/data/camera_database.h"
#include "kestrel/data/frame.h"
#include "kestrel/data/keyframe.h"
#include "kestrel/data/landmark.h"
#include "kestrel/data/map_database.h"
#include "kestrel/io/map_file_check.h"
#include "kestrel/io/map_file_layout.h"
#include "kestrel/io/msgpack_json.h"
#include "kestrel/io/replacing_file.h"

namespace kestrel {
namespace io {

namespace {

// The whole file, or false when it cannot be read (a directory included).
bool read_file(const std::string& path, std::string& bytes) {
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) {
        return false;
    }
    std::ifstream ifs(path, std::ios::in | std::ios::binary);
    if (!ifs.is_open()) {
        return false;
    }
    spdlog::info("load the MessagePack file of database from {}", path);
    // A regular file is read into a buffer of its size at once: growing the buffer as the bytes
    // come would take up to twice the file. Whatever else there is (a pipe, a file that grew
    // meanwhile) is read as it comes, up to the end.
    std::error_code size_error;
    const std::uintmax_t size = std::filesystem::is_regular_file(path, size_error)
                                    ? std::filesystem::file_size(path, size_error)
                                    : 0;
    if (!size_error && size > 0) {
        bytes.resize(static_cast<std::size_t>(size));
        ifs.read(bytes.data(), static_cast<std::streamsize>(size));
        bytes.resize(static_cast<std::size_t>(ifs.gcount()));
    }
    if (!ifs.eof()) {
        bytes.append(std::istreambuf_iterator<char>(ifs), std::istreambuf_iterator<char>());
    }
    return !ifs.bad();
}

// The id counters, kept to be restored when a load fails.
struct id_counters {
    unsigned int frame;
    unsigned int keyframe;
    unsigned int landmark;
};

id_counters read_id_counters() {
    return {data::frame::next_id.load(), data::keyframe::next_id.load(),
            data::landmark::next_id.load()};
}

void store_id_counters(const id_counters& counters) {
    data::frame::next_id = counters.frame;
    data::keyframe::next_id = counters.keyframe;
    data::landmark::next_id = counters.landmark;
}

// Counters at or below an id of the loaded map would hand that id out again; a file written by
// this system never has them, so they are raised past the largest id with a warning. A map
// whose largest id leaves no id after it within the counters' range is refused.
void raise_id_counters_past(const data::map_database& map_db) {
    long long frame_next_id = 0;
    long long keyframe_next_id = 0;
    long long landmark_next_id = 0;
    for (const data::keyframe* keyfrm : map_db.get_all_keyframes()) {
        keyframe_next_id = std::max(keyframe_next_id, keyfrm->id + 1LL);
        frame_next_id = std::max(frame_next_id, keyfrm->src_frm_id + 1LL);
    }
    for (const data::landmark* lm : map_db.get_all_landmarks()) {
        landmark_next_id = std::max(landmark_next_id, lm->id + 1LL);
    }
    const auto raise = [](std::atomic<unsigned int>& counter, const long long minimum,
                          const char* name) {
        if (minimum > max_id_counter) {
            throw std::runtime_error(fmt::format(
                "map file \"{}\": the map holds the id {}, after which the ids would wrap", name,
                minimum - 1));
        }
        if (counter < minimum) {
            spdlog::warn("{} {} is not above the ids of the map: raised to {}", name,
                         counter.load(), minimum);
            counter = static_cast<unsigned int>(minimum);
        }
    };
    raise(data::frame::next_id, frame_next_id, "frame_next_id");
    raise(data::keyframe::next_id, keyframe_next_id, "keyframe_next_id");
    raise(data::landmark::next_id, landmark_next_id, "landmark_next_id");
}

}  // namespace

map_database_io::map_database_io(data::camera_database* cam_db, data::map_database* map_db,
                                 data::bow_database* bow_db, data::bow_vocabulary* bow_vocab)
    : cam_db_(cam_db), map_db_(map_db), bow_db_(bow_db), bow_vocab_(bow_vocab) {}

void map_database_io::load_message_pack(const std::string& path) {
    std::unique_lock<std::mutex> lock(data::map_database::map_update_mutex);

    map_db_->clear(lock);
    bow_db_->clear();

    std::string bytes;
    if (!read_file(path, bytes)) {
        spdlog::critical("cannot load the file at {}", path);
        throw std::runtime_error("cannot load the file at " + path);
    }

    const id_counters previous_counters = read_id_counters();
    try {
        // The layout first: it bounds what decoding allocates by the size of the file.
        check_map_file_layout(bytes.data(), bytes.size());
        nlohmann::json root = decode_msgpack(bytes.data(), bytes.size());
        std::string().swap(bytes);
        check_map_file(root);

        data::frame::next_id = root.at("frame_next_id").get<unsigned int>();
        data::keyframe::next_id = root.at("keyframe_next_id").get<unsigned int>();
        data::landmark::next_id = root.at("landmark_next_id").get<unsigned int>();

        cam_db_->from_json(root.at("cameras"));
        map_db_->from_json(lock, cam_db_, bow_vocab_, bow_db_, root.at("keyframes"),
                           root.at("landmarks"));
        raise_id_counters_past(*map_db_);

        for (data::keyframe* keyfrm : map_db_->get_all_keyframes()) {
            bow_db_->add_keyframe(keyfrm);
        }
    } catch (const std::exception& e) {
        // No half-decoded map stays behind: its objects may miss their links.
        map_db_->clear(lock);
        bow_db_->clear();
        store_id_counters(previous_counters);
        spdlog::critical("cannot load the map database from {}: {}", path, e.what());
        throw std::runtime_error(
            fmt::format("cannot load the map database from {}: {}", path, e.what()));
    }
}

void map_database_io::save_message_pack(const std::string& path) {
    std::lock_guard<std::mutex> lock(data::map_database::map_update_mutex);

    nlohmann::json root = nlohmann::json::object();
    root["cameras"] = cam_db_->to_json();
    nlohmann::json json_keyfrms;
    nlohmann::json json_landmarks;
    map_db_->to_json(json_keyfrms, json_landmarks);
    root["keyframes"] = std::move(json_keyfrms);
    root["landmarks"] = std::move(json_landmarks);
    root["frame_next_id"] = data::frame::next_id.load();
    root["keyframe_next_id"] = data::keyframe::next_id.load();
    root["landmark_next_id"] = data::landmark::next_id.load();

    // A failed or interrupted save keeps the previous map.
    replacing_file file(path);
    spdlog::info("save the MessagePack file of database to {}", path);
    file.write(encode_msgpack(root));
    file.commit();
}

}  // namespace io
}  // namespace kestrel
