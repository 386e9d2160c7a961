/*
 * Passes each menu request on to the SLAM system unchanged, with no state, locking or filtering of
 * its own. The bodies stand here because they need the full definition of kestrel::system, which
 * keeps that header out of the files that include only the adapter's header.
 */
#include "pangolin_viewer/system_adapter.h"

#include "kestrel/system.h"

namespace pangolin_viewer {

bool system_adapter::mapping_module_is_enabled() const { return sys_->mapping_module_is_enabled(); }
bool system_adapter::loop_detector_is_enabled() const { return sys_->loop_detector_is_enabled(); }
void system_adapter::enable_mapping_module() { sys_->enable_mapping_module(); }
void system_adapter::disable_mapping_module() { sys_->disable_mapping_module(); }
void system_adapter::enable_loop_detector() { sys_->enable_loop_detector(); }
void system_adapter::disable_loop_detector() { sys_->disable_loop_detector(); }
bool system_adapter::tracker_is_paused() const { return sys_->tracker_is_paused(); }
void system_adapter::pause_tracker() { sys_->pause_tracker(); }
void system_adapter::resume_tracker() { sys_->resume_tracker(); }
void system_adapter::request_reset() { sys_->request_reset(); }
void system_adapter::request_terminate() { sys_->request_terminate(); }

}  // namespace pangolin_viewer
