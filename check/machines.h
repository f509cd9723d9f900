// What gatetally-check says of the machines that share a root: which have
// run gatetally there, how the run lock keeps them apart, which run holds
// the lock's owner file now, and what runs stopped while they released it
// left beside it.
#pragma once

#include "check/check.h"

// Reports the machines of the nodes folder, the owner file and the files
// left beside it.
void check_machines(const HostPaths& host, Findings& f);
