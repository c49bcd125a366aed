// A module with no resources and no entry point.
extern "C" __attribute__((visibility("default"))) int KelvorPlainModuleValue() { return 3; }
