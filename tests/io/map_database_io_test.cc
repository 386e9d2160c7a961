/*
 * Saves maps to MessagePack files, loads them back and checks that every refused file leaves the
 * target map empty. The fixture builds one source map and two sets of databases over a single
 * camera: a save reads the source set, a load fills the other set, and a file in a temporary
 * directory is what passes between them. Refusal tests decode a good file to JSON, change one
 * thing, encode it again and expect an error. Id counters are static members shared by the whole
 * process, so tests set them before they matter. The last test works apart from the fixture and
 * compares a small map's bytes with a stored file.
 */
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "kestrel/data/bow_database.h"
#include "kestrel/data/bow_vocabulary.h"
#include "kestrel/data/camera_database.h"
#include "kestrel/data/frame.h"
#include "kestrel/data/graph_node.h"
#include "kestrel/data/keyframe.h"
#include "kestrel/data/landmark.h"
#include "kestrel/data/map_database.h"
#include "kestrel/io/map_database_io.h"
#include "kestrel/io/map_file_layout.h"
#include "kestrel/io/msgpack_json.h"
#include "tests/support/bundle_adjustment_map.h"
#include "tests/support/captured_log.h"
#include "tests/support/command_runner.h"
#include "tests/support/fixture_file.h"
#include "tests/support/map_objects.h"
#include "tests/support/optimization_scene.h"

namespace kestrel {
namespace io {
namespace {

// Binary mode keeps the bytes as they are on platforms that translate line ends. A file that
// cannot be opened gives an empty string, not an error, so callers notice it through the
// comparison that follows.
std::string read_bytes(const std::string& path) {
    std::ifstream ifs(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(ifs), std::istreambuf_iterator<char>());
}

// Source and loaded maps hold different keyframe objects, so sets of pointers from the two can
// never be equal. Reducing them to ids makes them comparable.
std::set<unsigned int> ids_of(const std::set<data::keyframe*>& keyfrms) {
    std::set<unsigned int> ids;
    for (const data::keyframe* keyfrm : keyfrms) {
        ids.insert(keyfrm->id);
    }
    return ids;
}

// The table is ordered by id, whatever order the map database returns its keyframes in. Two
// keyframes with one id would collapse into a single entry, the later one winning.
std::map<unsigned int, data::keyframe*> by_id(const std::vector<data::keyframe*>& keyfrms) {
    std::map<unsigned int, data::keyframe*> table;
    for (data::keyframe* keyfrm : keyfrms) {
        table[keyfrm->id] = keyfrm;
    }
    return table;
}

// The landmark counterpart of the overload above, with the same ordering and the same
// last-one-wins rule for a repeated id.
std::map<unsigned int, data::landmark*> by_id(const std::vector<data::landmark*>& lms) {
    std::map<unsigned int, data::landmark*> table;
    for (data::landmark* lm : lms) {
        table[lm->id] = lm;
    }
    return table;
}

// keyframe id -> keypoint index.
std::map<unsigned int, unsigned int> observation_ids(const data::landmark* lm) {
    std::map<unsigned int, unsigned int> ids;
    // Observations are keyed by keyframe pointer, which differs between the two maps; the
    // keyframe's id takes its place and the keypoint index is kept.
    for (const auto& keyfrm_idx : lm->get_observations()) {
        ids[keyfrm_idx.first->id] = keyfrm_idx.second;
    }
    return ids;
}

// The bundle adjustment map (keyframes 0 to 4, landmarks observed by them) with a spanning
// tree 0 <- 1 <- 2, 0 <- 3 <- 4 and a loop edge 4 - 0, saved by one set of databases and
// loaded by another over the same camera.
class map_database_io_test : public ::testing::Test {
protected:
    // The members declared at the end of the class are already built when this body runs, so the
    // source map exists and only its links and counts are left to add.
    map_database_io_test() {
        auto& keyfrms = source.keyfrms;
        // Pairs are child first, parent second: {2, 1} makes keyframe 1 the parent of keyframe 2.
        const std::vector<std::pair<unsigned int, unsigned int>> tree = {
            {1, 0}, {2, 1}, {3, 0}, {4, 3}};
        // Both ends of a link are set by hand, because the reader refuses a parent whose children
        // do not include the keyframe and a child that names another parent.
        for (const auto& child_parent : tree) {
            keyfrms[child_parent.first]->graph_node->set_spanning_parent(
                keyfrms[child_parent.second]);
            keyfrms[child_parent.second]->graph_node->add_spanning_child(
                keyfrms[child_parent.first]);
        }
        keyfrms[4]->graph_node->add_loop_edge(keyfrms[0]);
        keyfrms[0]->graph_node->add_loop_edge(keyfrms[4]);
        for (data::landmark* lm : source.lms) {
            // The two remainders differ for many ids, so a reader that swapped the counts would be
            // noticed: landmark 7 gets 7 % 5 = 2 more visible and 7 % 3 = 1 more found.
            lm->increase_num_visible(lm->id % 5);
            lm->increase_num_found(lm->id % 3);
        }
        // Three distinct values, all above the keyframe ids 0 to 4, so a counter restored from the
        // wrong field shows.
        set_counters(1234, 57, 4321);
    }

    // These are static members, so a value set here outlives the test. The constructor sets them
    // again for each fixture test, and a successful load overwrites them.
    static void set_counters(const unsigned int frame_id, const unsigned int keyfrm_id,
                             const unsigned int lm_id) {
        data::frame::next_id = frame_id;
        data::keyframe::next_id = keyfrm_id;
        data::landmark::next_id = lm_id;
    }

    // A new map_database_io is made for each call, so nothing carries over between saves except
    // the databases and the id counters.
    void save(const std::string& path) {
        map_database_io(&source_cam_db, &source.map_db, &source_bow_db, &vocab)
            .save_message_pack(path);
    }

    // Repeated loads go into the same loaded databases. Tests rely on a later load replacing what
    // an earlier one left: after a good load the count is 5 keyframes again, not 10.
    void load(const std::string& path) {
        map_database_io(&loaded_cam_db, &loaded_map_db, &loaded_bow_db, &vocab)
            .load_message_pack(path);
    }

