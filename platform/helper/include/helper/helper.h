// The maker's helper library: registry paths, path splitting, trash and
// language libraries.
#pragma once

#include <helper/file_operation.h>
#include <helper/language.h>
#include <helper/path_name.h>
#include <helper/registry_io.h>
