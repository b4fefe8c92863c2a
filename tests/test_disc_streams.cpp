// VCD and SVCD streams through the disc tools (multiplexer, image builder), noisy DVD streams
// through the multiplexer, NTSC film on DVD with pulldown (multiplexer, authoring), streams cut at
// every GOP, and the tallest MPEG-1 pictures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "support/decoders.h"
#include "support/engine_fixture.h"
#include "support/stream_checker.h"
#include "support/write_file.h"

namespace {

using namespace qvtest;

std::vector<uint8_t> encode_with_end_code(StreamSetup* s, int frames) {
    s->settings.write_end_code = 1;
    return encode_stream(s, frames);
}

// Lines of a tool's output that warn. Compatible streams carry the identification user data,
// which the image builder reads as a disc tag of its own and warns at; enhanced ones leave it out.
std::string warnings_in(const std::string& text, bool identification) {
    std::istringstream in(text);
    std::string line, found;
    while (std::getline(in, line)) {
        if (line.find("WARN") == std::string::npos && line.find("rror") == std::string::npos)
            continue;
        if (identification && line.find("unknown user data tag") != std::string::npos) continue;
        found += line + "\n";
    }
    return found;
}

struct DiscCase {
    const char* name;
    int preset, tv, width, height;
    const char* mplex_format;  // mplex -f
    const char* image_type;    // vcdxgen -t
};

const DiscCase DISC_CASES[] = {
    {"VcdPal", PRESET_INDEX_VCD, TV_PAL, 352, 288, "1", "vcd2"},
    {"VcdNtsc", PRESET_INDEX_VCD, TV_NTSC, 352, 240, "1", "vcd2"},
    {"SvcdPal", PRESET_INDEX_SVCD, TV_PAL, 480, 576, "4", "svcd"},
    {"SvcdNtsc", PRESET_INDEX_SVCD, TV_NTSC, 480, 480, "4", "svcd"},
};

class DiscStreams : public ::testing::TestWithParam<std::tuple<DiscCase, int>> {
  protected:
    void SetUp() override { encoder_set_coding_mode(std::get<1>(GetParam())); }
    void TearDown() override { encoder_set_coding_mode(CODING_COMPATIBLE); }
    const DiscCase& disc() const { return std::get<0>(GetParam()); }
    bool identification() const { return std::get<1>(GetParam()) == CODING_COMPATIBLE; }
};

constexpr int DISC_FRAMES = 40;   // three GOPs and more
constexpr int NOISE_FRAMES = 16;  // the first GOP and the next I picture

// Appends what the open engine has coded so far.
void append_output(std::vector<uint8_t>* stream) {
    const uint8_t* d;
    size_t n;
    encoder_fetch_output(&d, &n);
    stream->insert(stream->end(), d, d + n);
}

// Multiplexed without under-runs, imaged with entry points at two later GOPs, no warnings.
TEST_P(DiscStreams, MultiplexAndImageWithEntryPoints) {
    QV_REQUIRE_PROGRAM("ffmpeg");
    QV_REQUIRE_PROGRAM("mplex");
    QV_REQUIRE_PROGRAM("vcdxgen");
    QV_REQUIRE_PROGRAM("vcdxbuild");
    const DiscCase& c = disc();
    TempDir dir;
    StreamSetup s = make_setup(c.preset, c.tv, c.width, c.height, 4);
    const std::vector<uint8_t> stream = encode_with_end_code(&s, DISC_FRAMES);
    ASSERT_FALSE(stream.empty());
    const std::string video = dir.file("video.m2v"), audio = dir.file("audio.mp2");
    const std::string muxed = dir.file("muxed.mpg"), xml = dir.file("disc.xml");
    ASSERT_TRUE(write_file(video, stream));
    RunResult r = run_program({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                               "anullsrc=r=44100:cl=stereo", "-t", "2", "-c:a", "mp2", "-b:a",
                               "224k", audio});
    ASSERT_EQ(r.exit_status, 0) << r.stderr_text;

    r = run_program({"mplex", "-f", c.mplex_format, "-o", muxed, video, audio});
    ASSERT_EQ(r.exit_status, 0) << r.stderr_text;
    EXPECT_NE(r.stderr_text.find("no under-runs detected"), std::string::npos) << r.stderr_text;
    EXPECT_EQ(warnings_in(r.stderr_text, identification()), "");

    r = run_program({"vcdxgen", "-t", c.image_type, "-o", xml, muxed});
    ASSERT_EQ(r.exit_status, 0) << r.stderr_text;
    std::vector<uint8_t> text;
    ASSERT_EQ(read_file_bytes(xml, text), "");
    std::string description(text.begin(), text.end());
    // Chapters half-way into the second and third GOP (0.6 s and 1.1 s).
    const std::string item = "id=\"sequence-00\"/>";
    const size_t at = description.find(item);
    ASSERT_NE(at, std::string::npos) << description;
    description.replace(at, item.size(),
                        "id=\"sequence-00\"><entry id=\"chapter-1\">0.6</entry>"
                        "<entry id=\"chapter-2\">1.1</entry></sequence-item>");
    ASSERT_TRUE(write_file(
        xml, std::span(reinterpret_cast<const uint8_t*>(description.data()), description.size())));
    r = run_program({"vcdxbuild", "-c", dir.file("disc.cue"), "-b", dir.file("disc.bin"), xml});
    ASSERT_EQ(r.exit_status, 0) << r.stderr_text;
    EXPECT_EQ(warnings_in(r.stderr_text, identification()), "");
}

// Grey noise of +-100, fresh in every frame: the largest pictures the rate allows from the first
// picture on.
std::vector<uint8_t> noise_frame(int width, int height, int t) {
    std::vector<uint8_t> f(static_cast<size_t>(width) * height * 3 / 2);
    uint32_t state = static_cast<uint32_t>(t) * 7919u + 17u;
    for (uint8_t& v : f) {
        state = state * 1664525u + 1013904223u;
        v = static_cast<uint8_t>(28 + (state >> 8) % 201);
    }
    return f;
}

// Silent MPEG-1 layer II audio of one second, for the multiplexers.
std::string make_audio(const TempDir& dir, const char* sample_rate) {
    const std::string audio = dir.file("audio.mp2");
    const RunResult r = run_program({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                     std::string("anullsrc=r=") + sample_rate + ":cl=stereo", "-t",
                                     "1", "-c:a", "mp2", "-b:a", "224k", audio});
    return r.exit_status == 0 ? audio : "";
}

// Codes noise with the setup and multiplexes it with the audio: "" or what went wrong (mplex
// failing, or warning that data arrives too late).
std::string multiplex_noise(const TempDir& dir, StreamSetup* s, int width, int height,
                            const char* mplex_format, const std::string& audio) {
    s->settings.write_end_code = 1;
    std::vector<uint8_t> stream;
    if (open_engine(s) != 0) return "the engine refused the settings";
    for (int t = 0; t < NOISE_FRAMES; ++t) {
        const std::vector<uint8_t> f = noise_frame(width, height, t);
        encoder_encode_frame(&s->settings, f.data());
        append_output(&stream);
    }
    encoder_finish(&s->settings);
    append_output(&stream);
    encoder_close();
    const std::string video = dir.file("video.m2v");
    if (!write_file(video, stream)) return "cannot write " + video;
    const RunResult r =
        run_program({"mplex", "-f", mplex_format, "-o", dir.file("muxed.mpg"), video, audio});
    if (r.exit_status != 0 || r.stderr_text.find("too late") != std::string::npos)
        return r.stderr_text.empty() ? "mplex failed" : r.stderr_text;
    return "";
}

// The multiplexers decode the first picture a fixed run-in after the first byte; enhanced
// coding starts VCD and SVCD streams no later, so even noise arrives in time at every quality.
// (Compatible coding keeps the original design's buffer filled to 7/8 before the first picture.)
TEST_P(DiscStreams, NoiseArrivesInTimeForTheMultiplexer) {
    QV_REQUIRE_PROGRAM("ffmpeg");
    QV_REQUIRE_PROGRAM("mplex");
    if (identification()) GTEST_SKIP() << "compatible streams start at the original fill";
    const DiscCase& c = disc();
    TempDir dir;
    const std::string audio = make_audio(dir, "44100");
    ASSERT_FALSE(audio.empty());
    for (int quality : {0, 6, 9}) {
        StreamSetup s = make_setup(c.preset, c.tv, c.width, c.height, quality);
        EXPECT_EQ(multiplex_noise(dir, &s, c.width, c.height, c.mplex_format, audio), "")
            << "quality " << quality;
    }
}

// A stream cut at the sequence header of any GOP decodes from there on.
TEST_P(DiscStreams, CutAtEveryGopDecodes) {
    QV_REQUIRE_PROGRAM("ffmpeg");
    QV_REQUIRE_PROGRAM("mpeg2dec");
    const DiscCase& c = disc();
    TempDir dir;
    StreamSetup s = make_setup(c.preset, c.tv, c.width, c.height, 2);
    const std::vector<uint8_t> stream = encode_with_end_code(&s, DISC_FRAMES);
    ParsedStream parsed;
    ASSERT_EQ(parse_stream(stream, parsed), "");
    ASSERT_GE(parsed.gops.size(), 3u);
    for (size_t g = 0; g < parsed.gops.size(); ++g) {
        ASSERT_TRUE(parsed.gops[g].after_sequence_header) << "GOP " << g;
        const size_t from = parsed.sequence.sequence_header_offsets.at(g);
        const std::string cut = dir.file("cut.m2v");
        ASSERT_TRUE(write_file(cut, std::span(stream).subspan(from)));
        const int pictures =
            static_cast<int>(parsed.pictures.size()) - parsed.gops[g].first_picture;
        // The B pictures shown before the I picture of an open GOP refer to the GOP before it:
        // a decoder starting there may leave them out.
        const int least = g == 0 ? pictures : pictures - 2;
        const DecodeResult f = decode_with_ffmpeg(cut, dir);
        ASSERT_TRUE(f.ok()) << "GOP " << g << f.log << f.error;
        EXPECT_GE(static_cast<int>(f.frames.size()), least) << "GOP " << g;
        EXPECT_LE(static_cast<int>(f.frames.size()), pictures) << "GOP " << g;
        const DecodeResult m = decode_with_mpeg2dec(cut, dir, c.width, c.height);
        ASSERT_TRUE(m.ok()) << "GOP " << g << m.log << m.error;
        EXPECT_GE(static_cast<int>(m.frames.size()), least) << "GOP " << g;
        EXPECT_LE(static_cast<int>(m.frames.size()), pictures) << "GOP " << g;
    }
}

INSTANTIATE_TEST_SUITE_P(Presets, DiscStreams,
                         ::testing::Combine(::testing::ValuesIn(DISC_CASES),
                                            ::testing::Values(CODING_COMPATIBLE, CODING_ENHANCED)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) == CODING_ENHANCED ? "Enhanced"
                                                                                : "Compatible");
                         });