    // Loading the file at `path` is refused with an error that contains `message`, and leaves
    // the map empty.
    void expect_load_refused(const std::string& path, const std::string& message) {
        // ADD_FAILURE records a failure without throwing, so the handler does not catch it. An
        // exception that is not a std::runtime_error leaves this method and fails the test. The
        // message is searched for as a substring, so a case may give just the part that does not
        // depend on the scene.
        try {
            load(path);
            ADD_FAILURE() << "loaded";
        } catch (const std::runtime_error& error) {
            EXPECT_NE(std::string(error.what()).find(message), std::string::npos) << error.what();
        }
        EXPECT_EQ(loaded_map_db.get_num_keyframes(), 0u);
    }

    // The JSON value that the saved file must hold.
    nlohmann::json expected_file_value() {
        // The counters are read at the time of the call, not at the time of the save, so call this
        // before a load or set_counters changes them.
        nlohmann::json keyfrms;
        nlohmann::json landmarks;
        source.map_db.to_json(keyfrms, landmarks);
        return {{"cameras", source_cam_db.to_json()},
                {"frame_next_id", data::frame::next_id.load()},
                {"keyframe_next_id", data::keyframe::next_id.load()},
                {"keyframes", keyfrms},
                {"landmark_next_id", data::landmark::next_id.load()},
                {"landmarks", landmarks}};
    }

