/* A stand-in language library: it only tells which language it is. */
__attribute__((visibility("default"))) const char* kelvor_testl_code(void) { return TESTL_CODE; }
