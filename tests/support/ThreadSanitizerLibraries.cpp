// What ThreadSanitizer is not to report of the libraries the GNOME backend
// runs on, for every test executable (compiled into each, since nothing
// refers to it: a member of the support archive would never be linked).
//
// GLib, GIO and GObject are not built with ThreadSanitizer and lock with
// futexes of their own, invisible to it: only the libc calls they make
// (malloc, memset, memcpy, ...) are intercepted, and those then look like
// races on memory the library hands between its threads under its own
// locks (GDBus's worker thread and the caller, GSlice's magazines).
// called_from_lib drops exactly those intercepted calls; our own code's
// accesses, including in callbacks GLib runs, stay checked. PipeWire is not
// listed: it locks with pthread mutexes, which ThreadSanitizer must see
// (pw_thread_loop_unlock reaches pthread_mutex_unlock as a tail call, from
// our frame, so ignoring its lock would leave an unlock without a lock).
extern "C" const char* __tsan_default_suppressions() {
  return "called_from_lib:libglib-2.0.so\n"
         "called_from_lib:libgio-2.0.so\n"
         "called_from_lib:libgobject-2.0.so\n";
}
