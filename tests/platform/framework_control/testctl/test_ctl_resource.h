// Resource numbers of the showcase control module (shared by its script,
// its code and the host test).
#pragma once

#define IDS_TESTCTL_TYPENAME 1
#define IDS_TESTCTL_FAILURE 100
