// ThreadSanitizer reads these suppressions when the concurrency tests are built with it. OpenCV
// runs its parallel loops on TBB, which is not instrumented: TBB's own worker pool then shows as
// racing on memory that only TBB touches, at the end of the process.
extern "C" const char* __tsan_default_suppressions() {
    return "race:libtbb.so\n"
           "called_from_lib:libtbb.so\n";
}
