// Presets and the derivation of the sequence parameters, picture geometry and per-sequence buffers.
#include "engine/core/presets.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "engine/dsp/quantise.h"
#include "engine/core/context.h"
#include "engine/core/validation.h"

namespace qv {

namespace {

constexpr int32_t PRESET_MAX_PICTURES = 90000000;

// How a preset fills a size, a count or a rate: fixed, from the user, or user else input.
enum class Source { FIXED, USER, USER_ROUNDED, USER_OR_INPUT, USER_GOP };

struct PresetValues {
    Source size;
    int32_t width, height;
    Source gop;
    int32_t n, m;
    Source rate;  // frame rate code and bit rate
    int32_t frame_rate_code, bit_rate;
    int32_t vbv_buffer_size, profile, level;
    int32_t video_format, colour_primaries, transfer_characteristics;
    int32_t closed_gops, sequence_header_every_gop;
};

constexpr PresetValues VCD_NTSC = {Source::FIXED, 352, 240, Source::FIXED, 15, 3, Source::FIXED,
                                   4, 1150000, 40, 0, 0, 2, 4, 4, 0, 0};
constexpr PresetValues VCD_PAL = {Source::FIXED, 352, 288, Source::FIXED, 12, 3, Source::FIXED,
                                  3, 1150000, 40, 0, 0, 1, 5, 5, 0, 0};
constexpr PresetValues SVCD_NTSC = {Source::FIXED, 480, 480, Source::FIXED, 15, 3, Source::FIXED,
                                    4, 2500000, 112, 4, 8, 2, 4, 4, 0, 0};
constexpr PresetValues SVCD_PAL = {Source::FIXED, 480, 576, Source::FIXED, 12, 3, Source::FIXED,
                                   3, 2500000, 112, 4, 8, 1, 5, 5, 0, 0};
// DVD and QDVD take the user's bit rate but fix the frame rate code.
constexpr PresetValues DVD_NTSC = {Source::USER_ROUNDED, 0, 0, Source::FIXED, 15, 3, Source::USER,
                                   4, 0, 112, 4, 8, 2, 4, 4, 1, 1};
constexpr PresetValues DVD_PAL = {Source::USER_ROUNDED, 0, 0, Source::FIXED, 12, 3, Source::USER,
                                  3, 0, 112, 4, 8, 1, 5, 5, 1, 1};
constexpr PresetValues MPEG1_NTSC = {Source::USER_OR_INPUT, 0, 0, Source::USER_GOP, 0, 0,
                                     Source::USER, 0, 0, 112, 0, 0, 2, 4, 4, 0, 0};
constexpr PresetValues MPEG1_PAL = {Source::USER_OR_INPUT, 0, 0, Source::USER_GOP, 0, 0,
                                    Source::USER, 0, 0, 112, 0, 0, 1, 5, 5, 0, 0};
constexpr PresetValues MPEG2_NTSC = {Source::USER_OR_INPUT, 0, 0, Source::USER_GOP, 0, 0,
                                     Source::USER, 0, 0, 112, 4, 8, 2, 4, 4, 0, 0};
constexpr PresetValues MPEG2_PAL = {Source::USER_OR_INPUT, 0, 0, Source::USER_GOP, 0, 0,
                                    Source::USER, 0, 0, 112, 4, 8, 1, 5, 5, 0, 0};
constexpr PresetValues QDVD_NTSC = {Source::USER_ROUNDED, 0, 0, Source::FIXED, 45, 3, Source::USER,
                                    4, 0, 112, 4, 8, 2, 4, 4, 1, 1};
constexpr PresetValues QDVD_PAL = {Source::USER_ROUNDED, 0, 0, Source::FIXED, 45, 3, Source::USER,
                                   3, 0, 112, 4, 8, 1, 5, 5, 1, 1};

const PresetValues* preset_values(int type) {
    switch (type) {
        case PRESET_VCD_NTSC: return &VCD_NTSC;
        case PRESET_VCD_PAL: return &VCD_PAL;
        case PRESET_SVCD_NTSC: return &SVCD_NTSC;
        case PRESET_SVCD_PAL: return &SVCD_PAL;
        case PRESET_DVD_NTSC: return &DVD_NTSC;
        case PRESET_DVD_PAL: return &DVD_PAL;
        case PRESET_MPEG1_NTSC: return &MPEG1_NTSC;
        case PRESET_MPEG1_PAL: return &MPEG1_PAL;
        case PRESET_MPEG2_NTSC: return &MPEG2_NTSC;
        case PRESET_MPEG2_PAL: return &MPEG2_PAL;
        case PRESET_QDVD_NTSC: return &QDVD_NTSC;
        case PRESET_QDVD_PAL: return &QDVD_PAL;
        default: return nullptr;
    }
}

// |x| rounded up to a multiple of 16, saturated so that huge values fail validation instead
// of wrapping.
int32_t round_up_16(int32_t x) {
    const int64_t a = std::llabs(static_cast<int64_t>(x));
    return static_cast<int32_t>(std::min<int64_t>((a + 15) / 16 * 16, INT32_MAX - 15));
}

constexpr std::array<double, 8> FRAME_RATES = {24000.0 / 1001, 24, 25, 30000.0 / 1001,
                                               30, 50, 60000.0 / 1001, 60};

// Largest single buffer the engine allocates; sizes beyond it are refused at open.
constexpr int64_t MAX_BUFFER_BYTES = INT32_MAX;

void set_by_type(int32_t (&values)[3], int32_t v) { values[0] = values[1] = values[2] = v; }

}  // namespace

double frame_rate_for_code(int code) {
    if (code < 1 || code > 8) return 0;
    return FRAME_RATES[code - 1];
}

int apply_preset(Encoder* ctx, EncoderSettings* s) {
    if (static_cast<uint32_t>(s->preset_type) > PRESET_TYPE_MAX) return -1;
    const PresetValues* p = preset_values(s->preset_type);
    if (!p) return 0;  // QVCD has no values of its own
    s->max_pictures = PRESET_MAX_PICTURES;
    switch (p->size) {
        case Source::FIXED:
            s->width = p->width;
            s->height = p->height;
            break;
        case Source::USER_ROUNDED:
            s->width = round_up_16(s->width);
            s->height = round_up_16(s->height);
            break;
        case Source::USER_OR_INPUT:
            s->width = round_up_16(s->width > 0 ? s->width : s->input_width);
            s->height = round_up_16(s->height > 0 ? s->height : s->input_height);
            break;
        default: break;
    }
    if (p->gop == Source::USER_GOP) {
        s->gop_size = s->user_gop_size;
        s->anchor_distance = s->user_anchor_distance;
    } else {
        s->gop_size = p->n;
        s->anchor_distance = p->m;
    }
    if (p->rate == Source::FIXED) {
        s->frame_rate_code = p->frame_rate_code;
        s->bit_rate = p->bit_rate;
    } else if (p->frame_rate_code != 0) {
        s->frame_rate_code = p->frame_rate_code;
    }
    s->vbv_buffer_size = p->vbv_buffer_size;
    s->profile = p->profile;
    s->level = p->level;
    s->video_format = p->video_format;
    s->colour_primaries = p->colour_primaries;
    s->transfer_characteristics = p->transfer_characteristics;
    s->closed_gops = p->closed_gops;
    s->sequence_header_every_gop = p->sequence_header_every_gop;
    if (s->preset_type == PRESET_SVCD_NTSC || s->preset_type == PRESET_SVCD_PAL)
        ctx->seq.scan_info_user_data = 1;
    return 0;
}

int horizontal_f_code(const Encoder* ctx, int r) {
    if (r < 8) return 1;
    if (r < 16) return 2;
    if (r < 32) return 3;
    if (r < 64) return 4;
    if (r < 128) return 5;
    if (r < 256) return 6;
    if (r < 512) return 7;
    if (ctx->seq.level == LEVEL_LOW) return 7;
    if (r < 1024) return 8;
    if (ctx->seq.level == LEVEL_MAIN) return 8;
    if (r < 2048) return 9;
    return 9;
}

int vertical_f_code(const Encoder* ctx, int r) {
    if (r < 8) return 1;
    if (r < 16) return 2;
    if (r < 32) return 3;
    if (r < 64) return 4;
    return ctx->seq.level == LEVEL_LOW ? 4 : 5;
}

namespace {

// Range limited to what its f_code can represent.
int32_t clamp_range(int32_t range, int32_t f_code) {
    return std::min<int32_t>(range, 4 * (1 << f_code) - 1);
}

template <typename T>
T* alloc_array(int64_t count, int64_t alignment) {
    if (count <= 0 || count > MAX_BUFFER_BYTES / static_cast<int64_t>(sizeof(T))) return nullptr;
    return static_cast<T*>(engine_alloc(count * static_cast<int64_t>(sizeof(T)), alignment));
}

// Upper bound of the bytes one encoding call can store: the pictures it may code (finish
// drains up to M - 1), each at the largest macroblock coding the syntax allows, slice and
// picture headers, the sequence headers with both matrices, and the stuffing rate control
// may add to keep the VBV buffer from overflowing.
int64_t worst_case_output_bytes(const Encoder* ctx) {
    // Per block: DC (up to 11 + 11 bits), 63 escapes of at most 28 bits, end of block.
    constexpr int64_t BLOCK_BITS = 22 + 63 * 28 + 2;
    // Macroblock: address increment escapes, type, quantiser, four vector components.
    constexpr int64_t MB_OVERHEAD_BITS = 64 + 8 + 5 + 4 * 24;
    constexpr int64_t HEADER_BYTES = 4096;
    const int64_t mbs = static_cast<int64_t>(ctx->seq.mb_width) * ctx->seq.mb_height;
    const int64_t mb_bytes = (6 * BLOCK_BITS + MB_OVERHEAD_BITS + 7) / 8;
    const int64_t escapes = ctx->seq.mb_width / 33 + 1;
    const int64_t slice_bytes = ctx->seq.mb_height * (8 + 2 * escapes);
    const double rate = ctx->seq.bit_rate > 0 ? ctx->seq.bit_rate : 0;
    const double fps = ctx->seq.frame_rate > 0 ? ctx->seq.frame_rate : 1;
    const double stuffing_bits = 2 * rate / fps + 7 + rate * 65535.0 / 90000.0;
    const int64_t stuffing = static_cast<int64_t>(std::ceil(stuffing_bits / 8)) + 8;
    const int64_t pictures = std::max(1, ctx->seq.anchor_distance - 1);
    return pictures * (mbs * mb_bytes + slice_bytes + stuffing + HEADER_BYTES) + HEADER_BYTES;
}

}  // namespace

int derive_sequence_parameters(Encoder* ctx, const EncoderSettings* s,
                               const SearchOptions* q) {
    // 1. Identification text and the values no setting controls.
    ctx->seq.constrained_parameters_flag = 0;
    ctx->seq.chroma_format = 1;
    ctx->seq.matrix_coefficients = 5;
    ctx->seq.intra_dc_precision = 2;
    ctx->seq.picture_structure = 3;
    ctx->seq.progressive_sequence = 1;
    ctx->seq.progressive_frame = 1;
    ctx->seq.top_field_first = 0;
    ctx->seq.repeat_first_field = 0;
    set_by_type(ctx->seq.frame_pred_frame_dct_by_type, 1);
    set_by_type(ctx->seq.q_scale_type_by_type, 0);
    set_by_type(ctx->seq.intra_vlc_format_by_type, 0);
    set_by_type(ctx->seq.alternate_scan_by_type, 0);
    ctx->rc = RateControlState{};

    // 2. Copies of the settings.
    ctx->seq.max_pictures = s->max_pictures;
    ctx->seq.mpeg1_syntax = s->mpeg1_syntax;
    ctx->seq.horizontal_size = s->width;
    ctx->seq.vertical_size = s->height;
    ctx->seq.gop_size = s->gop_size;
    ctx->seq.anchor_distance = s->anchor_distance;
    ctx->seq.aspect_ratio_code = s->aspect_ratio_code;
    ctx->seq.frame_rate_code = s->frame_rate_code;
    ctx->seq.bit_rate = static_cast<double>(s->bit_rate);
    ctx->seq.vbv_buffer_size = s->vbv_buffer_size;
    ctx->seq.profile = s->profile;
    ctx->seq.level = s->level;
    ctx->seq.video_format = s->video_format;
    ctx->seq.colour_primaries = s->colour_primaries;
    ctx->seq.transfer_characteristics = s->transfer_characteristics;
    ctx->seq.display_horizontal_size = s->width;
    ctx->seq.display_vertical_size = s->height;

    // 3. MPEG-2 syntax always signals 10-bit DC precision and the Main level VBV size.
    if (!ctx->seq.mpeg1_syntax) {
        ctx->seq.intra_dc_precision = 2;
        ctx->seq.vbv_buffer_size = 112;
    }

    // 4. GOP structure.
    const int32_t n = ctx->seq.gop_size, m = ctx->seq.anchor_distance;
    if (n <= 0 || m <= 0 || n % m != 0) return -1;

    // 5. Search ranges and f_codes per position in the anchor period.
    ctx->search_params = alloc_array<SearchParams>(m, 16);
    if (!ctx->search_params) return -1;
    for (int j = 0; j < m; ++j) {
        SearchParams& e = ctx->search_params[j];
        e = SearchParams{};
        if (j == 0) {
            e.fwd_range_h = q->p_range_h;
            e.fwd_range_v = q->p_range_v;
        } else {
            e.fwd_range_h = e.bwd_range_h = q->b_range_h;
            e.fwd_range_v = e.bwd_range_v = q->b_range_v;
            e.bwd_f_code_h = horizontal_f_code(ctx, e.bwd_range_h);
            e.bwd_f_code_v = vertical_f_code(ctx, e.bwd_range_v);
        }
        e.fwd_f_code_h = horizontal_f_code(ctx, e.fwd_range_h);
        e.fwd_f_code_v = vertical_f_code(ctx, e.fwd_range_v);
    }

    // 6-9. Validation; frame rate lookup between the two groups of checks.
    if (validate_parameters(ctx) != 0) return -1;
    ctx->seq.frame_rate = frame_rate_for_code(ctx->seq.frame_rate_code);
    if (!ctx->seq.mpeg1_syntax && validate_profile_and_level(ctx) != 0) return -1;
    if (ctx->seq.mpeg1_syntax) ctx->seq.intra_dc_precision = 0;

    // 10. Ranges limited to their f_codes.
    for (int j = 0; j < m; ++j) {
        SearchParams& e = ctx->search_params[j];
        e.fwd_range_h = clamp_range(e.fwd_range_h, e.fwd_f_code_h);
        e.fwd_range_v = clamp_range(e.fwd_range_v, e.fwd_f_code_v);
        if (j > 0) {
            e.bwd_range_h = clamp_range(e.bwd_range_h, e.bwd_f_code_h);
            e.bwd_range_v = clamp_range(e.bwd_range_v, e.bwd_f_code_v);
        }
    }

    // 11. Quantiser matrices.
    choose_quant_matrices(ctx->seq.qdvd_mode, ctx->seq.intra_matrix, ctx->seq.non_intra_matrix,
                          &ctx->seq.load_intra_matrix, &ctx->seq.load_non_intra_matrix);

    // 12. Geometry. Validation bounds the sizes to 16383, so these products fit in 32 bits.
    ctx->seq.mb_width = (ctx->seq.horizontal_size + 15) / 16;
    ctx->seq.mb_height = (ctx->seq.vertical_size + 15) / 16;
    ctx->seq.coded_width = 16 * ctx->seq.mb_width;
    ctx->seq.coded_height = 16 * ctx->seq.mb_height;
    ctx->seq.chroma_width = ctx->seq.coded_width / 2;
    ctx->seq.chroma_height = ctx->seq.coded_height / 2;
    ctx->seq.mb_count = ctx->seq.mb_width * ctx->seq.mb_height;
    ctx->seq.luma_size = ctx->seq.coded_width * ctx->seq.coded_height;
    ctx->seq.chroma_size = ctx->seq.chroma_width * ctx->seq.chroma_height;

    // 13. Per-sequence buffers.
    ctx->block_buffer = alloc_array<int16_t>(BLOCK_BUFFER_BYTES / 2, 32);
    ctx->block_buffer2 = alloc_array<int16_t>(BLOCK_BUFFER_BYTES / 2, 32);
    if (!ctx->block_buffer || !ctx->block_buffer2) return -1;
    const int64_t mb_records = static_cast<int64_t>(ctx->seq.mb_width) * ctx->seq.mb_height;
    ctx->mb_info = static_cast<MacroblockInfo*>(
        mb_records * MB_INFO_BYTES_PER_MB <= MAX_BUFFER_BYTES
            ? engine_alloc(mb_records * MB_INFO_BYTES_PER_MB, 32)
            : nullptr);
    if (!ctx->mb_info) return -1;
    // Room for M uncompressed pictures, or for the most one encoding call can write, whichever
    // is larger, so the writer never runs past the end.
    const int64_t uncompressed =
        static_cast<int64_t>(ctx->seq.coded_width) * 12 * ctx->seq.coded_height / 8 * m;
    ctx->output_buffer_size = std::max(uncompressed, worst_case_output_bytes(ctx));
    if (ctx->output_buffer_size > MAX_BUFFER_BYTES) return -1;
    ctx->output_buffer = static_cast<uint8_t*>(engine_alloc(ctx->output_buffer_size, 32));
    if (!ctx->output_buffer) return -1;
    return frame_store_alloc_planes(&ctx->frames, ctx->seq);
}

}  // namespace qv
