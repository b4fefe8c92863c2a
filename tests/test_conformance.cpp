// Conformance of engine-encode's streams: every preset and TV system, checked by independent
// decoders, the stream checker and the encoder's own reconstruction.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "support/decoders.h"
#include "support/stream_checker.h"
#include "support/y4m.h"

namespace qvtest {
namespace {

const std::string ENCODER =
    std::string(QV_BINARY_DIR) + "/tools/engine-encode/engine-encode" QV_EXE_SUFFIX;

// Coding PSNR floor for the luminance of every picture against its source.
constexpr double LUMA_PSNR_FLOOR = 25.0;
// QDVD codes every second B picture of a pair as a plain copy of the next anchor; with moving
// content such a picture is judged by a lower floor.
constexpr double COPIED_B_PSNR_FLOOR = 18.0;
// The reconstruction and an independent decoder differ only by inverse-transform rounding.
constexpr double FIDELITY_FLOOR = 45.0;
// Drift of that difference along a GOP: PSNRs above this count as equal (no visible error) ...
constexpr double FIDELITY_SATURATION = 60.0;
// ... and the last reference of a GOP may lie at most this far below its I picture.
constexpr double FIDELITY_MAX_FALL = 6.0;

constexpr int MPEG1_MPEG2_GOP = 18;  // engine-encode's GOP for the MPEG1 and MPEG2 presets
constexpr int ANCHOR_DISTANCE = 3;
constexpr const char IDENTIFICATION[] = "quarvelyn";
constexpr uint8_t SCAN_INFO[] = {0x10, 0x0E, 0x00, 0x80, 0x80, 0x00, 0x80,
                                 0x80, 0x00, 0x80, 0x80, 0x00, 0x80, 0x80};

struct Case {
    const char* preset;
    bool pal;
    int quality;
    int width, height;  // the clip's size (the coded size for fixed-size presets)
    int frames;
    const char* source;  // lavfi source
    bool end_code;
};

struct Expected {
    bool mpeg2;
    int n;
    int bit_rate;  // bits per second
    int vbv_units;
    bool closed_all;
    bool header_every_gop;  // a sequence header before every GOP
    bool scan_info;
    bool custom_matrices;
};

Expected expected_for(const Case& c) {
    const std::string p = c.preset;
    const int tv_n = c.pal ? 12 : 15;
    if (p == "mpeg1") return {false, MPEG1_MPEG2_GOP, 4000000, 112, false, false, false, false};
    if (p == "vcd") return {false, tv_n, 1150000, 20, false, true, false, false};
    if (p == "mpeg2") return {true, MPEG1_MPEG2_GOP, 4000000, 112, false, false, false, false};
    if (p == "svcd") return {true, tv_n, 2500000, 112, false, true, true, false};
    if (p == "dvd") return {true, tv_n, 6000000, 112, true, true, false, false};
    return {true, 45, 6000000, 112, true, true, false, true};  // qdvd
}

// f_codes of P and B pictures for the quality level's search ranges.
struct FCodes {
    int p, b;
};

// Enhanced coding searches at least 32 samples in both picture types wherever it searches, and
// twice the level's range in P pictures up to 64 (quality 5 on).
FCodes f_codes_for(int quality, bool enhanced) {
    if (enhanced && quality > 0) return {quality < 5 ? 4 : 5, quality < 9 ? 4 : 5};
    switch (quality) {
        case 0:
            return {1, 1};  // ranges 4 and 4
        case 1:
            return {2, 1};  // 8 and 4
        case 2:
            return {3, 2};  // 16 and 8
        default:
            return {5, 5};  // quality 9: 64 and 64
    }
}

// Each case in both coding modes of the tool.
class Conformance : public ::testing::TestWithParam<std::tuple<Case, const char*>> {
  protected:
    void SetUp() override {
        if (find_program(ENCODER).empty())
            GTEST_SKIP() << "engine-encode not built yet (" << ENCODER << ")";
        if (find_program("ffmpeg").empty()) GTEST_SKIP() << "ffmpeg not installed";
        ASSERT_FALSE(dir.path.empty());
    }

