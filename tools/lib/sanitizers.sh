# The sanitizers' options for the builds made with -DWINDOWPLAY_SANITIZE:
# every report fails the test that caused it, and GLib's and GStreamer's own
# findings are suppressed (tests/sanitizers/). Source it before building: test
# discovery runs the test programs too.
# shellcheck shell=bash

wp_sanitizer_env() {
  local supp
  supp="$(cd "$(dirname "${BASH_SOURCE[0]}")/../../tests/sanitizers" && pwd)"
  # fast_unwind_on_malloc=0: full stacks through GLib, which is built without
  # frame pointers, so that the suppressions can match them.
  export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:halt_on_error=1:exitcode=66:fast_unwind_on_malloc=0:detect_stack_use_after_return=0:strict_string_checks=0"
  export LSAN_OPTIONS="suppressions=$supp/lsan.supp:print_suppressions=0:fast_unwind_on_malloc=0"
  export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:exitcode=66"
  # ignore_noninstrumented_modules: what GLib and GStreamer do inside their
  # own code (their memcpy and free of buffers they hand between threads
  # through futexes TSan cannot see) is not checked. Checked and then
  # suppressed instead, each such race cost a report's worth of work, and
  # sixteen players took 80 s to play a 3 s clip instead of 4 s.
  export TSAN_OPTIONS="suppressions=$supp/tsan.supp:halt_on_error=1:exitcode=66:second_deadlock_stack=1:print_suppressions=0:ignore_noninstrumented_modules=1"
}