// A vertical ramp: every 16 lines differ, so rows drawn at the wrong place show.
std::vector<uint8_t> ramp_frame(int width, int height, int t) {
    std::vector<uint8_t> f(static_cast<size_t>(width) * height * 3 / 2, 128);
    for (int y = 0; y < height; ++y)
        std::memset(f.data() + static_cast<size_t>(y) * width, 20 + (y * 200 / height + t) % 216,
                    width);
    return f;
}

// 2784 lines are 174 macroblock rows: every slice start code is 0x101 + row, and both decoders
// read it without a fault and put every row in its place.
TEST(TallMpeg1, EveryRowHasItsOwnSliceCodeAndDecodes) {
    constexpr int WIDTH = 720, HEIGHT = 2784, FRAMES = 4;
    StreamSetup s = make_setup(PRESET_INDEX_MPEG1, TV_PAL, WIDTH, HEIGHT, 0);
    s.settings.write_end_code = 1;
    ASSERT_EQ(open_engine(&s), 0);
    std::vector<uint8_t> stream;
    auto drain = [&] {
        const uint8_t* d;
        size_t n;
        encoder_fetch_output(&d, &n);
        stream.insert(stream.end(), d, d + n);
    };
    for (int t = 0; t < FRAMES; ++t) {
        encoder_encode_frame(&s.settings, ramp_frame(WIDTH, HEIGHT, t).data());
        drain();
    }
    encoder_finish(&s.settings);
    drain();
    encoder_close();
    ParsedStream parsed;
    ASSERT_EQ(parse_stream(stream, parsed), "");
    ASSERT_EQ(static_cast<int>(parsed.pictures.size()), FRAMES);
    for (const PictureInfo& p : parsed.pictures) {
        ASSERT_EQ(p.slice_rows.size(), static_cast<size_t>(HEIGHT / 16));
        for (int row = 0; row < HEIGHT / 16; ++row) EXPECT_EQ(p.slice_rows[row], row);
    }
    QV_REQUIRE_PROGRAM("ffmpeg");
    QV_REQUIRE_PROGRAM("mpeg2dec");
    TempDir dir;
    const std::string path = dir.file("tall.m1v");
    ASSERT_TRUE(write_file(path, stream));
    const DecodeResult f = decode_with_ffmpeg(path, dir);
    ASSERT_TRUE(f.ok()) << f.log << f.error;
    EXPECT_EQ(static_cast<int>(f.frames.size()), FRAMES);
    EXPECT_EQ(f.log, "");
    const DecodeResult m = decode_with_mpeg2dec(path, dir, WIDTH, HEIGHT);
    ASSERT_TRUE(m.ok()) << m.log << m.error;
    EXPECT_EQ(static_cast<int>(m.frames.size()), FRAMES);
    for (int t = 0; t < FRAMES; ++t) {
        const std::vector<uint8_t> source = ramp_frame(WIDTH, HEIGHT, t);
        for (const DecodeResult* d : {&f, &m}) {
            const Picture420& p = d->frames.at(t);
            ASSERT_EQ(p.width, WIDTH);
            // Every 16-line band against its source; the last band, whose two bottom lines the
            // engine blanks, is left out.
            for (int band = 0; band < HEIGHT / 16 - 1; ++band) {
                double difference = 0;
                const int lines = 16;
                for (size_t i = static_cast<size_t>(band) * 16 * WIDTH;
                     i < (static_cast<size_t>(band) * 16 + lines) * WIDTH; ++i)
                    difference += std::abs(p.y[i] - source[i]);
                ASSERT_LT(difference / (lines * WIDTH), 4.0) << "frame " << t << " band " << band;
            }
        }
    }
}

