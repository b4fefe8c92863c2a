// Binary standard streams: on Windows the runtime opens them in text mode, which would turn
// every 0x0A byte of a stream into 0x0D 0x0A and stop reading input at a 0x1A byte.
#include "platform/binary_stdio.h"

#include <cstdio>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

void use_binary_stdio() {
#ifdef _WIN32
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
#endif
}
