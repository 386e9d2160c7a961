/*
 * Pins the level and text of the log lines that the map, BoW and camera databases write when they
 * are built, used, cleared and destroyed. The fixture replaces the process-wide default logger
 * with one that writes to an in-memory ring buffer. Tests alternate one action with one take_lines
 * call, which empties the buffer, so each comparison sees the lines of that action alone.
 */
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>
#include <nlohmann/json.hpp>

#include "kestrel/data/bow_database.h"
#include "kestrel/data/bow_vocabulary.h"
#include "kestrel/data/camera_database.h"
#include "kestrel/data/map_database.h"
#include "tests/support/map_objects.h"

namespace kestrel {
namespace data {
namespace {

// Routes the default logger into a buffer for the test's lifetime, as "<level> <message>".
class LogCapture : public ::testing::Test {
protected:
    // The old logger is saved in the initializer list, before the body replaces it. The sink
    // already exists by then, because it is declared first.
    LogCapture() : previous(spdlog::default_logger()) {
        auto logger = std::make_shared<spdlog::logger>("capture", sink);
        // A new spdlog logger starts at info, which would drop the debug CONSTRUCT and DESTRUCT
        // lines.
        logger->set_level(spdlog::level::debug);
        spdlog::set_default_logger(logger);
    }
    ~LogCapture() override { spdlog::set_default_logger(previous); }

    std::vector<std::string> take_lines() {
        std::vector<std::string> lines;
        for (std::string line : sink->last_formatted()) {
            // The formatter ends each line with the platform's line ending, one or two characters,
            // which the expected strings leave out.
            while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
                line.pop_back();
            }
            lines.push_back(line);
        }
        // Installing a fresh sink is what empties the capture. The sink list is changed without a
        // lock, so no other thread may log during this call.
        sink = make_sink();
        spdlog::default_logger()->sinks() = {sink};
        return lines;
    }

    static std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> make_sink() {
        // Holds 64 lines and then drops the oldest, so a test has to take its lines before more
        // pile up.
        auto new_sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(64);
        // Level name and message only: a timestamp would make exact comparison impossible.
        new_sink->set_pattern("%l %v");
        return new_sink;
    }

    std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink = make_sink();
    std::shared_ptr<spdlog::logger> previous;
};

using Strings = std::vector<std::string>;

TEST_F(LogCapture, MapAndBowDatabasesLogTheirLifeAndClears) {
    {
        map_database map_db;
        EXPECT_EQ(take_lines(), Strings{"debug CONSTRUCT: data::map_database"});
        map_db.clear();
        EXPECT_EQ(take_lines(), Strings{"info clear map database"});
    }
    // Destruction clears first and logs that as well, so the clear line appears a second time.
    EXPECT_EQ(take_lines(),
              (Strings{"info clear map database", "debug DESTRUCT: data::map_database"}));

    // Declared outside the scope so that it outlives the database given its address. Its
    // construction falls into the next take_lines window, so it must log nothing itself.
    bow_vocabulary vocab;
    {
        bow_database bow_db(&vocab);
        EXPECT_EQ(take_lines(), Strings{"debug CONSTRUCT: data::bow_database"});
        bow_db.clear();
        EXPECT_EQ(take_lines(), Strings{"info clear BoW database"});
    }
    EXPECT_EQ(take_lines(),
              (Strings{"info clear BoW database", "debug DESTRUCT: data::bow_database"}));
}

TEST_F(LogCapture, CameraDatabaseLogsEachCameraOfTheFile) {
    const auto tracking = testing::make_map_camera();
    const auto other = testing::make_map_camera();
    // Discards whatever building the two cameras has logged.
    take_lines();
    {
        camera_database cam_db(tracking.get());
        EXPECT_EQ(take_lines(), Strings{"debug CONSTRUCT: data::camera_database"});

        // Both entries encode the same camera, so the name "old cam" in the log can only come from
        // the key. JSON objects iterate in key order, which puts "map camera" first.
        cam_db.from_json({{"map camera", other->to_json()}, {"old cam", other->to_json()}});
        const Strings lines = take_lines();
        // The decoded camera logs its own construction in between.
        ASSERT_GE(lines.size(), 3u);
        EXPECT_EQ(lines[0], "info decoding 2 camera(s) to load");
        EXPECT_EQ(lines[1], "info load the tracking camera \"map camera\" from JSON");
        EXPECT_EQ(lines[2], "info load a camera \"old cam\" from JSON");

        cam_db.to_json();
        EXPECT_EQ(take_lines(), Strings{"info encoding 2 camera(s) to store"});
    }
    // Only the last line is fixed, since other lines may precede it while the database is torn
    // down.
    const Strings lines = take_lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "debug DESTRUCT: data::camera_database");
}

}  // namespace
}  // namespace data
}  // namespace kestrel
