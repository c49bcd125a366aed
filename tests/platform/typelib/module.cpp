// A shared object that carries nothing but type-library resources (its
// resource table is compiled from module.rc), for loading them by path.
extern "C" int typelib_test_module_marker() { return 1; }
