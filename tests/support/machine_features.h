// The processor features of the machine the tests run on, with the platform's services in place.
#pragma once
#include "engine/common/cpu_features.h"

// Every feature detected, with no limit set; the services are installed on the first call.
qv::CpuFeatures machine_features();
