// The tests' AVI writer (tests/support/avi_writer.h) under the path the AVI
// layer's tests and the tests of the control, the host and the file
// operations include.
#pragma once

#include "../../support/avi_writer.h"
