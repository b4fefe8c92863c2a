// The encoder before the platform's File Writer, joined by the graph's own connect: the byte
// stream type is chosen, and the file holds the reference encoder's stream.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "win_support/encoder_graph.h"
// After the platform headers it builds on.
#include <uuids.h>

namespace {

// Runs a generated pattern through a filter graph of source, encoder and file writer, once per
// preset, then compares the file's bytes with a reference encoding of the same frames. The
// settings go in before the pins connect, and the graph must finish and let go of the writer
// before the file is read. The same settings struct configures both encodings, so a difference
// comes from the path through the graph.
constexpr int W = 352, H = 240, FRAMES = 20;

// Cuts each wide character to one char, which keeps the path intact only while it is plain ASCII.
std::string narrow(const std::wstring& w) {
    return std::string(w.begin(), w.end());
}

struct PresetCase {
    int preset;
    int bit_rate;
};

class FileWriterGraph : public testing::TestWithParam<PresetCase> {};

TEST_P(FileWriterGraph, WritesTheReferenceStream) {
    FilterSettings s = default_settings();
    s.preset = GetParam().preset;
    s.bit_rate = GetParam().bit_rate;
    s.width = W;
    s.height = H;
    const std::wstring path = temp_file(L"writer.mpv");
    IBaseFilter* encoder = create_encoder();
    ASSERT_NE(encoder, nullptr);
    IBaseFilter* writer = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_FileWriter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                               reinterpret_cast<void**>(&writer)),
              S_OK);
    IFileSinkFilter* sink = nullptr;
    ASSERT_EQ(writer->QueryInterface(IID_IFileSinkFilter, reinterpret_cast<void**>(&sink)), S_OK);
    ASSERT_EQ(sink->SetFileName(path.c_str(), nullptr), S_OK);
    sink->Release();
    {
        EncoderGraph g(encoder, periodic_pattern_source(FRAMES, W, H));
        g.settings->SetSettings(&s);
        ASSERT_EQ(g.graph->AddFilter(g.source, L"Source"), S_OK);
        ASSERT_EQ(g.graph->AddFilter(encoder, L"Encoder"), S_OK);
        ASSERT_EQ(g.graph->AddFilter(writer, L"File writer"), S_OK);
        IPin* sourceOut = find_pin(g.source, L"Output");
        IPin* encoderIn = find_pin(encoder, L"Input");
        IPin* encoderOut = find_pin(encoder, L"Output");
        IPin* writerIn = nullptr;
        IEnumPins* pins = nullptr;
        writer->EnumPins(&pins);
        pins->Next(1, &writerIn, nullptr);
        pins->Release();
        ASSERT_NE(writerIn, nullptr);
        EXPECT_EQ(g.graph->ConnectDirect(sourceOut, encoderIn, nullptr), S_OK);
        // The encoder offers its two video types ahead of the byte stream, so Connect has to get
        // past those to reach the one checked below.
        EXPECT_EQ(g.graph->Connect(encoderOut, writerIn), S_OK);
        AM_MEDIA_TYPE mt = {};
        ASSERT_EQ(encoderOut->ConnectionMediaType(&mt), S_OK);
        EXPECT_TRUE(IsEqualGUID(mt.majortype, MEDIATYPE_Stream));
        // Frees the format block that ConnectionMediaType allocated; the struct itself is on the
        // stack.
        FreeMediaType(mt);
        for (IPin* pin : {sourceOut, encoderIn, encoderOut, writerIn}) pin->Release();
        IMediaControl* control = nullptr;
        IMediaEvent* events = nullptr;
        g.graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&control));
        g.graph->QueryInterface(IID_IMediaEvent, reinterpret_cast<void**>(&events));
        ASSERT_EQ(control->Run(), S_OK);
        long code = 0;
        // Waits at most 60 seconds. On a timeout code stays 0, both checks fail, and the cleanup
        // below still runs.
        EXPECT_EQ(events->WaitForCompletion(60000, &code), S_OK);
        EXPECT_EQ(code, EC_COMPLETE);
        control->Stop();
        control->Release();
        events->Release();
        g.graph->RemoveFilter(writer);  // closes the file
    }
    writer->Release();
    encoder->Release();
    std::ifstream in(narrow(path), std::ios::binary);
    const std::vector<uint8_t> written(std::istreambuf_iterator<char>(in), {});
    // Windows normally refuses to delete a file that is still open, so the reader closes first.
    in.close();
    DeleteFileW(path.c_str());
    std::vector<int> frames;
    for (int k = 0; k < FRAMES; k++) frames.push_back(k);
    const std::vector<uint8_t> ref = reference_stream(s, FrameFormat::I420, W, H, frames);
    // Two empty streams would compare equal, so an empty reference must fail here.
    ASSERT_FALSE(ref.empty());
    // Reports both lengths on a mismatch, where the comparison below says only false.
    EXPECT_EQ(written.size(), ref.size());
    EXPECT_TRUE(written == ref);
}

INSTANTIATE_TEST_SUITE_P(Presets, FileWriterGraph,
                         testing::Values(PresetCase{0, 4000000}, PresetCase{2, 4000000},
                                         PresetCase{4, 6000000}));

}  // namespace
