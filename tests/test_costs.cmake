# Read by ctest after the discovered tests: the costs (about their seconds under the address
# sanitizer on eight cores) of the tests that take longest, so that they start first. A test
# that is renamed only loses its place at the front; mapping_suite_fast has its cost in
# CMakeLists.txt.
set(kestrel_slow_tests
  "EndToEnd.MapsStoresAndLocalisesARenderedLoop=90"
  "RingLoopClosing.TheLoopClosesWhereTheCameraComesBackAndTheErrorFalls=67"
  "EvaluationLog.MapBuildingRunsWriteTrajectoryAndTrackingTimes=38"
  "system_tracking_loss.later_is_logged_once_and_keeps_the_map=21"
  "build_vocabulary_tool.two_hundred_frames_give_a_file_that_reads_back_and_tells_views_apart=20"
  "system_tracking_after_a_jump.falls_back_from_the_motion_model_to_the_reference_keyframe=15"
  "EvaluationLog.RunThatTracksNothingLeavesNoTrajectory=15")
foreach(entry IN LISTS kestrel_slow_tests)
  string(REPLACE "=" ";" entry "${entry}")
  list(GET entry 0 test)
  list(GET entry 1 cost)
  set_tests_properties("${test}" PROPERTIES COST ${cost})
endforeach()
