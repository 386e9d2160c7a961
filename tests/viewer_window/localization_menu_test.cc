// The map window's menu in a localisation run as the drivers start it: the mapping switch of the
// command line is applied before the viewer is built, so the menu shows it and Reset keeps it.
#include <cstdlib>
#include <memory>

#include <gtest/gtest.h>

#include "kestrel/config.h"
#include "kestrel/system.h"
#include "programs/common/system_run.h"
#include "tests/support/camera_yaml.h"
#include "tests/support/command_runner.h"
#include "tests/support/tiny_vocabulary.h"

namespace kestrel {
namespace {

TEST(LocalizationMenu, ShowsAndKeepsTheMappingSwitchOfTheCommandLine) {
    const testing::temporary_directory directory;
    const std::string vocab = directory.path() + "/vocab.bin";
    testing::write_tiny_vocabulary_file(vocab);
    const auto cfg =
        std::make_shared<config>(YAML::Load(testing::perspective_camera_yaml()), "test.yaml");
    const std::string map_db = directory.path() + "/map.msg";
    {
        kestrel::system empty(cfg, vocab);
        empty.startup();
        empty.save_map_database(map_db);
        empty.shutdown();
    }

    for (const bool mapping : {false, true}) {
        SCOPED_TRACE(mapping ? "--mapping" : "without --mapping");
        driver::system_run run(cfg, vocab);
        run.start_localization(map_db, mapping);
        pangolin_viewer::viewer& map_viewer = run.get_viewer();
        EXPECT_EQ(map_viewer.get_menu_state().mapping, mapping);
        EXPECT_EQ(run.get_system().mapping_module_is_enabled(), mapping);

        if (std::getenv("DISPLAY") == nullptr) {
            continue;
        }
        // One iteration of the viewer with Reset clicked, then the end of the run.
        pangolin_viewer::menu_state menu = map_viewer.get_menu_state();
        menu.reset = true;
        map_viewer.set_menu_state(menu);
        run.run([] {}, true);
        EXPECT_EQ(map_viewer.get_menu_state().mapping, mapping);
        EXPECT_EQ(run.get_system().mapping_module_is_enabled(), mapping);
        run.shutdown();
    }
}

}  // namespace
}  // namespace kestrel
