// Picture coder: picture header, one slice per macroblock row, every macroblock's coding.
#pragma once

struct EncoderContext;

void code_picture(EncoderContext* ctx);
