// Installs the platform's services into the engine.
#include "platform/platform_services.h"

#include "engine/common/cpu_limit.h"
#include "platform/instruction_guard.h"

using namespace qv;

void install_platform_services() {
    set_instruction_trial_guard(run_instruction_trial);
}