    // Makes the source clip, blanking the rows the encoder blanks (the last two luminance rows
    // black, the last chroma row neutral) so that the comparison measures coding alone.
    void make_source(const Case& c) {
        const int rate_num = c.pal ? 25 : 30000;
        const int rate_den = c.pal ? 1 : 1001;
        const std::string raw = dir.file("raw.y4m");
        ASSERT_EQ(make_lavfi_clip(c.source, c.width, c.height, rate_num, rate_den, c.frames, raw),
                  "");
        ASSERT_EQ(read_y4m(raw, source), "");
        ASSERT_EQ(source.frames.size(), static_cast<size_t>(c.frames));
        const int cw = chroma_extent(c.width);
        for (Picture420& p : source.frames) {
            std::fill(p.y.end() - 2 * c.width, p.y.end(), uint8_t{0});
            std::fill(p.cb.end() - cw, p.cb.end(), uint8_t{128});
            std::fill(p.cr.end() - cw, p.cr.end(), uint8_t{128});
        }
        ASSERT_EQ(write_y4m(dir.file("source.y4m"), source), "");
    }

    TempDir dir;
    Y4mVideo source;
};

TEST_P(Conformance, StreamDecodesAndFollowsThePreset) {
    const Case& c = std::get<0>(GetParam());
    const std::string mode = std::get<1>(GetParam());
    const Expected e = expected_for(c);
    make_source(c);
    if (HasFatalFailure()) return;

    const std::string stream_path = dir.file("out.m2v");
    const std::string recon_path = dir.file("recon.y4m");
    std::vector<std::string> args = {ENCODER,
                                     "--preset",
                                     c.preset,
                                     "--tv",
                                     c.pal ? "pal" : "ntsc",
                                     "--quality",
                                     std::to_string(c.quality),
                                     "--frames",
                                     std::to_string(c.frames),
                                     "--recon",
                                     recon_path,
                                     "--mode",
                                     mode};
    args.push_back(c.end_code ? "--end-code" : "--no-end-code");
    args.push_back(dir.file("source.y4m"));
    args.push_back(stream_path);
    const RunResult enc = run_program(args);
    ASSERT_TRUE(enc.started);
    ASSERT_EQ(enc.exit_status, 0) << enc.stderr_text;

    // --- Syntax and header fields -------------------------------------------------------
    std::vector<uint8_t> bytes;
    ASSERT_EQ(read_file_bytes(stream_path, bytes), "");
    ParsedStream ps;
    ASSERT_EQ(parse_stream(bytes, ps), "");
    const SequenceInfo& q = ps.sequence;
    EXPECT_EQ(q.mpeg2, e.mpeg2);
    EXPECT_EQ(q.horizontal_size, c.width);
    EXPECT_EQ(q.vertical_size, c.height);
    EXPECT_EQ(q.frame_rate_code, c.pal ? 3 : 4);
    EXPECT_EQ(q.bit_rate_units, static_cast<uint32_t>((e.bit_rate + 399) / 400));
    EXPECT_EQ(q.vbv_buffer_units, static_cast<uint32_t>(e.vbv_units));
    EXPECT_FALSE(q.constrained_parameters_flag);
    EXPECT_EQ(q.load_intra_quantiser_matrix, e.custom_matrices);
    EXPECT_EQ(q.load_non_intra_quantiser_matrix, e.custom_matrices);
    EXPECT_EQ(ps.ends_with_sequence_end, c.end_code);
    if (e.mpeg2) {
        EXPECT_EQ(q.profile_and_level_indication, 0x48);
        EXPECT_EQ(q.progressive_sequence, 1);
        EXPECT_EQ(q.chroma_format, 1);
        EXPECT_EQ(q.low_delay, 0);
        EXPECT_TRUE(q.has_display_extension);
        EXPECT_EQ(q.video_format, c.pal ? 1 : 2);
        EXPECT_EQ(q.colour_primaries, c.pal ? 5 : 4);
        EXPECT_EQ(q.transfer_characteristics, c.pal ? 5 : 4);
        EXPECT_EQ(q.matrix_coefficients, 5);
        EXPECT_EQ(q.display_horizontal_size, c.width);
        EXPECT_EQ(q.display_vertical_size, c.height);
    } else {
        for (const StartCode& sc : ps.start_codes) EXPECT_NE(sc.code, SC_EXTENSION);
    }
    EXPECT_EQ(q.sequence_header_count, e.header_every_gop ? static_cast<int>(ps.gops.size()) : 1);
    for (size_t g = 0; g < ps.gops.size(); ++g) {
        EXPECT_EQ(ps.gops[g].after_sequence_header, g == 0 || e.header_every_gop) << "GOP " << g;
    }

    // Identification once, right after the first sequence header (enhanced VCD and SVCD streams
    // leave it out: the disc image builder reads their user data as its own records); scan
    // information after every I picture header of the SVCD presets and nowhere else.
    int identification = 0;
    int scan_info = 0;
    for (const UserData& u : ps.user_data) {
        const std::string text(u.bytes.begin(), u.bytes.end());
        if (text == IDENTIFICATION) {
            ++identification;
            EXPECT_EQ(u.place, UserDataPlace::Sequence);
            EXPECT_LT(u.offset, ps.gops.front().offset);
        } else if (std::equal(u.bytes.begin(), u.bytes.end(), std::begin(SCAN_INFO),
                              std::end(SCAN_INFO))) {
            ++scan_info;
            ASSERT_EQ(u.place, UserDataPlace::Picture);
            EXPECT_EQ(ps.pictures[static_cast<size_t>(u.picture_index)].picture_coding_type,
                      PICTURE_I);
        } else {
            ADD_FAILURE() << "unexpected user data of " << u.bytes.size() << " bytes";
        }
    }
    const bool disc_video = std::string(c.preset) == "vcd" || std::string(c.preset) == "svcd";
    EXPECT_EQ(identification, mode == "enhanced" && disc_video ? 0 : 1);
    EXPECT_EQ(scan_info, e.scan_info ? static_cast<int>(ps.gops.size()) : 0);

    const int mb_rows = (c.height + 15) / 16;
    const FCodes f = f_codes_for(c.quality, mode == "enhanced");
    ASSERT_EQ(ps.pictures.size(), static_cast<size_t>(c.frames));
    for (size_t i = 0; i < ps.pictures.size(); ++i) {
        const PictureInfo& p = ps.pictures[i];
        SCOPED_TRACE("picture " + std::to_string(i));
        ASSERT_EQ(p.slice_count, mb_rows);  // one slice per macroblock row
        for (int r = 0; r < mb_rows; ++r) EXPECT_EQ(p.slice_rows[static_cast<size_t>(r)], r);
        for (int qs : p.slice_quantisers) {
            EXPECT_GE(qs, 2);
            EXPECT_LE(qs, 31);
        }
        const int type = p.picture_coding_type;
        if (e.mpeg2) {
            ASSERT_TRUE(p.has_coding_extension);
            const int fwd = type == PICTURE_I ? 15 : type == PICTURE_P ? f.p : f.b;
            const int bwd = type == PICTURE_B ? f.b : 15;
            EXPECT_EQ(p.f_code[0][0], fwd);
            EXPECT_EQ(p.f_code[0][1], fwd);
            EXPECT_EQ(p.f_code[1][0], bwd);
            EXPECT_EQ(p.f_code[1][1], bwd);
            // Enhanced coding lowers the DC precision where the quantiser is coarse.
            if (mode == "enhanced") {
                EXPECT_GE(p.intra_dc_precision, 0);
                EXPECT_LE(p.intra_dc_precision, 2);
            } else {
                EXPECT_EQ(p.intra_dc_precision, 2);
            }
            EXPECT_EQ(p.picture_structure, 3);
            EXPECT_EQ(p.top_field_first, 0);
            EXPECT_EQ(p.frame_pred_frame_dct, 1);
            EXPECT_EQ(p.concealment_motion_vectors, 0);
            // Enhanced MPEG-2 coding takes the non-linear quantiser scale.
            EXPECT_EQ(p.q_scale_type, mode == "enhanced" ? 1 : 0);
            EXPECT_EQ(p.intra_vlc_format, 0);
            EXPECT_EQ(p.alternate_scan, 0);
            EXPECT_EQ(p.repeat_first_field, 0);
            EXPECT_EQ(p.chroma_420_type, 1);
            EXPECT_EQ(p.progressive_frame, 1);
            EXPECT_EQ(p.composite_display_flag, 0);
        } else {
            if (type != PICTURE_I) {
                EXPECT_EQ(p.forward_f_code, type == PICTURE_P ? f.p : f.b);
            }
            if (type == PICTURE_B) {
                EXPECT_EQ(p.backward_f_code, f.b);
            }
        }
    }

    // --- GOP structure and buffer model ------------------------------------------------
    EXPECT_EQ(check_gop_structure(ps, e.n, ANCHOR_DISTANCE, e.closed_all), "");
    EXPECT_EQ(check_vbv(ps), "");

    // --- Independent decoders ----------------------------------------------------------
    const DecodeResult ff = decode_with_ffmpeg(stream_path, dir);
    ASSERT_TRUE(ff.ok()) << "ffmpeg exit " << ff.exit_status << ": " << ff.log << ff.error;
    ASSERT_EQ(ff.frames.size(), static_cast<size_t>(c.frames));
    if (!find_program("mpeg2dec").empty()) {
        const DecodeResult lm = decode_with_mpeg2dec(stream_path, dir, c.width, c.height);
        ASSERT_TRUE(lm.ok()) << "mpeg2dec exit " << lm.exit_status << ": " << lm.log << lm.error;
        EXPECT_EQ(lm.frames.size(), static_cast<size_t>(c.frames));
        std::vector<PicturePsnr> between;
        ASSERT_EQ(psnr_list(ff.frames, lm.frames, between), "");
        for (size_t i = 0; i < between.size(); ++i)
            EXPECT_GT(between[i].y, FIDELITY_FLOOR) << "decoders disagree on picture " << i;
    }

    // Coding quality: decoded picture k shows source picture k.
    const std::vector<int> rank = display_ranks(ps);
    std::vector<bool> copied(ps.pictures.size(), false);  // indexed by display position
    if (std::string(c.preset) == "qdvd") {
        for (size_t i = 1; i < ps.pictures.size(); ++i) {
            copied[static_cast<size_t>(rank[i])] =
                ps.pictures[i].picture_coding_type == PICTURE_B &&
                ps.pictures[i - 1].picture_coding_type == PICTURE_B;
        }
    }
    std::vector<PicturePsnr> coding;
    ASSERT_EQ(psnr_list(source.frames, ff.frames, coding), "");
    double lowest = PSNR_CAP;
    for (size_t k = 0; k < coding.size(); ++k) {
        EXPECT_GT(coding[k].y, copied[k] ? COPIED_B_PSNR_FLOOR : LUMA_PSNR_FLOOR)
            << "display picture " << k;
        if (!copied[k]) lowest = std::min(lowest, coding[k].y);
    }
    RecordProperty("lowest_luma_psnr", std::to_string(lowest));

    // --- Fidelity: the encoder's reconstruction is what a decoder shows ------------------
    Y4mVideo recon;
    ASSERT_EQ(read_y4m(recon_path, recon), "");
    std::vector<size_t> references;  // stream indices of I and P pictures, coding order
    for (size_t i = 0; i < ps.pictures.size(); ++i) {
        if (ps.pictures[i].picture_coding_type != PICTURE_B) references.push_back(i);
    }
    // The reconstruction holds every picture in display order, or only the references.
    ASSERT_TRUE(recon.frames.size() == ff.frames.size() || recon.frames.size() == references.size())
        << recon.frames.size() << " reconstructed pictures";
    const bool all_pictures = recon.frames.size() == ff.frames.size();
    std::vector<double> fidelity(ps.pictures.size(), PSNR_CAP);
    for (size_t k = 0; k < references.size(); ++k) {
        const size_t i = references[k];
        const size_t shown = static_cast<size_t>(rank[i]);
        const Picture420& r = recon.frames[all_pictures ? shown : k];
        ASSERT_EQ(r.width, c.width);
        ASSERT_EQ(r.height, c.height);
        const PicturePsnr v = picture_psnr(r, ff.frames[shown]);
        fidelity[i] = std::min({v.y, v.cb, v.cr});
        EXPECT_GT(fidelity[i], FIDELITY_FLOOR)
            << "reference picture " << i << " (display " << shown << ")";
    }
    if (all_pictures) {
        // B pictures are no reference, but their reconstruction is shown all the same.
        std::vector<PicturePsnr> shown;
        ASSERT_EQ(psnr_list(recon.frames, ff.frames, shown), "");
        for (size_t k = 0; k < shown.size(); ++k)
            EXPECT_GT(std::min({shown[k].y, shown[k].cb, shown[k].cr}), FIDELITY_FLOOR)
                << "display picture " << k;
    }
    for (size_t g = 0; g < ps.gops.size(); ++g) {
        const size_t first = static_cast<size_t>(ps.gops[g].first_picture);
        const size_t end = g + 1 < ps.gops.size()
                               ? static_cast<size_t>(ps.gops[g + 1].first_picture)
                               : ps.pictures.size();
        double at_i = std::min(fidelity[first], FIDELITY_SATURATION);
        for (size_t i = first; i < end; ++i) {
            if (ps.pictures[i].picture_coding_type == PICTURE_B) continue;
            EXPECT_GE(std::min(fidelity[i], FIDELITY_SATURATION), at_i - FIDELITY_MAX_FALL)
                << "reconstruction drifts from the decoder along GOP " << g << " at picture " << i;
        }
    }
}

// Presets × TV systems, with the quality levels 0, 1, 2 and 9 spread over them (DVD's quality 9
// on the zoom, where the mode decision changes most); clip lengths leave different remainders
// modulo M so that the end of the stream varies.
INSTANTIATE_TEST_SUITE_P(
    Presets, Conformance,
    ::testing::Combine(::testing::Values(Case{"mpeg1", false, 0, 352, 240, 40, "testsrc2", false},
                                         Case{"mpeg1", true, 9, 352, 288, 38, "mandelbrot", true},
                                         Case{"vcd", false, 9, 352, 240, 32, "mandelbrot", false},
                                         Case{"vcd", true, 1, 352, 288, 28, "testsrc2", true},
                                         Case{"mpeg2", false, 2, 640, 480, 39, "testsrc2", false},
                                         Case{"mpeg2", true, 0, 704, 576, 40, "testsrc2", true},
                                         Case{"svcd", false, 1, 480, 480, 32, "testsrc2", true},
                                         Case{"svcd", true, 2, 480, 576, 26, "testsrc2", false},
                                         Case{"dvd", false, 0, 720, 480, 33, "testsrc2", false},
                                         Case{"dvd", true, 1, 720, 576, 28, "testsrc2", true},
                                         Case{"dvd", false, 9, 720, 480, 31, "mandelbrot", true},
                                         Case{"qdvd", false, 2, 720, 480, 50, "testsrc2", true},
                                         Case{"qdvd", true, 9, 720, 576, 49, "testsrc2", false}),
                       ::testing::Values("compatible", "enhanced")),
    [](const auto& info) {
        const Case& c = std::get<0>(info.param);
        const std::string mode = std::get<1>(info.param);
        return std::string(c.preset) + (c.pal ? "Pal" : "Ntsc") + "Q" + std::to_string(c.quality) +
               (mode == "enhanced" ? "Enhanced" : "Compatible");
    });

}  // namespace
}  // namespace qvtest