    // Declaration order matters, since members are built from top to bottom: source needs scene,
    // the databases need the camera in source and the vocabulary, and path needs directory.
    // Destruction runs the other way, so the loaded map goes before the camera its keyframes point
    // to.
    testing::temporary_directory directory;
    testing::captured_log log;
    // Tests count on this scene giving five keyframes with ids 0 to 4; changing it breaks the
    // fixed numbers in the checks below.
    const testing::optimization_scene scene = testing::make_optimization_scene(5, 40, 0.5, 0.0, 7);
    testing::bundle_adjustment_map source{scene, 0.01, 0.02, 0.05, 11};
    data::bow_vocabulary vocab;
    data::camera_database source_cam_db{source.camera.get()};
    data::bow_database source_bow_db{&vocab};
    // Built over the same camera object as the source database, so a loaded keyframe must point to
    // that very camera and the test can compare pointers.
    data::camera_database loaded_cam_db{source.camera.get()};
    data::bow_database loaded_bow_db{&vocab};
    data::map_database loaded_map_db;
    const std::string path = directory.path() + "/map.msg";
};

TEST_F(map_database_io_test, round_trip_restores_keyframes_landmarks_graph_and_counters) {
    save(path);
    // Clears the values set by the constructor; without this, the counter checks would pass even
    // if the load restored nothing.
    set_counters(0, 0, 0);
    load(path);

    EXPECT_EQ(data::frame::next_id, 1234u);
    EXPECT_EQ(data::keyframe::next_id, 57u);
    EXPECT_EQ(data::landmark::next_id, 4321u);

    const auto saved_keyfrms = by_id(source.map_db.get_all_keyframes());
    const auto loaded_keyfrms = by_id(loaded_map_db.get_all_keyframes());
    // The loops below look up loaded keyframes by saved id. Equal sizes together with every lookup
    // succeeding prove that the two id sets are the same; a missing id makes at() throw, which
    // fails the test.
    ASSERT_EQ(loaded_keyfrms.size(), saved_keyfrms.size());
    EXPECT_EQ(loaded_map_db.origin_keyframe, loaded_keyfrms.at(0));
    EXPECT_EQ(loaded_map_db.get_max_keyframe_id(), 4u);
    for (const auto& id_keyfrm : saved_keyfrms) {
        const data::keyframe* saved = id_keyfrm.second;
        const data::keyframe* loaded = loaded_keyfrms.at(id_keyfrm.first);
        EXPECT_EQ(loaded->src_frm_id, saved->src_frm_id);
        EXPECT_EQ(loaded->timestamp, saved->timestamp);
        EXPECT_EQ(loaded->camera, source.camera.get());
        // Fatal on a mismatch, because the loop below indexes the loaded keypoints up to the saved
        // count.
        ASSERT_EQ(loaded->num_keypoints, saved->num_keypoints);
        // The translation is stored as it is; the rotation passes through a quaternion.
        const Eigen::Vector3d loaded_trans = loaded->get_cam_pose().block<3, 1>(0, 3);
        const Eigen::Vector3d saved_trans = saved->get_cam_pose().block<3, 1>(0, 3);
        EXPECT_EQ(loaded_trans, saved_trans);
        // Turning the rotation into a quaternion and back can change the last bits, so the whole
        // pose is compared with a relative tolerance of 1e-14, while the translation above must
        // match exactly.
        EXPECT_TRUE(loaded->get_cam_pose().isApprox(saved->get_cam_pose(), 1e-14));
        for (unsigned int idx = 0; idx < saved->num_keypoints; ++idx) {
            EXPECT_EQ(loaded->keypoints[idx].pt, saved->keypoints[idx].pt);
            const data::landmark* lm = saved->get_landmark(idx);
            const data::landmark* loaded_lm = loaded->get_landmark(idx);
            // Either both keypoints have a landmark or neither does. The fatal check guards the
            // dereference of loaded_lm below.
            ASSERT_EQ(loaded_lm == nullptr, lm == nullptr);
            if (lm) {
                EXPECT_EQ(loaded_lm->id, lm->id);
            }
        }

        const auto parent = saved->graph_node->get_spanning_parent();
        const auto loaded_parent = loaded->graph_node->get_spanning_parent();
        // Keyframe 0 has no parent, so null must match null here before either pointer is used.
        ASSERT_EQ(loaded_parent == nullptr, parent == nullptr) << saved->id;
        if (parent) {
            EXPECT_EQ(loaded_parent->id, parent->id);
        }
        EXPECT_EQ(ids_of(loaded->graph_node->get_spanning_children()),
                  ids_of(saved->graph_node->get_spanning_children()));
        EXPECT_EQ(ids_of(loaded->graph_node->get_loop_edges()),
                  ids_of(saved->graph_node->get_loop_edges()));
        // Compares the weight towards every keyframe, this one included. Each graph node is asked
        // about a keyframe of its own map, hence the lookup by id on the loaded side.
        for (const auto& other : saved_keyfrms) {
            EXPECT_EQ(loaded->graph_node->get_weight(loaded_keyfrms.at(other.first)),
                      saved->graph_node->get_weight(other.second));
        }
    }
    // The comparison in the loop would also hold if both sets were empty; this pins the loop edge
    // set in the constructor, 0 to 4.
    EXPECT_EQ(ids_of(loaded_keyfrms.at(0)->graph_node->get_loop_edges()),
              (std::set<unsigned int>{4}));

    const auto saved_lms = by_id(source.map_db.get_all_landmarks());
    const auto loaded_lms = by_id(loaded_map_db.get_all_landmarks());
    ASSERT_EQ(loaded_lms.size(), saved_lms.size());
    for (const auto& id_lm : saved_lms) {
        const data::landmark* saved = id_lm.second;
        const data::landmark* loaded = loaded_lms.at(id_lm.first);
        // Exact equality is intended: a position is stored as doubles and goes through no
        // conversion that could round it.
        EXPECT_EQ(loaded->get_pos_in_world(), saved->get_pos_in_world());
        EXPECT_EQ(loaded->get_ref_keyframe()->id, saved->get_ref_keyframe()->id);
        EXPECT_EQ(loaded->get_num_visible(), saved->get_num_visible());
        EXPECT_EQ(loaded->get_num_found(), saved->get_num_found());
        EXPECT_EQ(observation_ids(loaded), observation_ids(saved));
    }
}

TEST_F(map_database_io_test, the_file_holds_the_map_value_with_every_real_bit_exact) {
    save(path);
    const std::string bytes = read_bytes(path);
    // A map of six entries whose first key is "cameras".
    ASSERT_GT(bytes.size(), 9u);
    // 0x86 is a MessagePack map of 6 entries and 0xa7 a string of 7 bytes, so header, string
    // header and key make 1 + 1 + 7 = 9 bytes. The literal is split because the hex escape would
    // otherwise take in the letters "ca" of "cameras", which are hex digits.
    EXPECT_EQ(bytes.substr(0, 9), std::string("\x86\xa7"
                                              "cameras"));

    // nlohmann compares reals exactly, so any narrowing would show here.
    const nlohmann::json stored = decode_msgpack(bytes.data(), bytes.size());
    EXPECT_EQ(stored, expected_file_value());
    // Keyframe 0 is the root of the tree. A missing parent is stored as 4294967295, the largest
    // 32-bit unsigned value.
    EXPECT_EQ(stored["keyframes"]["0"]["span_parent"], 4294967295u);
    EXPECT_EQ(stored["keyframes"]["0"]["ts"].get<double>(), 0.0);
    // 0.1 * 3 in double precision is 0.30000000000000004, not 0.3, so a timestamp narrowed to
    // single precision or rounded on the way would not compare equal.
    EXPECT_EQ(stored["keyframes"]["3"]["ts"].get<double>(), 0.1 * 3);

    // Saving again replaces the file as a whole.
    std::ofstream(path, std::ios::binary) << std::string(bytes.size() * 2, 'x');
    save(path);
    EXPECT_EQ(read_bytes(path), bytes);
    // One directory entry, the map itself, means that the save left no temporary file behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(directory.path()),
                            std::filesystem::directory_iterator()),
              1);
}

TEST_F(map_database_io_test, an_empty_map_stores_empty_sections_and_loads_empty) {
    data::map_database empty_map_db;
    map_database_io(&source_cam_db, &empty_map_db, &source_bow_db, &vocab).save_message_pack(path);
    const std::string bytes = read_bytes(path);
    const nlohmann::json stored = decode_msgpack(bytes.data(), bytes.size());
    // Cameras come from the camera database and not from the map, so the section has its one
    // camera even when there are no keyframes.
    EXPECT_EQ(stored["cameras"].size(), 1u);
    // 0xa9 starts a string of 9 bytes, the length of both "keyframes" and "landmarks", and 0x80 is
    // a map with no entries. An empty section must thus be written as an empty map, not as null or
    // an array.
    EXPECT_NE(bytes.find(std::string("\xa9keyframes\x80")), std::string::npos);
    EXPECT_NE(bytes.find(std::string("\xa9landmarks\x80")), std::string::npos);

    load(path);
    EXPECT_EQ(loaded_map_db.get_num_keyframes(), 0u);
    EXPECT_EQ(loaded_map_db.get_num_landmarks(), 0u);
    EXPECT_TRUE(log.contains("decoding 0 keyframes to load"));
    EXPECT_TRUE(log.contains("decoding 0 landmarks to load"));
}

TEST_F(map_database_io_test, malformed_files_throw_and_leave_an_empty_map_and_the_counters) {
    save(path);
    const std::string bytes = read_bytes(path);
    const nlohmann::json good = decode_msgpack(bytes.data(), bytes.size());
    // The first key in text order. Taking it from the file avoids assuming which landmark ids the
    // scene produced.
    const std::string first_lm = good["landmarks"].begin().key();

    struct bad_file {
        const char* what;
        std::string bytes;
    };
    // Two of these start with a complete MessagePack value and are wrong because of what follows.
    // The added zero byte is itself a valid integer 0 after the map, and the text starts with 't',
    // 0x74, which reads as the integer 116.
    std::vector<bad_file> cases = {
        {"empty", ""},
        {"truncated", bytes.substr(0, bytes.size() / 2)},
        {"one byte more", bytes + '\0'},
        {"not MessagePack", "this is not a map file\n"},
        {"top-level array", encode_msgpack(nlohmann::json::array({good}))},
    };
    // Every case starts from a fresh copy of the good value, so edits do not add up and a refusal
    // can only come from the one change.
    const auto edited = [&](const char* what, const std::function<void(nlohmann::json&)>& edit) {
        nlohmann::json value = good;
        edit(value);
        cases.push_back({what, encode_msgpack(value)});
    };
    edited("no landmarks", [](nlohmann::json& v) { v.erase("landmarks"); });
    edited("no counter", [](nlohmann::json& v) { v.erase("keyframe_next_id"); });
    edited("keyframes as array", [](nlohmann::json& v) {
        v["keyframes"] = nlohmann::json::array({v["keyframes"]["0"]});
    });
    edited("counter as text", [](nlohmann::json& v) { v["frame_next_id"] = "12"; });
    edited("keyframe as number", [](nlohmann::json& v) { v["keyframes"]["2"] = 2; });
    edited("keypoint count as text",
           [](nlohmann::json& v) { v["keyframes"]["1"]["n_keypts"] = "9"; });
    // 1e300 is a valid finite real but far outside the range of an unsigned int, so it has to be
    // refused before it is converted.
    edited("keypoint count too large",
           [](nlohmann::json& v) { v["keyframes"]["1"]["n_keypts"] = 1e300; });
    edited("missing timestamp", [](nlohmann::json& v) { v["keyframes"]["4"].erase("ts"); });
    // MessagePack carries NaN and infinity as ordinary reals, so such values do reach the reader
    // and have to be refused there.
    edited("position not finite", [&](nlohmann::json& v) {
        v["landmarks"][first_lm]["pos_w"][1] = std::numeric_limits<double>::quiet_NaN();
    });
    edited("short position", [&](nlohmann::json& v) {
        v["landmarks"][first_lm]["pos_w"] = {1.0, 2.0};
    });
    edited("pose not finite", [](nlohmann::json& v) {
        v["keyframes"]["2"]["trans_cw"][0] = std::numeric_limits<double>::infinity();
    });
    // 1e300 is finite as a double, but the largest single-precision value is about 3.4e38, so a
    // check for finite doubles alone would let it through.
    edited("depth beyond single precision",
           [](nlohmann::json& v) { v["keyframes"]["2"]["depths"][0] = 1e300; });
    edited("no pyramid levels",
           [](nlohmann::json& v) { v["keyframes"]["1"]["n_scale_levels"] = 0; });
    edited("too many pyramid levels",
           [](nlohmann::json& v) { v["keyframes"]["1"]["n_scale_levels"] = 4000000000u; });
    edited("scale factor below 1",
           [](nlohmann::json& v) { v["keyframes"]["1"]["scale_factor"] = 0.5; });
    // Octaves count from 0: with 8 levels the highest is 7, and 8 is the first one out of range.
    edited("octave beyond the levels",
           [](nlohmann::json& v) { v["keyframes"]["3"]["keypts"][0]["oct"] = 8; });
    edited("short landmark ids", [](nlohmann::json& v) { v["keyframes"]["3"]["lm_ids"] = {-1}; });
    edited("unknown reference keyframe",
           [&](nlohmann::json& v) { v["landmarks"][first_lm]["ref_keyfrm"] = 99; });
    edited("unknown spanning child",
           [](nlohmann::json& v) { v["keyframes"]["4"]["span_children"] = {99}; });
    edited("unknown camera", [](nlohmann::json& v) { v["keyframes"]["2"]["cam"] = "no camera"; });
    // No keyframe uses the camera added here, yet its entry must still be refused: cameras are
    // checked even when nothing refers to them.
    edited("unknown camera model", [](nlohmann::json& v) {
        v["cameras"]["old"] = v["cameras"].begin().value();
        v["cameras"]["old"]["model_type"] = "Pinhole";
    });
    edited("keyframe id not a number",
           [](nlohmann::json& v) { v["keyframes"]["x"] = v["keyframes"]["4"]; });

    // A good load comes first in each round, so the map is full when the bad file arrives and the
    // checks for an empty map prove that the failed load cleared it.
    for (const auto& c : cases) {
        load(path);
        ASSERT_EQ(loaded_map_db.get_num_keyframes(), 5u);
        // Set after the good load, which restores the counters from the file. A failed load must
        // leave 11, 12 and 13 as they are, even if it had read the file's counters before it
        // failed.
        set_counters(11, 12, 13);
        const std::string bad_path = directory.write_file("bad.msg", c.bytes);
        EXPECT_THROW(load(bad_path), std::runtime_error) << c.what;
        EXPECT_EQ(loaded_map_db.get_num_keyframes(), 0u) << c.what;
        EXPECT_EQ(loaded_map_db.get_num_landmarks(), 0u) << c.what;
        // A pointer left here would refer to a keyframe that the emptied map no longer holds.
        EXPECT_EQ(loaded_map_db.origin_keyframe, nullptr) << c.what;
        EXPECT_EQ(data::frame::next_id, 11u) << c.what;
        EXPECT_EQ(data::keyframe::next_id, 12u) << c.what;
        EXPECT_EQ(data::landmark::next_id, 13u) << c.what;
    }
}

// Files whose graph, poses, cameras or keys the writer cannot have produced are refused with a
// message that names the object and the field, and leave an empty map.
TEST_F(map_database_io_test, inconsistent_maps_are_refused_naming_the_object_and_field) {
    save(path);
    const std::string bytes = read_bytes(path);
    const nlohmann::json good = decode_msgpack(bytes.data(), bytes.size());
    const std::string first_lm = good["landmarks"].begin().key();
    const nlohmann::json tracking_camera = good["cameras"].begin().value();

    // The message is a std::string and not a literal, because several cases build it at run time
    // from first_lm.
    struct bad_edit {
        std::function<void(nlohmann::json&)> edit;
        std::string message;
    };
    // Returns an edit that sets one field of one keyframe. The captures are by copy because the
    // parameters are gone when the edit runs; id and key stay valid as pointers because the
    // callers pass string literals.
    const auto keyframe_field = [](const char* id, const char* key, nlohmann::json value) {
        return [=](nlohmann::json& v) { v["keyframes"][id][key] = value; };
    };
    // Adds a second camera that is a copy of the good one with one field changed. The original
    // entry stays, so the keyframes still find their camera and only the added entry can cause the
    // refusal.
    const auto other_camera = [&tracking_camera](const char* key, nlohmann::json value) {
        return [=](nlohmann::json& v) {
            v["cameras"]["old"] = tracking_camera;
            v["cameras"]["old"][key] = value;
        };
    };
    // The tree cases change one link of 0 <- 1 <- 2, 0 <- 3 <- 4. Giving keyframe 1 the parent 2
    // makes 1 and 2 each other's parent, a cycle that never reaches 0; erasing keyframe 0 leaves
    // keyframe 1 naming a parent that is gone. Among the counters, 4294967291 is 2^32 - 5, the
    // same 32 bits as -5, and 2147483647 is 2^31 - 1. A src_frm_id of that value is blamed on the
    // frame counter, which would have to move past it.
    const std::vector<bad_edit> cases = {
        {keyframe_field("2", "span_parent", 2),
         "keyframe 2 \"span_parent\": names the keyframe itself"},
        {keyframe_field("2", "span_parent", 99),
         "keyframe 2 \"span_parent\": names keyframe 99, which the file does not hold"},
        {keyframe_field("1", "span_parent", 2),
         "keyframe 1 \"span_parent\": the spanning tree has a cycle"},
        {keyframe_field("0", "span_parent", 4),
         "keyframe 0 \"span_parent\": the origin of the spanning tree has a parent"},
        {keyframe_field("3", "span_parent", 4294967295u),
         "keyframe 3 \"span_parent\": the keyframe has no parent, so the spanning tree from "
         "keyframe 0 does not reach it"},
        {keyframe_field("3", "span_parent", -1),
         "keyframe 3 \"span_parent\": the keyframe has no parent"},
        {keyframe_field("4", "loop_edges", nlohmann::json::array({4})),
         "keyframe 4 \"loop_edges\": names the keyframe itself"},
        {keyframe_field("4", "loop_edges", nlohmann::json::array({0, 77})),
         "keyframe 4 \"loop_edges\": names keyframe 77, which the file does not hold"},
        {keyframe_field("1", "span_children", nlohmann::json::array({1})),
         "keyframe 1 \"span_children\": names the keyframe itself"},
        {keyframe_field("1", "rot_cw", nlohmann::json::array({0.0, 0.0, 0.0, 0.0})),
         "keyframe 1 \"rot_cw\": the quaternion has norm 0 instead of 1"},
        {keyframe_field("1", "rot_cw", nlohmann::json::array({0.0, 0.0, 0.0, 2.0})),
         "keyframe 1 \"rot_cw\": the quaternion has norm 2 instead of 1"},
        {keyframe_field("2", "ts", nlohmann::json::array({1.0})),
         "keyframe 2: \"ts\": type must be number, but is array"},
        {keyframe_field("2", "cam", "no camera"),
         "keyframe 2: \"cam\": no camera is named \"no camera\""},
        {[](nlohmann::json& v) { v["keyframes"]["-1"] = v["keyframes"]["4"]; },
         "keyframe -1: the key \"-1\" is not an id"},
        {[](nlohmann::json& v) { v["keyframes"]["02"] = v["keyframes"]["4"]; },
         "keyframe 02: the key \"02\" is not an id"},
        {[&](nlohmann::json& v) { v["landmarks"]["0" + first_lm] = v["landmarks"][first_lm]; },
         "landmark 0" + first_lm + ": the key \"0" + first_lm + "\" is not an id"},
        {[&](nlohmann::json& v) { v["landmarks"][first_lm]["ref_keyfrm"] = 99; },
         "landmark " + first_lm +
             " \"ref_keyfrm\": names keyframe 99, which the file does not hold"},
        {[](nlohmann::json& v) { v["keyframes"].erase("0"); },
         "keyframe 1 \"span_parent\": names keyframe 0, which the file does not hold"},
        {other_camera("cols", 4294967295u),
         "camera \"old\": invalid camera parameter: the image size must be at most 65536 x 65536, "
         "got 4294967295 x "},
        {other_camera("rows", 0),
         "camera \"old\": invalid camera parameter: the image size must "
         "not be zero"},
        {other_camera("fps", 0.0),
         "camera \"old\": invalid camera parameter: Camera.fps must be "
         "a finite number above 0, got 0"},
        {other_camera("fx", nlohmann::json::array()),
         "camera \"old\": \"fx\": type must be number, but is array"},
        {[&](nlohmann::json& v) {
             // Removes a field instead of setting one, which other_camera cannot do, so the copy
             // is made here.
             v["cameras"]["old"] = tracking_camera;
             v["cameras"]["old"].erase("cy");
         },
         "camera \"old\": \"cy\" is missing"},
        // Id counters: -5 would hand out frame ids that wrap after 5 frames.
        {[](nlohmann::json& v) { v["frame_next_id"] = -5; },
         "map file \"frame_next_id\": the counter -5 is negative"},
        {[](nlohmann::json& v) { v["keyframe_next_id"] = 4294967291u; },
         "map file \"keyframe_next_id\": the counter 4294967291 is above 2147483647, where the "
         "ids would wrap"},
        {keyframe_field("2", "src_frm_id", 2147483647u),
         "map file \"frame_next_id\": the map holds the id 2147483647, after which the ids would "
         "wrap"},
        // Poses and positions: not finite, or of the wrong length.
        {[](nlohmann::json& v) { v["keyframes"]["2"]["trans_cw"][1] = std::nan(""); },
         "keyframe 2: a real is not finite"},
        {[](nlohmann::json& v) { v["keyframes"]["2"]["rot_cw"][3] = INFINITY; },
         "keyframe 2: a real is not finite"},
        {[&](nlohmann::json& v) { v["landmarks"][first_lm]["pos_w"][0] = -INFINITY; },
         "landmark " + first_lm + ": a real is not finite"},
        {keyframe_field("1", "rot_cw", nlohmann::json::array({0.0, 0.0, 0.0, 1.0, 0.0})),
         "keyframe 1: \"rot_cw\" has 5 elements instead of 4"},
        {keyframe_field("1", "trans_cw", nlohmann::json::array({0.0, 0.0})),
         "keyframe 1: \"trans_cw\" has 2 elements instead of 3"},
        {[&](nlohmann::json& v) { v["landmarks"][first_lm]["pos_w"].push_back(1.0); },
         "landmark " + first_lm + ": \"pos_w\" has 4 elements instead of 3"},
        {[](nlohmann::json& v) { v["keyframes"]["3"]["keypts"][1]["pt"].push_back(1.0); },
         "keyframe 3: \"pt\" has 3 elements instead of 2"},
        {[](nlohmann::json& v) { v["keyframes"]["3"]["undists"][0] = {1.0}; },
         "keyframe 3: \"undists\": an undistorted keypoint has 1 numbers instead of 2"},
        // Per-keypoint arrays and descriptor rows.
        {[](nlohmann::json& v) {
             // Appends 1000 entries without touching the keypoint count. The expected message
             // stops after "has" because the resulting length depends on the scene.
             v["keyframes"]["3"]["lm_ids"].insert(v["keyframes"]["3"]["lm_ids"].end(), 1000, -1);
         },
         "keyframe 3: \"lm_ids\" has "},
        {[](nlohmann::json& v) { v["keyframes"]["3"]["depths"].erase(0); },
         "keyframe 3: \"depths\" has "},
        {[](nlohmann::json& v) { v["keyframes"]["3"]["descs"][2].erase(7); },
         "keyframe 3: \"descs\": a descriptor row has 7 words instead of 8"},
        {[](nlohmann::json& v) { v["keyframes"]["3"]["descs"][2][7] = 4294967296LL; },
         "keyframe 3 \"descs\": the descriptor word 4294967296 is not 4 bytes"},
        {[](nlohmann::json& v) { v["keyframes"]["3"]["descs"][0][0] = -1; },
         "keyframe 3 \"descs\": the descriptor word -1 is not 4 bytes"},
        // Spanning tree links seen from one end only.
        {keyframe_field("0", "span_children", nlohmann::json::array({1, 3, 4})),
         "keyframe 0 \"span_children\": names keyframe 4, whose \"span_parent\" is keyframe 3"},
        {keyframe_field("3", "span_children", nlohmann::json::array()),
         "keyframe 4 \"span_parent\": names keyframe 3, whose \"span_children\" do not hold it"},
        {keyframe_field("4", "loop_edges", nlohmann::json::array({0, 0, 0, 0, 0, 0})),
         "keyframe 4: \"loop_edges\" has 6 elements, more than the 5 keyframes of the file"},
        // Keys the writer never writes, and keys it always writes.
        {keyframe_field("2", "junk", nlohmann::json::array({1, 2, 3})),
         "keyframe 2: the key \"junk\" is unknown"},
        {[](nlohmann::json& v) { v["junk"] = 1; }, "map file: the key \"junk\" is unknown"},
        {[&](nlohmann::json& v) { v["landmarks"][first_lm]["junk"] = 1; },
         "landmark " + first_lm + ": the key \"junk\" is unknown"},
        {[](nlohmann::json& v) { v["keyframes"]["4"].erase("ts"); },
         "keyframe 4: \"ts\" is missing"},
        {[](nlohmann::json& v) { v["keyframes"]["4"]["keypts"][0].erase("oct"); },
         "keyframe 4: \"keypts\": a keypoint has no \"oct\""},
        {[](nlohmann::json& v) {
             // nlohmann turns this list into the array [1, 2], not an object, because its elements
             // are not pairs that start with a string.
             v["keyframes"]["4"]["keypts"][0] = {1, 2};
         },
         "keyframe 4: \"keypts\": a keypoint is not a map"},
        {keyframe_field("1", "n_keypts", "9"),
         "keyframe 1: \"n_keypts\": type must be number, but is string"},
        {[&](nlohmann::json& v) {
             v["cameras"]["old"] = tracking_camera;
             v["cameras"]["old"].erase("model_type");
         },
         "camera \"old\": \"model_type\" is missing"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        // Fills the map before the bad file is read, so the counts of zero checked afterwards come
        // from the refusal and not from a map that was empty all along.
        load(path);
        ASSERT_EQ(loaded_map_db.get_num_keyframes(), 5u);
        nlohmann::json value = good;
        c.edit(value);
        expect_load_refused(directory.write_file("bad.msg", encode_msgpack(value)), c.message);
        EXPECT_EQ(loaded_map_db.get_num_landmarks(), 0u);
    }
}

// The bytes of a map whose entries are given as they stand, so that a key can appear twice.
std::string map_bytes(const std::vector<std::pair<std::string, std::string>>& entries) {
    // A nlohmann object holds a key just once, so a map with a repeated key has to be put together
    // from bytes: a header with the entry count, then every key followed by its encoded value.
    std::string bytes;
    // Up to 15 entries fit in the header byte itself: 7 entries give 0x87.
    if (entries.size() < 16) {
        bytes += static_cast<char>(0x80 | entries.size());
    } else {
        // 0xde announces a 16-bit count, high byte first. The high byte is fixed at 0 here, so
        // this form holds for at most 255 entries: 17 entries give de 00 11.
        bytes += {static_cast<char>(0xde), 0, static_cast<char>(entries.size())};
    }
    for (const auto& key_value : entries) {
        bytes += encode_msgpack(key_value.first) + key_value.second;
    }
    return bytes;
}

// Splits an object into its keys and their encoded values, in the object's own order, so that a
// test can repeat or replace an entry before map_bytes joins them again.
std::vector<std::pair<std::string, std::string>> entries_of(const nlohmann::json& object) {
    std::vector<std::pair<std::string, std::string>> entries;
    for (const auto& entry : object.items()) {
        entries.emplace_back(entry.key(), encode_msgpack(entry.value()));
    }
    return entries;
}

// A key given twice used to let its last value win: a second, empty "landmarks" loaded a map
// without landmarks.
TEST_F(map_database_io_test, a_key_given_twice_is_refused_wherever_it_is) {
    save(path);
    const std::string bytes = read_bytes(path);
    const nlohmann::json good = decode_msgpack(bytes.data(), bytes.size());

    struct duplicate_case {
        std::string bytes;
        std::string message;
    };
    std::vector<duplicate_case> cases;
    // The good file has six entries; the repeated "landmarks" makes a seventh, and its value is an
    // empty map.
    auto top = entries_of(good);
    top.emplace_back("landmarks", encode_msgpack(nlohmann::json::object()));
    cases.push_back({map_bytes(top), "map file: the key \"landmarks\" appears twice"});

    top = entries_of(good);
    for (auto& entry : top) {
        if (entry.first == "keyframes") {
            // Keys are in text order, so front() is keyframe "0". The repeat is an exact copy,
            // which must be refused even though both values agree.
            auto keyfrms = entries_of(good["keyframes"]);
            keyfrms.push_back(keyfrms.front());
            entry.second = map_bytes(keyfrms);
        }
    }
    cases.push_back({map_bytes(top), "map file \"keyframes\": the key \"0\" appears twice"});

    top = entries_of(good);
    for (auto& entry : top) {
        if (entry.first == "keyframes") {
            // Rebuilt from the inside out: the fields of keyframe 0 with a second, empty "lm_ids",
            // then the keyframes, then the file. With the repeat the keyframe has more than 15
            // entries, so map_bytes uses its 16-bit header here.
            auto keyfrms = entries_of(good["keyframes"]);
            auto fields = entries_of(good["keyframes"]["0"]);
            fields.emplace_back("lm_ids", encode_msgpack(nlohmann::json::array()));
            keyfrms.front().second = map_bytes(fields);
            entry.second = map_bytes(keyfrms);
        }
    }
    cases.push_back({map_bytes(top), "keyframe 0: the key \"lm_ids\" appears twice"});

    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        load(path);
        expect_load_refused(directory.write_file("bad.msg", c.bytes), c.message);
    }
}

// The layout is checked on the bytes, before anything is decoded: arrays far longer than their
// keyframe allows, or where a number belongs, are refused there, so decoding never allocates
// for them (a 65 MB file with a 60-million-element "lm_ids" used to take 2.7 GB before it was
// refused).
TEST_F(map_database_io_test, the_layout_is_checked_before_the_file_is_decoded) {
    save(path);
    const std::string bytes = read_bytes(path);
    const nlohmann::json good = decode_msgpack(bytes.data(), bytes.size());
    // There is one landmark id per keypoint, so this length is the keypoint count that the first
    // expected message quotes.
    const std::string num_keypts = std::to_string(good["keyframes"]["2"]["lm_ids"].size());
    const std::vector<int> many(200000, -1);

    struct layout_case {
        std::function<void(nlohmann::json&)> edit;
        std::string message;
        // Refused from the array's header alone, so also in a file cut right after it.
        bool from_the_header;
    };
    // An array where a number belongs and a list longer than the number of keyframes can be
    // refused as soon as the array's length is read. For "lm_ids" the limit is the keypoint count,
    // and keys are written in text order, so "n_keypts" comes later and a file cut inside "lm_ids"
    // ends before it.
    const std::vector<layout_case> cases = {
        {[&](nlohmann::json& v) { v["keyframes"]["2"]["lm_ids"] = many; },
         "keyframe 2: \"lm_ids\" has 200000 elements for " + num_keypts + " keypoints", false},
        {[&](nlohmann::json& v) { v["keyframes"]["2"]["ts"] = many; },
         "keyframe 2: \"ts\": type must be number, but is array", true},
        {[&](nlohmann::json& v) { v["keyframes"]["2"]["span_children"] = many; },
         "keyframe 2: \"span_children\" has 200000 elements, more than the 5 keyframes of the "
         "file",
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        nlohmann::json value = good;
        c.edit(value);
        const std::string bad = encode_msgpack(value);
        try {
            // Called on the bytes directly, without a database or the decoder, so a refusal here
            // can only come from the layout check.
            check_map_file_layout(bad.data(), bad.size());
            ADD_FAILURE() << "accepted";
        } catch (const std::runtime_error& error) {
            // The whole message is compared here, unlike in expect_load_refused, which accepts a
            // part of it.
            EXPECT_EQ(std::string(error.what()), c.message);
        }
        // A file cut within the long array: what the layout cannot judge yet is left to the
        // decoder, which refuses bytes that end within a value.
        const std::string cut = bad.substr(0, bad.size() / 2);
        if (c.from_the_header) {
            EXPECT_THROW(check_map_file_layout(cut.data(), cut.size()), std::runtime_error);
        } else {
            EXPECT_NO_THROW(check_map_file_layout(cut.data(), cut.size()));
        }
    }
    // The unchanged file must pass, or the refusals above would prove nothing.
    EXPECT_NO_THROW(check_map_file_layout(bytes.data(), bytes.size()));
}

TEST_F(map_database_io_test, an_unreadable_file_throws_with_its_path) {
    save(path);
    // Fills the map first, so that the check for zero keyframes shows that even a file that cannot
    // be read empties it.
    load(path);
    // The second path is a directory. Some platforms let a stream open one and fail at the first
    // read, so checking only that the open worked would not be enough.
    for (const std::string& bad_path : {directory.path() + "/none.msg", directory.path()}) {
        try {
            load(bad_path);
            ADD_FAILURE() << bad_path;
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), "cannot load the file at " + bad_path);
        }
        EXPECT_EQ(loaded_map_db.get_num_keyframes(), 0u);
    }
    EXPECT_TRUE(log.contains("cannot load the file at " + directory.path()));
}

