// Processor feature detection, within the host's limit.
#pragma once
#include "engine/common/cpu_limit.h"

namespace qv {

// What this processor can execute, limited by the mask set with set_cpu_feature_limit.
CpuFeatures detect_cpu_features();

}  // namespace qv
