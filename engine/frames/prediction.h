// Motion-compensated prediction of a P or B picture from the half-sample reference planes.
#pragma once

struct EncoderContext;

void predict_picture(EncoderContext* ctx);