TEST_F(map_database_io_test, numbers_are_read_as_the_readers_take_them) {
    save(path);
    const std::string bytes = read_bytes(path);
    nlohmann::json value = decode_msgpack(bytes.data(), bytes.size());
    // Any landmark will do; its key is kept as text for the edits and turned back into an id for
    // the lookup after the load.
    const std::string lm_key = value["landmarks"].begin().key();
    // Reals truncate toward zero; -1 is the absent parent as well as 4294967295.
    value["landmarks"][lm_key]["n_vis"] = 7.9;
    value["landmarks"][lm_key]["n_fnd"] = 2.0;
    value["keyframes"]["0"]["span_parent"] = -1;
    value["keyframes"]["2"]["n_scale_levels"] = 8.0;
    // Counters at or below the map's ids would hand those ids out again.
    value["keyframe_next_id"] = 2;
    // Zero lies below all but the first landmark id, so the load has to raise this counter as
    // well.
    value["landmark_next_id"] = 0;
    // The stream is a temporary that is closed at the end of the statement, so the load below sees
    // the complete file.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << encode_msgpack(value);

    load(path);
    const data::landmark* lm = by_id(loaded_map_db.get_all_landmarks()).at(std::stoul(lm_key));
    EXPECT_EQ(lm->get_num_visible(), 7u);
    EXPECT_EQ(lm->get_num_found(), 2u);
    EXPECT_EQ(by_id(loaded_map_db.get_all_keyframes()).at(0)->graph_node->get_spanning_parent(),
              nullptr);
    // The highest keyframe id is 4, so the stored 2 is raised to 4 + 1 = 5.
    EXPECT_EQ(data::keyframe::next_id, 5u);
    // Equal to the number of landmarks because their ids run from 0 without gaps, so the highest
    // id plus one is the count.
    EXPECT_EQ(data::landmark::next_id, source.lms.size());
    // The stored frame counter is already above the frame ids in the map and is kept as it was.
    EXPECT_EQ(data::frame::next_id, 1234u);
    EXPECT_TRUE(log.contains("keyframe_next_id 2 is not above the ids of the map: raised to 5"));
}

