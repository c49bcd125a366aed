// The AVI writer of the tests, benchmarks and fuzz targets lives in
// tests/support; this path keeps working for the files that name it.
#pragma once

#include "../../support/avi_writer.h"
