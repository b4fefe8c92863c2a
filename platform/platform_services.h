// Hooks the platform's services into the engine; every host calls this once at start.
#pragma once

void install_platform_services();
