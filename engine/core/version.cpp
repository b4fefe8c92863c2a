// The library's version, as the build generated it.
#include "engine/version.h"

#include "engine/encoder.h"

namespace qv {

const char* encoder_version() {
    return QV_VERSION_STRING;
}

}  // namespace qv
