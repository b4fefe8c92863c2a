// The machine's processor features for tests that pick kernel levels below them.
#include "support/machine_features.h"

#include "platform/platform_services.h"

qv::CpuFeatures machine_features() {
    static const qv::CpuFeatures features = [] {
        install_platform_services();
        qv::set_cpu_feature_limit(~0u);
        return qv::detect_cpu_features();
    }();
    return features;
}
