// engine-encode: encodes a YUV4MPEG2 file, raw frames or the built-in test pattern to an MPEG-1
// or MPEG-2 video elementary stream with the engine, without ever losing a file.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "check_explanations.h"
#include "encode_run.h"
#include "engine/encoder.h"
#include "engine/parameter_checks.h"
#include "exit_codes.h"
#include "file_system.h"
#include "interrupt.h"
#include "platform/binary_stdio.h"
#include "platform/platform_services.h"
#include "y4m.h"

using namespace qv;

namespace {

// Takes one encode, or two for a two-pass command, from the command line to finished files.
// run_steps passes one EncodeRun through a fixed order: open the source, plan, refuse clashing
// names, open the engine, open the outputs, encode, judge the input's end, settle the pass log,
// place the outputs. These steps return -1 to go on, or an exit code after the reason has been
// printed. Once outputs are open, a failing step leads to their being discarded before run_steps
// returns.
int fail(int code, const std::string& message) {
    std::fprintf(stderr, "engine-encode: %s\n", message.c_str());
    return code;
}

void warn(const std::string& message) {
    std::fprintf(stderr, "engine-encode: warning: %s\n", message.c_str());
}

// Quiet silences the notes but not the warnings. It has to run after open_engine, which adds
// warnings of its own to the plan.
void report_plan(const EncodeRun& run) {
    if (!run.options.quiet)
        for (const std::string& n : run.plan.notes)
            std::fprintf(stderr, "engine-encode: %s\n", n.c_str());
    for (const std::string& w : run.plan.warnings) warn(w);
}

// Two names of one file, or both standard output.
bool names_clash(const std::string& a, const std::string& b) {
    // An output that was not asked for has an empty name and clashes with nothing.
    if (a.empty() || b.empty()) return false;
    if (a == "-" || b == "-") return a == b;
    return same_target(a, b);
}

// Needs the identity stored by frame_source_open, and must run before open_outputs so that a clash
// is found before any output is created. Returns -1 when no names clash.
int refuse_shared_files(const EncodeRun& run) {
    const ToolOptions& o = run.options;
    struct Pair {
        const std::string &a, &b;
        const char* what;
    };
    const Pair outputs[] = {{o.output, o.recon, "OUTPUT and --recon"},
                            {o.output, o.stats, "OUTPUT and --stats"},
                            {o.recon, o.stats, "--recon and --stats"},
                            {o.passlog, o.output, "--passlog and OUTPUT"},
                            {o.passlog, o.recon, "--passlog and --recon"},
                            {o.passlog, o.stats, "--passlog and --stats"}};
    for (const Pair& p : outputs)
        if (names_clash(p.a, p.b))
            return fail(EXIT_USAGE, std::string(p.what) + " name the same file; give each its own");
    // The test pattern has no input file that an output could overwrite.
    if (run.source.kind == SourceKind::PATTERN) return -1;
    for (const std::string* out : {&o.output, &o.recon, &o.stats, &o.passlog}) {
        if (out->empty()) continue;
        if (*out != "-" && same_file(file_identity(*out), run.source.identity))
            return fail(EXIT_USAGE, "'" + *out +
                                        "' is the input; writing it would destroy the "
                                        "input: give another output name");
        // Standard output redirected onto the input file (">> in.y4m", "1<> in.y4m"); a
        // terminal or pipe shared by both ends is no file to destroy.
        const FileIdentity out_id = *out == "-" ? stream_identity(stdout) : FileIdentity{};
        if (out_id.regular && run.source.identity.regular && same_file(out_id, run.source.identity))
            return fail(EXIT_USAGE,
                        "standard output is the input file; writing it would destroy the "
                        "input: redirect standard output elsewhere or name an output file");
    }
    return -1;
}

// After the engine's own line ("check:N" on standard error): the check's row in plain words.
void explain_check(const EncodeRun& run) {
    StreamInfo stream;
    encoder_stream_info(encoder_default(), &stream);  // the refused open's figures
    // A check without a row in the table gives null, and then only the general refusal is printed.
    const ParameterCheck* e = parameter_check(stream.refused_check);
    if (!e) {
        std::fprintf(stderr, "engine-encode: the encoder refused these settings\n");
        return;
    }
    std::fprintf(stderr, "engine-encode: refused: %s\n", e->refused);
    std::fprintf(stderr, "engine-encode:   the stream would be %dx%d at %s pictures/s, %.0f bit/s",
                 stream.width, stream.height,
                 rate_name(rate_of_code(run.plan.settings.frame_rate_code)).c_str(),
                 stream.bit_rate);
    // The figures above are those of the coded stream, so the input's size is added when the two
    // differ; otherwise the user could not recognise the numbers.
    if (stream.width != run.source.header.width || stream.height != run.source.header.height)
        std::fprintf(stderr, " (the %s preset rounds or sets the size; the input is %dx%d)",
                     run.options.preset.c_str(), run.source.header.width, run.source.header.height);
    std::fprintf(stderr, "\nengine-encode:   accepted: %s", e->accepted);
    if (const char* option = option_for_check(e->number))
        std::fprintf(stderr, " (option %s)", option);
    std::fputc('\n', stderr);
}

// A second pass reads its log, checks that it was made for these settings and hands the
// engine its pictures with the size to reach; -1 or the exit code.
int take_pass_log(EncodeRun* run) {
    const ToolOptions& o = run->options;
    if (o.pass != 2) {
        // Any run other than a second pass gives the engine no pictures and no size to reach.
        encoder_set_first_pass(encoder_default(), nullptr, 0, 0);
        return -1;
    }
    std::string error;
    if (!pass_log_read(o.passlog, &run->pass_log, &error)) return fail(EXIT_BAD_INPUT, error);
    // close_pass stored the fingerprint of the first pass's plan; a different one now means the
    // logged picture sizes do not apply to this run.
    if (run->pass_log.settings != plan_fingerprint(run->plan))
        return fail(EXIT_BAD_INPUT, "the pass log '" + o.passlog +
                                        "' was made for other settings or another input; run "
                                        "--pass 1 again with these");
    int64_t fields = 0;
    for (const FirstPassPicture& p : run->pass_log.pictures) fields += p.display_fields;
    // A field lasts half a frame, and a picture may last 2 or 3 of them. 300 pictures of 2 fields
    // at 25 frames a second give 0.5 * 600 / 25 = 12 seconds.
    const double seconds = 0.5 * fields / rate_of_code(run->plan.settings.frame_rate_code);
    // The target size is in bytes. 3000000 bytes are 24000000 bits, which over 12 seconds is
    // 2000000 bit/s; without a target size the division below gives back the planned rate.
    const double target_bits = o.target_size > 0 ? 8.0 * static_cast<double>(o.target_size)
                                                 : run->plan.settings.bit_rate * seconds;
    run->pass_target_bit_rate = seconds > 0 ? target_bits / seconds : 0;
    if (encoder_set_first_pass(encoder_default(), run->pass_log.pictures.data(),
                               static_cast<int64_t>(run->pass_log.pictures.size()),
                               target_bits) != 0)
        return fail(EXIT_BAD_INPUT, "the pass log cannot be taken (out of memory)");
    return -1;
}

int open_engine(EncodeRun* run) {
    if (const int code = take_pass_log(run); code >= 0) return code;
    // The engine gets the address of run->log, so the EncodeRun must stay in place for as long as
    // pictures are coded.
    encoder_set_picture_observer(picture_log_observe, &run->log);
    encoder_set_coding_mode(run->plan.coding_mode);
    encoder_set_stream_options(encoder_default(), &run->plan.stream_options);
    if (encoder_open(&run->plan.settings, &run->plan.search) != 0) {
        explain_check(*run);
        // No call to fail here, since explain_check has already printed the reason.
        return EXIT_REFUSED;
    }
    StreamInfo stream;
    // From here on the opened stream's figures are used rather than the plan's, because the engine
    // may code another size or rate than the input has.
    encoder_stream_info(encoder_default(), &stream);
    add_coded_warnings(run->options, run->source, stream, &run->plan);
    if (!run->plan.forced_frames.empty() && !stream.adaptive_gop)
        run->plan.warnings.push_back(
            "--keyframes and --chapters are ignored: at this rate an I picture does not fit "
            "every picture period, so the GOP pattern stays fixed");
    const SourceKind k = run->source.kind;
    if (run->options.psnr) {
        // PSNR compares input and coded pixels one to one. A 720x480 input coded at 352x240 has no
        // matching pixels, and inverted pictures would count as pure error.
        run->log.measure_psnr = k != SourceKind::RAW && !run->options.invert &&
                                run->source.header.width == stream.width &&
                                run->source.header.height == stream.height;
        if (!run->log.measure_psnr)
            run->plan.warnings.push_back(
                "--psnr needs 4:2:0 input at the coded size, not "
                "inverted: no PSNR is measured");
    }
    const StreamOptions& so = run->plan.stream_options;
    // Compatible mode has a fixed number of blanked rows and overrides the option; otherwise the
    // option counts, and 0 means none.
    run->log.blanked_rows = run->plan.coding_mode == CODING_COMPATIBLE ? COMPATIBLE_BLANK_ROWS
                            : so.blank_bottom_rows > 0                 ? so.blank_bottom_rows
                                                                       : 0;
    run->log.width = stream.width;
    run->log.height = stream.height;
    run->figures.frame_rate = stream.frame_rate;
    run->figures.asked_bit_rate = stream.bit_rate;
    run->figures.vbv_buffer_bits = stream.vbv_buffer_bits;
    run->figures.variable_rate = stream.rate_control == RATE_CONTROL_VBR;
    run->figures.max_bit_rate = stream.max_bit_rate;
    run->figures.pass = run->options.pass;
    // Must follow the general assignment above: a second pass is measured against the rate that
    // take_pass_log worked out from the target size.
    if (run->options.pass == 2) run->figures.asked_bit_rate = run->pass_target_bit_rate;
    return -1;
}

// May be called at any stage. A target that was never opened, or is already in place, has neither
// a file nor a temporary name, so discarding it does nothing.
void discard_outputs(EncodeRun* run) {
    output_discard(&run->stream);
    output_discard(&run->recon);
    output_discard(&run->stats);
}

int open_outputs(EncodeRun* run) {
    std::string error;
    const ToolOptions& o = run->options;
    // The chain stops at the first output that cannot be opened, and outputs without a name are
    // skipped. Those opened before the failure are then discarded together.
    if (!output_open(&run->stream, o.output, &error) ||
        (!o.recon.empty() && !output_open(&run->recon, o.recon, &error)) ||
        (!o.stats.empty() && !output_open(&run->stats, o.stats, &error))) {
        discard_outputs(run);
        return fail(EXIT_OUTPUT, error);
    }
    // The reconstruction's header needs the coded size and the exact rate as a fraction, known
    // only once the engine is open.
    if (run->recon.file) {
        StreamInfo stream;
        encoder_stream_info(encoder_default(), &stream);
        int num = 0, den = 1;
        frame_rate_of_code(stream.frame_rate_code, &num, &den);
        run->log.recon.file = run->recon.file;
        recon_write_header(&run->log.recon, stream.width, stream.height, num, den);
    }
    return -1;
}

// What the input's end means for the stream: -1 keep it, else the exit code (outputs dropped).
int judge_input_end(EncodeRun* run) {
    switch (run->ended) {
        case ReadResult::DAMAGED:
            return fail(EXIT_BAD_INPUT, run->source.name + ": " + run->input_error + " (after " +
                                            std::to_string(run->source.frames_read) +
                                            " frames); no stream is kept");
        case ReadResult::CUT_SHORT:
            warn(run->source.name + ": " + run->input_error + "; the stream holds the " +
                 std::to_string(run->source.frames_read) + " complete frames");
            break;
        // A normal end and an interrupt both keep the stream.
        default:
            break;
    }
    // Frames may have been read without any picture coming out, hence the two messages. A cut in
    // the very first frame also ends here, after its warning.
    if (run->log.records.empty())
        return fail(EXIT_BAD_INPUT, run->source.frames_read == 0
                                        ? "the input holds no frames; no stream is written"
                                        : "the input is too short for one picture at the "
                                          "stream's rate; no stream is written");
    return -1;
}

int commit_outputs(EncodeRun* run) {
    std::string error;
    const StatsContext context{run->figures.variable_rate, run->figures.pass,
                               run->figures.frame_rate};
    // The statistics can be written only now that the records are complete. A failure joins the
    // flag for the stream, so one test below covers all outputs.
    if (run->stats.file && !picture_log_write_csv(run->log, context, run->stats.file))
        run->write_failed = true;
    if (run->write_failed || run->log.recon.failed) {
        discard_outputs(run);
        return fail(EXIT_OUTPUT, "writing the output failed: " + std::string(std::strerror(errno)));
    }
    // Every output is written out and closed before the first one replaces an existing file.
    for (OutputTarget* t : {&run->stream, &run->recon, &run->stats})
        if (!output_close(t, &error)) {
            discard_outputs(run);
            return fail(EXIT_OUTPUT, error);
        }
    for (OutputTarget* t : {&run->stream, &run->recon, &run->stats})
        if (!output_place(t, &error)) {
            discard_outputs(run);
            return fail(EXIT_OUTPUT, error);
        }
    return -1;
}

// The first pass writes its log; the second checks it coded the pictures the log holds. On
// failure nothing of the outputs is placed.
int close_pass(EncodeRun* run) {
    std::string error;
    if (run->options.pass == 1 &&
        !pass_log_write(run->options.passlog, plan_fingerprint(run->plan), run->log, &error)) {
        discard_outputs(run);
        return fail(EXIT_OUTPUT, error);
    }
    if (run->options.pass == 2) {
        // An empty result means the passes agree. The comparison has to wait until the second pass
        // has coded its pictures.
        const std::string differs = pass_log_compare(run->pass_log, run->log);
        if (!differs.empty()) {
            discard_outputs(run);
            return fail(EXIT_BAD_INPUT, "the pass log '" + run->options.passlog +
                                            "' does not match this input: " + differs +
                                            "; no stream is written");
        }
    }
    return -1;
}

int run_steps(EncodeRun* run) {
    std::string error;
    int code = EXIT_DONE;
    // On failure the source may still be open; the callers of run_steps close it whatever the
    // result.
    if (!frame_source_open(&run->source, run->options, &error, &code)) return fail(code, error);
    if ((code = plan_stream(run->options, run->source, &run->plan, &error)) >= 0)
        return fail(code, error);
    if ((code = refuse_shared_files(*run)) >= 0) return code;
    if ((code = open_engine(run)) >= 0) return code;
    report_plan(*run);
    if ((code = open_outputs(run)) >= 0) return code;
    encode_frames(run);
    // judge_input_end looks at the recorded pictures, so the stream has to be finished first.
    finish_stream(run);
    if ((code = judge_input_end(run)) >= 0) {
        discard_outputs(run);
        return code;
    }
    if ((code = close_pass(run)) >= 0) return code;
    if ((code = commit_outputs(run)) >= 0) return code;
    if (!run->options.quiet) print_summary(stderr, run->log, run->figures);
    // An interrupted run has placed its outputs like any other. The separate exit code tells it
    // apart, and also keeps run_two_passes from starting the second pass on a partial log.
    if (run->ended == ReadResult::STOPPED) {
        std::fprintf(stderr,
                     "engine-encode: interrupted: the stream of the %lld frames read "
                     "is complete and kept\n",
                     static_cast<long long>(run->source.frames_read));
        return EXIT_INTERRUPTED;
    }
    return EXIT_DONE;
}

// Both passes in one command: the input is read twice, so it must be a file (or the pattern).
// The first pass keeps only its log (beside the output unless --passlog names one, and then
// removed); its stream goes to a scratch file beside the output, removed after it.
int run_two_passes(const ToolOptions& options) {
    if (options.input == "-" ||
        (options.input != "testpattern" && !file_identity(options.input).regular))
        return fail(EXIT_USAGE,
                    "--two-pass reads the input twice: give a file, or run --pass 1 and --pass 2 "
                    "with --passlog");
    // Standard output has no name from which to derive the log's, nor a directory for the scratch
    // file.
    if (options.output == "-" && options.passlog.empty())
        return fail(EXIT_USAGE, "--two-pass to standard output needs --passlog FILE");
    const bool own_log = options.passlog.empty();
    EncodeRun first;
    first.options = options;
    first.options.two_pass = false;
    first.options.pass = 1;
    // An output named movie.m2v gets the log movie.m2v.passlog.
    if (own_log) first.options.passlog = options.output + ".passlog";
    std::string scratch;
    std::FILE* f = create_temporary_beside(
        options.output == "-" ? first.options.passlog : options.output, &scratch);
    if (!f) return fail(EXIT_OUTPUT, "cannot create a scratch file beside the output");
    // Only the reserved name is needed: output_open takes a path, writes its own temporary file
    // beside it and later renames that over the scratch file.
    std::fclose(f);
    first.options.output = scratch;
    // The second pass writes the reconstruction and statistics, so the first must not touch those
    // files.
    first.options.recon.clear();
    first.options.stats.clear();
    first.options.psnr = false;
    first.options.quiet = true;
    int code = run_steps(&first);
    frame_source_close(&first.source);
    // Needed after a failure as well, because the scratch file exists from the moment its name was
    // reserved.
    remove_file(scratch);
    if (code != EXIT_DONE) {
        // A log the user named is kept, even when the first pass failed.
        if (own_log) std::remove(first.options.passlog.c_str());
        return code;
    }
    // A fresh EncodeRun, so no records, plan or figures of the first pass carry over; the log file
    // alone links the two.
    EncodeRun second;
    second.options = options;
    second.options.two_pass = false;
    second.options.pass = 2;
    second.options.passlog = first.options.passlog;
    code = run_steps(&second);
    frame_source_close(&second.source);
    if (own_log) std::remove(first.options.passlog.c_str());
    return code;
}

}  // namespace

int main(int argc, char** argv) {
    install_platform_services();
    use_binary_stdio();
    EncodeRun run;
    if (const int code = parse_command_line(argc, argv, &run.options); code >= 0) return code;
    // All bits set means no limit, unless the option names a lower one.
    CpuFeatures limit = ~0u;
    if (!cpu_limit_from_name(run.options.cpu.c_str(), &limit))
        return fail(EXIT_USAGE, "unknown --cpu " + run.options.cpu);
    set_cpu_feature_limit(limit);
    // Installed before any output is created, so an interrupt can already find each temporary
    // file.
    interrupt_install();
    if (run.options.two_pass) return run_two_passes(run.options);
    const int code = run_steps(&run);
    frame_source_close(&run.source);
    return code;
}
