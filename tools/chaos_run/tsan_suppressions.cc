// Read by ThreadSanitizer when the tool is built with it: the video decoder's parallel loops run
// on TBB, which is not instrumented, so its worker pool shows races on memory only TBB touches.
extern "C" const char* __tsan_default_suppressions() {
    return "race:libtbb.so\n"
           "called_from_lib:libtbb.so\n";
}
