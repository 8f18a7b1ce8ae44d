// A library in the plug-in folder that exports no entry point.
extern "C" __attribute__((visibility("default"))) int NotAnEntryPoint() { return 0; }