TEST(TallMpeg1, TallerPicturesAreRefusedWithAMessage) {
    for (int height : {2816, 4000}) {
        StreamSetup s = make_setup(PRESET_INDEX_MPEG1, TV_PAL, 352, height, 0);
        std::string text;
        EXPECT_NE(open_engine(&s, &text), 0) << height;
        EXPECT_NE(text.find("too tall for MPEG-1"), std::string::npos) << text;
    }
    StreamSetup mpeg2 = make_setup(PRESET_INDEX_MPEG2, TV_PAL, 352, 2800, 0);
    std::string text;
    open_engine(&mpeg2, &text);
    encoder_close();
    EXPECT_EQ(text.find("too tall"), std::string::npos) << text;
}

// --- Noise on DVD -------------------------------------------------------------------------------

struct DvdNoiseCase {
    const char* name;
    int preset, tv, width, height;
    int32_t bit_rate;
};

const DvdNoiseCase DVD_NOISE_CASES[] = {
    {"Ntsc6M", PRESET_INDEX_DVD, TV_NTSC, 720, 480, 6000000},
    {"Ntsc8M", PRESET_INDEX_DVD, TV_NTSC, 720, 480, 8000000},
    {"Pal6M", PRESET_INDEX_DVD, TV_PAL, 720, 576, 6000000},
    {"Pal8M", PRESET_INDEX_DVD, TV_PAL, 720, 576, 8000000},
    {"QdvdNtsc8M", PRESET_INDEX_QDVD, TV_NTSC, 720, 480, 8000000},
};

