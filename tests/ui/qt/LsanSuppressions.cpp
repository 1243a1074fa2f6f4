// LeakSanitizer's suppressions for the suites that talk to a real X server:
// Qt's platform plugin asks the session bus whether a tray exists, and
// libdbus keeps a buffer for the life of the process. Nothing of ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }
