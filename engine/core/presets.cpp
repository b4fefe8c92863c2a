// Presets and the derivation of the sequence parameters, picture geometry and per-sequence buffers.
#include "engine/core/presets.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/common/field_cadence.h"
#include "engine/core/encoder_state.h"
#include "engine/core/stream_messages.h"
#include "engine/core/validation.h"
#include "engine/dsp/quantise.h"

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

// A VCD player has a 40 KiB (327680-bit, 20-unit) buffer. VCD and SVCD repeat the sequence
// header before every GOP: disc authoring places entry points only there, and a player can start
// at no other place.
constexpr PresetValues VCD_NTSC = {Source::FIXED, 352, 240, Source::FIXED, 15, 3, Source::FIXED,
                                   4, 1150000, 20, 0, 0, 2, 4, 4, 0, 1};
constexpr PresetValues VCD_PAL = {Source::FIXED, 352, 288, Source::FIXED, 12, 3, Source::FIXED,
                                  3, 1150000, 20, 0, 0, 1, 5, 5, 0, 1};
constexpr PresetValues SVCD_NTSC = {Source::FIXED, 480, 480, Source::FIXED, 15, 3, Source::FIXED,
                                    4, 2500000, 112, 4, 8, 2, 4, 4, 0, 1};
constexpr PresetValues SVCD_PAL = {Source::FIXED, 480, 576, Source::FIXED, 12, 3, Source::FIXED,
                                   3, 2500000, 112, 4, 8, 1, 5, 5, 0, 1};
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
    // Presets that take the user's GOP also take the user's choice of closed GOPs and repeated
    // sequence headers; the others fix both.
    if (p->gop != Source::USER_GOP) {
        s->closed_gops = p->closed_gops;
        s->sequence_header_every_gop = p->sequence_header_every_gop;
    }
    if (s->preset_type == PRESET_SVCD_NTSC || s->preset_type == PRESET_SVCD_PAL)
        ctx->seq.scan_info_user_data = 1;
    return 0;
}

int horizontal_f_code(int level, int r) {
    if (r < 8) return 1;
    if (r < 16) return 2;
    if (r < 32) return 3;
    if (r < 64) return 4;
    if (r < 128) return 5;
    if (r < 256) return 6;
    if (r < 512) return 7;
    if (level == LEVEL_LOW) return 7;
    if (r < 1024) return 8;
    if (level == LEVEL_MAIN) return 8;
    if (r < 2048) return 9;
    return 9;
}

int vertical_f_code(int level, int r) {
    if (r < 8) return 1;
    if (r < 16) return 2;
    if (r < 32) return 3;
    if (r < 64) return 4;
    return level == LEVEL_LOW ? 4 : 5;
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

namespace {

// The values no setting controls: frame pictures of a progressive 4:2:0 sequence, frame DCT,
// linear quantiser scale, zig-zag scan and the standard's default colour matrix.
void set_fixed_values(SequenceParameters* seq) {
    seq->constrained_parameters_flag = 0;
    seq->chroma_format = 1;
    seq->matrix_coefficients = 5;
    seq->intra_dc_precision = 2;
    seq->picture_structure = 3;
    seq->progressive_sequence = 1;
    seq->pulldown = 0;
    set_by_type(seq->frame_pred_frame_dct_by_type, 1);
    set_by_type(seq->q_scale_type_by_type, 0);
    set_by_type(seq->intra_vlc_format_by_type, 0);
    set_by_type(seq->alternate_scan_by_type, 0);
}

// Enhanced MPEG-2 coding of an interlaced source codes frame pictures of an interlaced
// sequence in the source's field order, each macroblock choosing frame or field coding, with
// the alternate scan; MPEG-1 has no such syntax and codes the frames as they come.
void set_field_order(SequenceParameters* seq, int32_t field_order) {
    const bool fields =
        field_order == FIELD_ORDER_TOP_FIRST || field_order == FIELD_ORDER_BOTTOM_FIRST;
    // A film source's pulldown shows progressive frames.
    if (!seq->enhanced || seq->mpeg1_syntax || !fields || seq->pulldown) return;
    seq->interlaced = field_order;
    seq->progressive_sequence = 0;
    set_by_type(seq->frame_pred_frame_dct_by_type, 0);
    // The alternate scan follows the field blocks' taller spectra: at 6 Mbit/s +0.03 to
    // +0.81 dB on interlaced clips, at 4 Mbit/s -0.03 to +0.23 dB.
    set_by_type(seq->alternate_scan_by_type, 1);
}

void copy_settings(SequenceParameters* seq, const EncoderSettings* s) {
    seq->max_pictures = s->max_pictures;
    seq->mpeg1_syntax = s->mpeg1_syntax;
    seq->horizontal_size = s->width;
    seq->vertical_size = s->height;
    seq->gop_size = s->gop_size;
    seq->anchor_distance = s->anchor_distance;
    seq->aspect_ratio_code = s->aspect_ratio_code;
    seq->frame_rate_code = s->frame_rate_code;
    // Coded at the rate the sequence header declares (rounded up to its units), so that the
    // buffer model a decoder builds from the header agrees with the vbv_delay values.
    const double units = std::ceil(static_cast<double>(s->bit_rate) / BIT_RATE_UNIT);
    seq->bit_rate = s->bit_rate > 0 ? units * BIT_RATE_UNIT : static_cast<double>(s->bit_rate);
    seq->vbv_buffer_size = s->vbv_buffer_size;
    seq->profile = s->profile;
    seq->level = s->level;
    seq->video_format = s->video_format;
    seq->colour_primaries = s->colour_primaries;
    seq->transfer_characteristics = s->transfer_characteristics;
    seq->display_horizontal_size = s->width;
    seq->display_vertical_size = s->height;
    // MPEG-2 syntax always signals 10-bit DC precision and the Main level VBV size.
    if (!seq->mpeg1_syntax) {
        seq->intra_dc_precision = 2;
        seq->vbv_buffer_size = 112;
    }
}

// MPEG-1 has one f_code per direction for both components: the one the larger range needs.
void share_mpeg1_f_codes(SearchParams* e, int level, bool backward) {
    const int32_t forward = std::max(e->fwd_range_h, e->fwd_range_v);
    e->fwd_f_code_h = e->fwd_f_code_v = horizontal_f_code(level, forward);
    if (!backward) return;
    const int32_t back = std::max(e->bwd_range_h, e->bwd_range_v);
    e->bwd_f_code_h = e->bwd_f_code_v = horizontal_f_code(level, back);
}

// Position 0 of the anchor period is the P picture, the others are B pictures; each range gets
// the smallest f_code that reaches it at the sequence's level.
void set_search_params(SearchParams* params, int m, int level, bool mpeg1, const SearchOptions* q) {
    for (int j = 0; j < m; ++j) {
        SearchParams& e = params[j];
        e = SearchParams{};
        if (j == 0) {
            e.fwd_range_h = q->p_range_h;
            e.fwd_range_v = q->p_range_v;
        } else {
            e.fwd_range_h = e.bwd_range_h = q->b_range_h;
            e.fwd_range_v = e.bwd_range_v = q->b_range_v;
            e.bwd_f_code_h = horizontal_f_code(level, e.bwd_range_h);
            e.bwd_f_code_v = vertical_f_code(level, e.bwd_range_v);
        }
        e.fwd_f_code_h = horizontal_f_code(level, e.fwd_range_h);
        e.fwd_f_code_v = vertical_f_code(level, e.fwd_range_v);
        if (mpeg1) share_mpeg1_f_codes(&e, level, j > 0);
    }
}

// Ranges limited to what their f_codes can represent (the level may have capped the f_code).
void clamp_search_ranges(SearchParams* params, int m) {
    for (int j = 0; j < m; ++j) {
        SearchParams& e = params[j];
        e.fwd_range_h = clamp_range(e.fwd_range_h, e.fwd_f_code_h);
        e.fwd_range_v = clamp_range(e.fwd_range_v, e.fwd_f_code_v);
        if (j > 0) {
            e.bwd_range_h = clamp_range(e.bwd_range_h, e.bwd_f_code_h);
            e.bwd_range_v = clamp_range(e.bwd_range_v, e.bwd_f_code_v);
        }
    }
}

// Validation bounds the sizes to 16383, so these products fit in 32 bits.
void set_geometry(SequenceParameters* seq) {
    seq->mb_width = (seq->horizontal_size + 15) / 16;
    seq->mb_height = (seq->vertical_size + 15) / 16;
    seq->coded_width = 16 * seq->mb_width;
    seq->coded_height = 16 * seq->mb_height;
    seq->chroma_width = seq->coded_width / 2;
    seq->chroma_height = seq->coded_height / 2;
    seq->mb_count = seq->mb_width * seq->mb_height;
    seq->luma_size = seq->coded_width * seq->coded_height;
    seq->chroma_size = seq->chroma_width * seq->chroma_height;
}

// Block buffers, macroblock records, the output buffer and the frame store's planes.
int allocate_sequence_buffers(Encoder* ctx) {
    const SequenceParameters& seq = ctx->seq;
    ctx->block_buffer = alloc_array<int16_t>(BLOCK_BUFFER_BYTES / 2, 32);
    ctx->block_buffer2 = alloc_array<int16_t>(BLOCK_BUFFER_BYTES / 2, 32);
    if (!ctx->block_buffer || !ctx->block_buffer2) return -1;
    const int64_t mb_records = static_cast<int64_t>(seq.mb_width) * seq.mb_height;
    ctx->mb_info = static_cast<MacroblockInfo*>(
        mb_records * MB_INFO_BYTES_PER_MB <= MAX_BUFFER_BYTES
            ? engine_alloc(mb_records * MB_INFO_BYTES_PER_MB, 32)
            : nullptr);
    if (!ctx->mb_info) return -1;
    // Room for M uncompressed pictures, or for the most one encoding call can write, whichever
    // is larger, so the writer never runs past the end.
    const int64_t uncompressed =
        static_cast<int64_t>(seq.coded_width) * 12 * seq.coded_height / 8 * seq.anchor_distance;
    ctx->output_buffer_size = std::max(uncompressed, worst_case_output_bytes(ctx));
    if (ctx->output_buffer_size > MAX_BUFFER_BYTES) {
        report_check(ctx, CHECK_BUFFER_SIZE,
                     "the stream's output buffer (room for M pictures) would exceed 2 GB: "
                     "fewer B pictures or a smaller picture");
        return -1;
    }
    ctx->output_buffer = static_cast<uint8_t*>(engine_alloc(ctx->output_buffer_size, 32));
    if (!ctx->output_buffer) return -1;
    return frame_store_alloc_planes(&ctx->frames, seq);
}

}  // namespace

namespace {

// The longest GOP a disc player takes at 29.97 or 30 frames/s: 18 frames, 36 fields.
constexpr int64_t DISC_MAX_GOP_FIELDS = 36;

// Soft pulldown (enhanced MPEG-2 coding, at the host's request): each film frame is coded once
// and shown for three and two fields in turn, in an interlaced sequence. A disc's GOP limit is
// in fields: a preset's own GOP shrinks to the whole anchor periods whose pictures fit it
// wherever the cadence starts (DVD and SVCD: 12 pictures, 30 fields); a GOP the host chose
// (StreamOptions::gop_size) beyond it is refused.
int take_pulldown(Encoder* ctx, const EncoderSettings* s) {
    SequenceParameters& seq = ctx->seq;
    const int32_t mode = ctx->options.pulldown;
    if (!seq.enhanced || mode == PULLDOWN_NONE) return 0;
    if (mode != PULLDOWN_3_2) {
        stream_message(ctx, "unknown pulldown mode");
        return -1;
    }
    if (seq.mpeg1_syntax) {
        stream_message(ctx, "3:2 pulldown needs MPEG-2 syntax: MPEG-1 cannot repeat a field");
        return -1;
    }
    seq.pulldown = PULLDOWN_3_2;
    seq.progressive_sequence = 0;
    const PresetValues* p = preset_values(s->preset_type);
    const int32_t n = seq.gop_size, m = seq.anchor_distance;
    if (!p || p->gop == Source::USER_GOP || n <= 0 || m <= 0) return 0;
    int32_t pictures = n / m * m;
    while (pictures > m && pulldown_most_fields(pictures) > DISC_MAX_GOP_FIELDS) pictures -= m;
    if (pictures != n && ctx->options.gop_size > 0) {
        char text[200];
        std::snprintf(text, sizeof text,
                      "GOP of %d pictures with 3:2 pulldown: it shows up to %lld fields, disc "
                      "players take %lld; at most %d pictures",
                      n, static_cast<long long>(pulldown_most_fields(n)),
                      static_cast<long long>(DISC_MAX_GOP_FIELDS), pictures);
        stream_message(ctx, text);
        return -1;
    }
    seq.gop_size = pictures;
    return 0;
}

// Pulldown fills frames of 29.97 or 30 per second from film at 23.976 or 24; rates up to 24
// are refused by the repeat_first_field checks before.
int check_pulldown_rate(const Encoder* ctx) {
    const SequenceParameters& seq = ctx->seq;
    if (!seq.pulldown || seq.frame_rate_code == 4 || seq.frame_rate_code == 5) return 0;
    stream_message(ctx,
                   "3:2 pulldown shows film at 29.97 or 30 frames/s: frame_rate_code 4 or 5 only");
    return -1;
}

}  // namespace

int derive_sequence_parameters(Encoder* ctx, const EncoderSettings* s, const SearchOptions* q) {
    SequenceParameters& seq = ctx->seq;
    set_fixed_values(&seq);
    ctx->rc = RateControlState{};
    copy_settings(&seq, s);
    if (take_pulldown(ctx, s) != 0) return -1;
    set_field_order(&seq, ctx->options.field_order);
    const int32_t n = seq.gop_size, m = seq.anchor_distance;
    if (n <= 0 || m <= 0 || n % m != 0) return -1;
    ctx->search_params = alloc_array<SearchParams>(m, 16);
    if (!ctx->search_params) return -1;
    set_search_params(ctx->search_params, m, seq.level, seq.mpeg1_syntax == 1, q);
    // The profile and level checks need the frame rate; the syntax checks come before it.
    if (validate_parameters(ctx) != 0) return -1;
    seq.frame_rate = frame_rate_for_code(seq.frame_rate_code);
    if (!seq.mpeg1_syntax && validate_profile_and_level(ctx) != 0) return -1;
    if (check_pulldown_rate(ctx) != 0) return -1;
    if (seq.mpeg1_syntax) seq.intra_dc_precision = 0;
    clamp_search_ranges(ctx->search_params, m);
    choose_quant_matrices(seq.qdvd_mode, seq.intra_matrix, seq.non_intra_matrix,
                          &seq.load_intra_matrix, &seq.load_non_intra_matrix);
    set_geometry(&seq);
    return allocate_sequence_buffers(ctx);
}

}  // namespace qv
