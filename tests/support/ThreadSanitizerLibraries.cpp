// What ThreadSanitizer is not to report of the libraries the GNOME backend
// runs on, for every test executable (compiled into each, since nothing
// refers to it: a member of the support archive would never be linked).
//
// GLib, GIO, GObject, PipeWire and its SPA plugins are not built with
// ThreadSanitizer: their own locks and atomics are invisible to it, and
// only the libc calls they make (malloc, memset, memcpy, ...) are
// intercepted. Those calls then look like races on memory the library
// hands between its threads under its own locks (GDBus's worker thread and
// the caller, GSlice's magazines, PipeWire's loop thread). called_from_lib
// drops exactly those intercepted calls; our own code's accesses, including
// in callbacks these libraries run, stay checked.
extern "C" const char* __tsan_default_suppressions() {
  return "called_from_lib:libglib-2.0.so\n"
         "called_from_lib:libgio-2.0.so\n"
         "called_from_lib:libgobject-2.0.so\n"
         "called_from_lib:libpipewire-0.3.so\n"
         "called_from_lib:libspa-support.so\n"
         "called_from_lib:libspa-dbus.so\n";
}