TEST_F(map_database_io_test, a_failed_save_throws_and_keeps_what_was_at_the_path) {
    // The parent directories do not exist, so the save has nowhere to create its file. The error
    // must name the path that the caller asked for.
    const std::string missing = directory.path() + "/no/such/dir/map.msg";
    try {
        save(missing);
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "cannot create a file at " + missing);
    }
    EXPECT_TRUE(log.contains("cannot create a file at " + missing));

    // A directory at the path cannot be replaced: it stays, and no temporary file is left.
    const std::string occupied = directory.path() + "/occupied";
    std::filesystem::create_directory(occupied);
    // A file inside keeps the directory from being empty, so it cannot be replaced like an empty
    // one, and its content shows afterwards that nothing was touched.
    directory.write_file("occupied/keep", "kept");
    EXPECT_THROW(save(occupied), std::runtime_error);
    EXPECT_EQ(read_bytes(occupied + "/keep"), "kept");
    // The iterator does not descend, so the one entry is "occupied" itself. Neither of the two
    // failed saves may have left anything beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(directory.path()),
                            std::filesystem::directory_iterator()),
              1);
}

// A map saved through a symbolic link over a private file replaces the file it names: the link
// stays, the file keeps its mode and holds the new map.
TEST_F(map_database_io_test, a_save_through_a_link_keeps_the_link_and_the_files_mode) {
    const std::string target = directory.write_file("stored.msg", "old map");
    // Read and write for the owner alone is narrower than what a new file usually gets, so a
    // replacement created with the default mode would show.
    std::filesystem::permissions(
        target, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    // The link's target is relative and resolves against the directory of the link, where
    // stored.msg was just written.
    std::filesystem::create_symlink("stored.msg", path);
    save(path);
    EXPECT_TRUE(std::filesystem::is_symlink(path));
    // The mask keeps the read, write and execute bits of owner, group and others and drops the
    // special bits.
    EXPECT_EQ(std::filesystem::status(target).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    // The file is read twice, once for the pointer and once for the size. Both temporary strings
    // live until the end of the statement, so the pointer stays valid during decoding, and the
    // sizes agree because nothing writes in between.
    EXPECT_EQ(decode_msgpack(read_bytes(target).data(), read_bytes(target).size()),
              expected_file_value());
}

// The bytes of a small fixed map's file, the per-object headers included, against a stored file:
// two keyframes of three keypoints, the second a child of the first with a loop edge between
// them, and two landmarks that both observe. A change to any field, key, order or number form
// of the file shows here.
TEST(map_database_file, a_small_fixed_map_gives_the_stored_bytes) {
    const auto camera = testing::make_map_camera();
    data::bow_vocabulary vocab;
    data::bow_database bow_db(&vocab);
    data::camera_database cam_db(camera.get());
    data::map_database map_db;
    // The counters are stored in the file and shared by the whole process, so without fixed values
    // the bytes would depend on which tests ran before. They are set before any object is made; 2
    // is the next id after keyframes 0 and 1.
    data::frame::next_id = 12;
    data::keyframe::next_id = 2;
    data::landmark::next_id = 0;
    // release() gives up the smart pointer's ownership. The test does not delete the keyframes
    // itself; they are handed to map_db by add_keyframe below.
    data::keyframe* keyfrm_0 =
        testing::make_keyframe(0, camera.get(), 3, nullptr, nullptr, &map_db).release();
    data::keyframe* keyfrm_1 = testing::make_keyframe(1, camera.get(), 3, nullptr, nullptr, &map_db,
                                                      Eigen::Vector3d(0.5, 0.0, 0.25))
                                   .release();
    map_db.add_keyframe(keyfrm_0);
    map_db.add_keyframe(keyfrm_1);
    map_db.origin_keyframe = keyfrm_0;
    // Both directions of the parent link and of the loop edge are set, as the reader requires of a
    // file.
    keyfrm_1->graph_node->set_spanning_parent(keyfrm_0);
    keyfrm_0->graph_node->add_spanning_child(keyfrm_1);
    keyfrm_0->graph_node->add_loop_edge(keyfrm_1);
    keyfrm_1->graph_node->add_loop_edge(keyfrm_0);
    for (unsigned int idx = 0; idx < 2; ++idx) {
        // The positions are (-0.5, 0.125, 4) and (-0.25, 0.125, 4). Every coordinate is an exact
        // binary fraction, so no rounding can make the stored bytes vary.
        auto* lm =
            new data::landmark(Eigen::Vector3d(0.25 * idx - 0.5, 0.125, 4.0), keyfrm_0, &map_db);
        // An observation is recorded on both sides, the landmark knowing the keyframe and the
        // keyframe knowing the landmark at the same keypoint index.
        for (data::keyframe* keyfrm : {keyfrm_0, keyfrm_1}) {
            lm->add_observation(keyfrm, idx);
            keyfrm->add_landmark(lm, idx);
        }
        // Called once both observations are in place, so that whatever is derived from them covers
        // both keyframes.
        lm->compute_descriptor();
        lm->update_normal_and_depth();
        // The visible count grows by 3 for the first landmark and by 4 for the second, the found
        // count by 2 for both, so the two fields cannot be exchanged without changing the bytes.
        lm->increase_num_visible(3 + idx);
        lm->increase_num_found(2);
        map_db.add_landmark(lm);
    }
    // Runs after the landmark loop, when both keyframes hold their shared landmarks; run earlier,
    // it would find none to connect them by.
    keyfrm_0->graph_node->update_connections();
    keyfrm_1->graph_node->update_connections();

    const testing::temporary_directory directory;
    const std::string path = directory.path() + "/small.msg";
    map_database_io(&cam_db, &map_db, &bow_db, &vocab).save_message_pack(path);
    const std::string bytes = read_bytes(path);
    // In rewrite mode the new bytes become the fixture and the test is reported as skipped, not
    // passed, since comparing a file with itself would show nothing.
    if (testing::fixtures_are_rewritten()) {
        testing::write_fixture("small_map.msg", bytes);
        GTEST_SKIP() << "fixture rewritten";
    }
    const std::string stored = testing::read_fixture("small_map.msg");
    // The sizes are compared on their own because a mismatch prints two readable numbers. The
    // contents go through EXPECT_TRUE, so that a difference does not dump two binary files into
    // the test output.
    EXPECT_EQ(bytes.size(), stored.size());
    EXPECT_TRUE(bytes == stored) << "the file differs from tests/fixtures/small_map.msg";
}

}  // namespace
}  // namespace io
}  // namespace kestrel
