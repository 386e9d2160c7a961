// Fuzz target of the map database file loader: any file either loads into a map whose graph is
// whole, or throws a std::exception and leaves the map empty.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>

#include <spdlog/spdlog.h>

#include "fuzz/fuzz_input_file.h"
#include "kestrel/camera/perspective.h"
#include "kestrel/data/bow_database.h"
#include "kestrel/data/bow_vocabulary.h"
#include "kestrel/data/camera_database.h"
#include "kestrel/data/graph_node.h"
#include "kestrel/data/keyframe.h"
#include "kestrel/data/map_database.h"
#include "kestrel/io/map_database_io.h"

namespace {

// The tracking camera of the seed maps (fuzz/corpus/map_file).
kestrel::camera::perspective* tracking_camera() {
    static kestrel::camera::perspective camera(
        "seed camera", kestrel::camera::setup_type::Monocular, kestrel::camera::color_order::RGB,
        640, 480, 30.0, 500.0, 500.0, 320.0, 240.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0);
    return &camera;
}

// Walks up the spanning tree of every keyframe: a loaded map has no cycle in it.
void check_spanning_tree(const kestrel::data::map_database& map_db) {
    const auto keyfrms = map_db.get_all_keyframes();
    for (const kestrel::data::keyframe* keyfrm : keyfrms) {
        std::size_t steps = 0;
        for (const kestrel::data::keyframe* node = keyfrm; node != nullptr;
             node = node->graph_node->get_spanning_parent()) {
            if (++steps > keyfrms.size()) {
                std::abort();
            }
        }
    }
}

}  // namespace

// Quiet unless KESTREL_FUZZ_LOG is set, which shows why a reproduced input is refused.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (std::getenv("KESTREL_FUZZ_LOG") == nullptr) {
        spdlog::set_level(spdlog::level::off);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const kestrel::fuzz::fuzz_input_file input;
    static kestrel::data::bow_vocabulary vocab;
    input.write(data, size);

    kestrel::data::camera_database cam_db(tracking_camera());
    kestrel::data::map_database map_db;
    kestrel::data::bow_database bow_db(&vocab);
    kestrel::io::map_database_io io(&cam_db, &map_db, &bow_db, &vocab);
    try {
        io.load_message_pack(input.path());
    } catch (const std::exception&) {
        if (map_db.get_num_keyframes() != 0 || map_db.get_num_landmarks() != 0) {
            std::abort();
        }
        return 0;
    }
    check_spanning_tree(map_db);
    return 0;
}