class DvdNoise : public ::testing::TestWithParam<DvdNoiseCase> {
  protected:
    void SetUp() override { encoder_set_coding_mode(CODING_ENHANCED); }
    void TearDown() override { encoder_set_coding_mode(CODING_COMPATIBLE); }
};

// mplex -f 8 decodes the first picture two PAL or three NTSC frame periods (0.08 s, 0.1 s) after
// the first byte; enhanced DVD streams start from a fill it delivers by then, so noise arrives in
// time at every quality.
TEST_P(DvdNoise, NoiseArrivesInTimeForTheMultiplexer) {
    QV_REQUIRE_PROGRAM("ffmpeg");
    QV_REQUIRE_PROGRAM("mplex");
    const DvdNoiseCase& c = GetParam();
    TempDir dir;
    const std::string audio = make_audio(dir, "48000");
    ASSERT_FALSE(audio.empty());
    for (int quality : {0, 6, 9}) {
        StreamSetup s = make_setup(c.preset, c.tv, c.width, c.height, quality);
        s.settings.bit_rate = c.bit_rate;
        EXPECT_EQ(multiplex_noise(dir, &s, c.width, c.height, "8", audio), "")
            << "quality " << quality;
    }
}

INSTANTIATE_TEST_SUITE_P(Rates, DvdNoise, ::testing::ValuesIn(DVD_NOISE_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// --- NTSC film on DVD ----------------------------------------------------------------------------

// The display time of a stream in a multiplex, by ffprobe: the first picture's time plus every
// picture's duration (which follows repeat_first_field), or the end of the last audio frame.
double stream_end(const TempDir& dir, const std::string& muxed, const char* stream) {
    const std::string out = dir.file(std::string("frames-") + stream + ".csv");
    const RunResult r =
        run_program({"ffprobe", "-v", "error", "-select_streams", stream, "-show_entries",
                     "frame=pts_time,pkt_duration_time", "-of", "csv=p=0", muxed},
                    out);
    if (r.exit_status != 0) return -1;
    std::vector<uint8_t> text;
    if (!read_file_bytes(out, text).empty()) return -1;
    std::istringstream lines(std::string(text.begin(), text.end()));
    double first = -1, durations = 0, end = 0;
    for (std::string line; std::getline(lines, line);) {
        const size_t comma = line.find(',');
        if (comma == std::string::npos) continue;
        const std::string pts = line.substr(0, comma);
        const double duration = std::atof(line.c_str() + comma + 1);
        durations += duration;
        if (pts == "N/A") continue;
        const double t = std::atof(pts.c_str());
        if (first < 0) first = t;
        end = std::max(end, t + duration);
    }
    return std::string(stream) == "v" ? first + durations : end;
}

// Film frames coded once each with repeated fields: the DVD tools take the stream, its audio of
// the source's length ends with the video, and both decoders show the film's frames in order.
TEST(DvdFilm, PulldownStreamAuthorsAndKeepsTheSourcesTime) {
    QV_REQUIRE_PROGRAM("ffmpeg");
    QV_REQUIRE_PROGRAM("ffprobe");
    QV_REQUIRE_PROGRAM("mplex");
    QV_REQUIRE_PROGRAM("dvdauthor");
    constexpr int W = 720, H = 480;
    constexpr int FRAMES = 97;  // 4.045 s of film; the stream ends within the cadence
    const double seconds = FRAMES * 1001.0 / 24000;
    encoder_set_coding_mode(CODING_ENHANCED);
    StreamOptions o;
    o.pulldown = PULLDOWN_3_2;
    encoder_set_stream_options(encoder_default(), &o);
    StreamSetup s = make_setup(PRESET_INDEX_DVD, TV_NTSC, W, H, 2);
    s.settings.bit_rate = 6000000;
    const std::vector<uint8_t> stream = encode_with_end_code(&s, FRAMES);
    encoder_set_coding_mode(CODING_COMPATIBLE);
    const StreamOptions defaults;
    encoder_set_stream_options(encoder_default(), &defaults);
    ASSERT_FALSE(stream.empty());

    TempDir dir;
    const std::string video = dir.file("video.m2v"), audio = dir.file("audio.mp2");
    const std::string muxed = dir.file("film.mpg");
    ASSERT_TRUE(write_file(video, stream));
    char length[32];
    std::snprintf(length, sizeof length, "%.4f", seconds);
    RunResult r = run_program({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                               "anullsrc=r=48000:cl=stereo", "-t", length, "-c:a", "mp2", "-b:a",
                               "192k", audio});
    ASSERT_EQ(r.exit_status, 0) << r.stderr_text;
    r = run_program({"mplex", "-f", "8", "-o", muxed, video, audio});
    ASSERT_EQ(r.exit_status, 0) << r.stderr_text;
    EXPECT_NE(r.stderr_text.find("no under-runs detected"), std::string::npos) << r.stderr_text;
    EXPECT_EQ(warnings_in(r.stderr_text, false), "");
    const double video_end = stream_end(dir, muxed, "v"), audio_end = stream_end(dir, muxed, "a");
    EXPECT_NEAR(video_end, audio_end, 1001.0 / 30000) << "video and audio end a frame apart";

    r = run_program({"dvdauthor", "-o", dir.file("dvd"), "-t", "-v", "ntsc", muxed});
    EXPECT_EQ(r.exit_status, 0) << r.stderr_text;
    EXPECT_EQ(r.stderr_text.find("ERR"), std::string::npos) << r.stderr_text;

    std::vector<Picture420> film;
    for (int t = 0; t < FRAMES; ++t) {
        const std::vector<uint8_t> f = synthetic_frame(W, H, t);
        Picture420 p = make_picture(W, H);
        std::copy(f.begin(), f.begin() + W * H, p.y.begin());
        film.push_back(p);
    }
    for (const DecodeResult& d :
         {decode_with_ffmpeg(video, dir), decode_with_mpeg2dec(video, dir, W, H)}) {
        if (!d.ran) continue;
        ASSERT_TRUE(d.ok()) << d.log << d.error;
        ASSERT_EQ(d.frames.size(), static_cast<size_t>(FRAMES));
        // Each decoded picture is its own film frame, nearer to it than to the next one.
        for (int t = 0; t < FRAMES; ++t) {
            const double own = plane_psnr(d.frames[t].y, film[t].y);
            EXPECT_GT(own, 24.0) << "film frame " << t;
            if (t + 1 < FRAMES) {
                EXPECT_GT(own, plane_psnr(d.frames[t].y, film[t + 1].y) + 3.0)
                    << "film frame " << t;
            }
        }
    }
}

}  // namespace
