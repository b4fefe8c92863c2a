// engine-encode as a process: data safety, interrupts, frame-rate conversion, y4m fields,
// explained refusals, the summary and --stats against the stream checker's own parse.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "engine/encoder.h"
#include "engine/version.h"
#include "support/decoders.h"
#include "support/stream_checker.h"
#include "support/tool_run.h"
#include "support/y4m.h"

namespace {

using qvtest::parse_stream_file;
using qvtest::read_text;
using qvtest::TempDir;
using qvtest::write_text;

// The tool under test: the native build's, or the one QV_TOOL names, started through
// QV_TOOL_EMULATOR when that is set (the Windows build's under Wine).
std::string env_or(const char* name, const std::string& fallback) {
    // An empty value counts as unset: with QV_TOOL="" the test `*value` reads the terminating zero
    // and the fallback is returned. A build script can therefore export the variable
    // unconditionally and leave it blank.
    const char* value = std::getenv(name);
    return value && *value ? value : fallback;
}
// Both constants are filled in during static initialization, before the tests start, so changing
// the environment inside a test has no effect on them. QV_BINARY_DIR must expand to a string
// literal, because the path is joined to it by literal concatenation.
const std::string TOOL = env_or("QV_TOOL", QV_BINARY_DIR "/tools/engine-encode/engine-encode");
const std::string EMULATOR = env_or("QV_TOOL_EMULATOR", "");

// The command that starts the tool, before its arguments.
std::vector<std::string> tool_command() {
    // The emulator goes in as one argument, so QV_TOOL_EMULATOR can name a program but not carry
    // options: "wine -x" would be looked up as a single program name containing a space.
    if (EMULATOR.empty()) return {TOOL};
    return {EMULATOR, TOOL};
}

// For tests that call run_program themselves because they need standard output in a file, as
// --help and --version do. run_tool puts the same prefix in front on its own, so passing it a list
// built here would name the tool twice.
std::vector<std::string> with_tool(const std::vector<std::string>& args) {
    std::vector<std::string> command = tool_command();
    command.insert(command.end(), args.begin(), args.end());
    return command;
}

// Replaces the calling (child) process by the tool with these arguments.
[[noreturn]] void exec_tool(const std::vector<std::string>& args) {
    // The list must be complete before the loop takes pointers into it: argv holds the addresses
    // of the strings' own characters, and a later insertion could move them. The strings are not
    // const because execvp takes char* elements, and the closing null pointer marks the end of the
    // list.
    std::vector<std::string> command = tool_command();
    command.insert(command.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : command) argv.push_back(a.data());
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    // Reached when execvp fails, since on success it does not return. _exit skips the exit
    // handlers and the stdio buffers that fork copied from the test process, which would otherwise
    // be flushed twice. 127 is the shell's code for a command that was not found, and no test here
    // expects it, so a missing binary shows up as a failure.
    _exit(127);
}

// What a finished run left behind. The tests expect these exit codes: 0 for success, 2 for a usage
// error, 3 for settings the engine refuses, 4 for an input failure, 5 for an output failure and
// 130 after an interrupt.
struct ToolRun {
    int exit_status = -1;
    std::string err;
};

// A Windows tool writes its messages in text mode, lines ending in CR LF: read as LF alone.
std::string without_carriage_returns(std::string text) {
    // Removes each CR in the text, not just those before an LF. Tests that search for a line end,
    // such as "check:59\n", depend on it when the tool writes CR LF.
    std::erase(text, '\r');
    return text;
}

ToolRun run_tool(std::vector<std::string> args) {
    const std::vector<std::string> command = tool_command();
    // The prefix goes in front of the caller's arguments; args is taken by value, so the caller's
    // list stays as it was. The result keeps the exit status and the messages but not standard
    // output.
    args.insert(args.begin(), command.begin(), command.end());
    const qvtest::RunResult r = qvtest::run_program(args);
    return {r.exit_status, without_carriage_returns(r.stderr_text)};
}

// Names in a directory, "." and ".." left out.
std::set<std::string> list_dir(const std::string& path) {
    // A set, so tests can compare the whole directory with the names they expect, whatever order
    // readdir gives. Hidden names are kept, which lets a leftover temporary file starting with a
    // dot fail the comparison. A directory that cannot be opened yields an empty set.
    std::set<std::string> names;
    if (DIR* d = opendir(path.c_str())) {
        while (dirent* e = readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
                names.insert(e->d_name);
        closedir(d);
    }
    return names;
}

// Builds a clip whose luma pattern moves three columns per frame, so that neighbouring frames
// differ and the encoder has motion to code. The rate is given as a fraction: 30000 and 1001 stand
// for 29.97 frames/s, 1 and 60 for one frame a minute.
qvtest::Y4mVideo moving_clip(int w, int h, int frames, int rate_num, int rate_den) {
    qvtest::Y4mVideo v;
    v.width = w;
    v.height = h;
    v.rate_num = rate_num;
    v.rate_den = rate_den;
    for (int i = 0; i < frames; ++i) {
        // The luma loop below overwrites each sample with 40 plus a remainder below 160, hence 40
        // to 199, and the cast cannot overflow. For frame 2, row 5, column 10: (10 + 6) ^ 5 is 21,
        // and the sample is 61. Chroma stays as make_picture set it.
        qvtest::Picture420 p = qvtest::make_picture(w, h, 16, 128);
        for (int r = 0; r < h; ++r)
            for (int c = 0; c < w; ++c)
                p.y[r * w + c] = static_cast<uint8_t>(40 + ((c + 3 * i) ^ r) % 160);
        v.frames.push_back(p);
    }
    return v;
}

// Writes the clip and hands back its full path for the command line. The check is an EXPECT
// because GoogleTest's ASSERT macros return without a value and so cannot be used in a function
// that returns a string. An empty string from write_y4m means success.
std::string write_clip(const TempDir& dir, const std::string& name, const qvtest::Y4mVideo& v) {
    const std::string path = dir.file(name);
    EXPECT_EQ(qvtest::write_y4m(path, v), "");
    return path;
}

// --- Never lose data -------------------------------------------------------------------------

TEST(EngineEncodeSafety, RefusedSettingLeavesAnExistingOutputAlone) {
    TempDir dir;
    const std::string out = dir.file("out.m2v");
    write_text(out, "precious");
    // 20 Mbit/s is refused by the engine's own check, after the command line has been understood,
    // hence status 3 and not 2.
    const ToolRun r = run_tool({"--bitrate", "20M", "--frames", "2", "testpattern", out});
    EXPECT_EQ(r.exit_status, 3);
    // The line end in the searched text pins the whole number, so check 590 would not pass for 59,
    // and requires that this refusal carries no detail after the number.
    EXPECT_NE(r.err.find("check:59\n"), std::string::npos) << r.err;
    EXPECT_EQ(read_text(out), "precious");
    EXPECT_EQ(list_dir(dir.path), std::set<std::string>{"out.m2v"});
}

TEST(EngineEncodeSafety, DamagedInputLeavesAnExistingOutputAloneAndNoTemporaryFile) {
    TempDir dir;
    const std::string in = write_clip(dir, "in.y4m", moving_clip(64, 64, 4, 25, 1));
    std::string bytes = read_text(in);
    // The inner search finds the first marker and adding 5 steps past it, so the outer one finds
    // the second. The replacement has the same length, which keeps the rest of the bytes where
    // they were. The first frame stays intact, so the failure comes after the tool has already
    // taken a good picture.
    const size_t second = bytes.find("FRAME", bytes.find("FRAME") + 5);
    bytes.replace(second, 5, "JUNK!");
    write_text(in, bytes);
    const std::string out = dir.file("out.m2v");
    write_text(out, "precious");
    const ToolRun r = run_tool({"-q", "--preset", "mpeg2", in, out});
    EXPECT_EQ(r.exit_status, 4) << r.err;
    EXPECT_EQ(read_text(out), "precious");
    EXPECT_EQ(list_dir(dir.path), (std::set<std::string>{"in.y4m", "out.m2v"}));
}

TEST(EngineEncodeSafety, OutputsNamingTheInputOrEachOtherAreRefused) {
    TempDir dir;
    const std::string in = write_clip(dir, "in.y4m", moving_clip(64, 64, 3, 25, 1));
    const std::string original = read_text(in);
    // A hard link is a second name for the same inode. Comparing path text, or even resolved
    // paths, would not notice that hard.y4m is the input, so these cases require a comparison of
    // file identity.
    ASSERT_EQ(link(in.c_str(), dir.file("hard.y4m").c_str()), 0);
    // The first three cases name the input as OUTPUT: by the same path, through "/./" and by the
    // hard link. The next two do so through --recon and --stats. In the last two a pair of outputs
    // collide, once on a file that does not exist yet, where there is no inode to compare, and
    // once on standard output.
    const std::vector<std::vector<std::string>> cases = {
        {in, in},
        {in, dir.path + "/./in.y4m"},
        {in, dir.file("hard.y4m")},
        {in, dir.file("out.m2v"), "--recon", in},
        {in, dir.file("out.m2v"), "--stats", dir.file("hard.y4m")},
        {in, dir.file("new.m2v"), "--recon", dir.path + "/./new.m2v"},
        {in, "-", "--recon", "-"},
    };
    for (const auto& args : cases) {
        std::vector<std::string> a = {"-q", "--preset", "mpeg2"};
        a.insert(a.end(), args.begin(), args.end());
        const ToolRun r = run_tool(a);
        EXPECT_EQ(r.exit_status, 2) << args[1] << " " << r.err;
        // Either wording will do, because a collision with the input and one between two outputs
        // are reported differently.
        EXPECT_TRUE(r.err.find("same file") != std::string::npos ||
                    r.err.find("is the input") != std::string::npos)
            << r.err;
        EXPECT_EQ(read_text(in), original);
        // Besides the untouched input, this proves that no output was created: neither out.m2v nor
        // new.m2v may appear, nor a temporary file.
        EXPECT_EQ(list_dir(dir.path), (std::set<std::string>{"in.y4m", "hard.y4m"}));
    }
}

// Standard output redirected onto the input (appended to, or opened for reading and writing)
// is refused before a byte is written.
TEST(EngineEncodeSafety, StandardOutputThatIsTheInputIsRefused) {
    TempDir dir;
    const std::string in = write_clip(dir, "in.y4m", moving_clip(64, 64, 3, 25, 1));
    const std::string original = read_text(in);
    std::string tool;
    // Each part is put in single quotes so that the shell keeps paths with spaces whole; a path
    // containing a single quote would end the quoting early. The trailing space separates the
    // parts.
    for (const std::string& part : tool_command()) tool += "'" + part + "' ";
    tool += "-q --preset mpeg2 ";
    // The redirections are ones that do not truncate: >> appends and 1<> opens for reading and
    // writing. With a plain > the shell itself would empty the input before the tool started, and
    // there would be nothing left to protect. The last case sends the reconstruction, not the
    // stream, to standard output.
    const std::vector<std::string> commands = {
        tool + "'" + in + "' - >> '" + in + "'",
        tool + "'" + in + "' - 1<> '" + in + "'",
        tool + "- - < '" + in + "' >> '" + in + "'",
        tool + "'" + in + "' '" + dir.file("o.m2v") + "' --recon - >> '" + in + "'",
    };
    for (const std::string& command : commands) {
        const qvtest::RunResult r = qvtest::run_program({"/bin/sh", "-c", command});
        EXPECT_EQ(r.exit_status, 2) << command << "\n" << r.stderr_text;
        EXPECT_NE(r.stderr_text.find("standard output is the input file"), std::string::npos)
            << r.stderr_text;
        EXPECT_EQ(read_text(in), original) << command;
    }
    EXPECT_EQ(list_dir(dir.path), std::set<std::string>{"in.y4m"});
    // Standard output elsewhere still works from standard input.
    const qvtest::RunResult ok = qvtest::run_program(
        {"/bin/sh", "-c", tool + "- - < '" + in + "' > '" + dir.file("o.m2v") + "'"});
    EXPECT_EQ(ok.exit_status, 0) << ok.stderr_text;
    EXPECT_EQ(parse_stream_file(dir.file("o.m2v")).pictures.size(), 3u);
}

// Legal names up to the longest the directory takes, whose temporary names would be longer.
TEST(EngineEncodeSafety, LongestOutputNamesAreWritten) {
    TempDir dir;
    // The names are length - 4 letters plus a four-character extension, so 255 gives 251 letters
    // and ".m2v". 255 bytes is the usual limit for one name; a temporary name made by adding a
    // suffix passes that limit for the longer lengths.
    for (const size_t length : {244, 245, 250, 255}) {
        const std::string out = dir.file(std::string(length - 4, 'o') + ".m2v");
        const std::string stats = dir.file(std::string(length - 4, 's') + ".csv");
        // The stream's file exists beforehand and the statistics file does not, so each length
        // covers both replacing a file and creating one.
        write_text(out, "old");
        const ToolRun r = run_tool({"-q", "--frames", "3", "--stats", stats, "testpattern", out});
        ASSERT_EQ(r.exit_status, 0) << length << ": " << r.err;
        EXPECT_EQ(parse_stream_file(out).pictures.size(), 3u);
        EXPECT_NE(read_text(stats).find("display_index"), std::string::npos);
        // Two names means the outputs alone, without a temporary file. The removal below keeps
        // that count valid for the next length, whose files have different names.
        EXPECT_EQ(list_dir(dir.path).size(), 2u) << length;
        std::remove(out.c_str());
        std::remove(stats.c_str());
    }
}

// An output that fails only when it is flushed at the end (a device that is full) keeps every
// other output from replacing its file: all are written out before the first is renamed.
TEST(EngineEncodeSafety, OutputFailingAtTheEndLeavesEveryExistingFileAlone) {
    // /dev/full is a Linux device on which writes fail with "No space left on device". Hosts
    // without it skip the test, since a full disk is hard to bring about in any other way.
    struct stat st;
    if (stat("/dev/full", &st) != 0) GTEST_SKIP() << "no /dev/full";
    TempDir dir;
    const std::string out = dir.file("out.m2v"), recon = dir.file("r.y4m"), csv = dir.file("s.csv");
    // The full device takes the place of a different output in each case while OUTPUT is an
    // ordinary file. In the last case no --stats is given, yet s.csv is still written and compared
    // below, so one expected listing fits all three.
    const std::vector<std::vector<std::string>> cases = {
        {"--stats", "/dev/full", "--recon", recon},
        {"--recon", "/dev/full", "--stats", csv},
        {"--recon", "/dev/full"},
    };
    for (const auto& extra : cases) {
        // Written afresh for each case, so a file replaced in one round cannot hide or cause a
        // failure in the next.
        for (const std::string& f : {out, recon, csv}) write_text(f, "precious");
        std::vector<std::string> a = {"-q", "--size", "32x32", "--frames", "2"};
        a.insert(a.end(), extra.begin(), extra.end());
        a.insert(a.end(), {"testpattern", out});
        const ToolRun r = run_tool(a);
        EXPECT_EQ(r.exit_status, 5) << extra[1] << ": " << r.err;
        EXPECT_NE(r.err.find("No space left on device"), std::string::npos) << r.err;
        for (const std::string& f : {out, recon, csv}) EXPECT_EQ(read_text(f), "precious") << f;
        EXPECT_EQ(list_dir(dir.path), (std::set<std::string>{"out.m2v", "r.y4m", "s.csv"}));
    }
}

// A file size limit fails the write instead of killing the tool: no temporary file is left and
// the existing output stays.
TEST(EngineEncodeSafety, FileSizeLimitFailsCleanly) {
    TempDir dir;
    const std::string out = dir.file("out.m2v");
    write_text(out, "precious");
    const std::string err_path = dir.file("err.txt");
    // A fork by hand, because the limit has to be set in the child between fork and exec. Resource
    // limits survive exec, so the tool inherits this one while the test process keeps its own.
    const pid_t pid = fork();
    if (pid == 0) {
        // Soft and hard limit are both 20000 bytes, which the 30 pictures must exceed. The limit
        // covers err.txt as well, but a few lines of messages stay far below it.
        const struct rlimit limit = {20000, 20000};
        setrlimit(RLIMIT_FSIZE, &limit);
        const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(err, 2);
        exec_tool({"-q", "--frames", "30", "testpattern", out});
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // The default action of SIGXFSZ, sent when a write passes the limit, is to kill the process,
    // so a normal exit shows that the tool dealt with the signal. WTERMSIG has a meaning only for
    // a process that was killed; GoogleTest evaluates the streamed message just when the check
    // fails, which is that case.
    ASSERT_TRUE(WIFEXITED(status)) << "killed by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 5) << read_text(err_path);
    EXPECT_NE(read_text(err_path).find("File too large"), std::string::npos) << read_text(err_path);
    EXPECT_EQ(read_text(out), "precious");
    EXPECT_EQ(list_dir(dir.path), (std::set<std::string>{"out.m2v", "err.txt"}));
}

// A FIFO stands for a device: written in place, never removed, even when the run fails.
TEST(EngineEncodeSafety, FifoOutputIsWrittenDirectlyAndNeverRemoved) {
    TempDir dir;
    const std::string fifo = dir.file("pipe");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::string received;
    // Opening a FIFO for writing waits until somebody opens it for reading, so the reader has to
    // run before the tool does. read_text comes back when the tool closes its end, which is the
    // end of file here. The join below must come before `received` is used, because the thread
    // writes it.
    std::thread reader([&] { received = read_text(fifo); });
    const ToolRun ok = run_tool({"-q", "--frames", "5", "testpattern", fifo});
    reader.join();
    EXPECT_EQ(ok.exit_status, 0) << ok.err;
    qvtest::ParsedStream s;
    // parse_stream answers with an empty string when the stream is well formed. The span points
    // into `received` and copies nothing, so that string has to stay alive and unchanged during
    // the call.
    EXPECT_EQ(qvtest::parse_stream(
                  std::span(reinterpret_cast<const uint8_t*>(received.data()), received.size()), s),
              "");
    EXPECT_EQ(s.pictures.size(), 5u);

    // Refused settings: the FIFO is not even opened, and stays.
    const ToolRun refused = run_tool({"-q", "--bitrate", "20M", "testpattern", fifo});
    EXPECT_EQ(refused.exit_status, 3) << refused.err;
    struct stat st;
    ASSERT_EQ(stat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_EQ(list_dir(dir.path), std::set<std::string>{"pipe"});
}

// An output that cannot be created is an output failure with a message; nothing is left.
TEST(EngineEncodeSafety, UnwritableOutputDirectoryFailsCleanly) {
    TempDir dir;
    const std::string locked = dir.file("locked");
    // Mode 0555 lets the directory be listed and entered but takes no new names. It stays
    // readable, so the empty listing at the end is a real result and not a failed opendir.
    ASSERT_EQ(mkdir(locked.c_str(), 0555), 0);
    std::vector<std::string> args = tool_command();
    args.insert(args.end(), {"-q", "--frames", "2", "testpattern", locked + "/out.m2v"});
    if (geteuid() == 0) {
        // The superuser writes anywhere: run the tool as an unprivileged user.
        if (qvtest::find_program("setpriv").empty()) GTEST_SKIP() << "no setpriv to drop root";
        // The temporary directory belongs to root, and the unprivileged user has to pass through
        // it to reach `locked`. Without search permission here the run could fail for a reason
        // other than the missing write permission under test.
        chmod(dir.path.c_str(), 0755);
        // setpriv goes in front of the whole command, emulator included. User and group 65534 have
        // no special rights, and --clear-groups drops the supplementary groups that could
        // otherwise still grant access.
        args.insert(args.begin(), {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
    }
    const qvtest::RunResult r = qvtest::run_program(args);
    EXPECT_EQ(r.exit_status, 5) << r.stderr_text;
    EXPECT_NE(r.stderr_text.find("cannot create"), std::string::npos) << r.stderr_text;
    EXPECT_TRUE(list_dir(locked).empty());
}

// --- Interrupts --------------------------------------------------------------------------------

struct Child {
    pid_t pid = -1;
    int input = -1;  // write end of the child's standard input
};

// Starts the tool with a pipe as standard input and its messages in err_path, and returns while it
// is still running. Tests then feed it, send signals and read err_path after wait_exit.
Child start_tool(const std::vector<std::string>& args, const std::string& err_path) {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    Child c;
    c.pid = fork();
    if (c.pid == 0) {
        dup2(fds[0], 0);
        const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(err, 2);
        close(fds[0]);
        // The child must give up its copy of the write end. If it kept it, the tool would itself
        // hold the pipe open and would not see the end of input after the test closed its side.
        close(fds[1]);
        exec_tool(args);
    }
    // The parent drops the read end, so that the tool is the sole reader, and keeps the write end
    // open: as long as `input` is open, a tool that has used up its input waits for more instead
    // of finishing.
    close(fds[0]);
    c.input = fds[1];
    return c;
}

// Folds both ways of ending into one number, as shells do: the exit code itself, or 128 plus the
// signal. A tool killed by signal 9 gives 137.
int wait_exit(pid_t pid) {
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Feeds the y4m header and the first `frames` frames, keeps the pipe open (the source waits),
// and returns once the tool has taken every byte and had time to code what it took.
void feed(const Child& c, const std::string& y4m, int frames) {
    // The loop searches frames + 1 times, so `end` stops at the marker of the first frame that is
    // not sent. For 7 frames it is the offset of the eighth marker, and the bytes before it are
    // the header and seven whole frames.
    size_t end = 0;
    for (int i = 0; i <= frames; ++i) end = y4m.find("FRAME", end + 1);
    // When `frames` is the clip's full count the last search finds nothing and the whole clip is
    // sent. `frames` must not be larger: the next search would start at npos + 1, which wraps to
    // 0, and find the first marker again.
    if (end == std::string::npos) end = y4m.size();
    // The pipe holds less than most of these clips, so this blocking write returns after the tool
    // has read enough for the rest to fit. A short count ends feed, but not the calling test.
    ASSERT_EQ(write(c.input, y4m.data(), end), static_cast<ssize_t>(end));
    // Polls every 10 ms for at most 10 s until FIONREAD reports nothing unread in the pipe.
    for (int waited = 0; waited < 10000; waited += 10) {
        int unread = 0;
        if (ioctl(c.input, FIONREAD, &unread) != 0 || unread == 0) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // An empty pipe shows that the bytes were read, not that they were coded; the extra 300 ms
    // gives the tool time to work on them before the caller sends a signal.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
}

TEST(EngineEncodeInterrupt, FirstInterruptKeepsACompleteStreamOfTheFramesRead) {
    TempDir dir;
    const std::string clip = read_text(write_clip(dir, "in.y4m", moving_clip(64, 64, 20, 25, 1)));
    // The three signals must behave alike: finish the stream from the frames already read, place
    // it and exit with 130.
    for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
        const std::string out = dir.file("out.m2v");
        Child c = start_tool({"--preset", "mpeg2", "--tv", "pal", "-", out}, dir.file("err.txt"));
        feed(c, clip, 7);  // the tool now waits for frame 8
        kill(c.pid, sig);
        // 130 is also what wait_exit makes of a death by SIGINT (128 + 2), so the message, the
        // seven pictures and the end code checked below are what show an orderly finish.
        EXPECT_EQ(wait_exit(c.pid), 130);
        // Closed only after the tool has exited. Closing it earlier would give the tool an
        // ordinary end of input, and the stream could be complete without the signal having done
        // anything.
        close(c.input);
        const std::string err = read_text(dir.file("err.txt"));
        EXPECT_NE(err.find("interrupted: the stream of the 7 frames read"), std::string::npos)
            << err;
        const qvtest::ParsedStream s = parse_stream_file(out);
        EXPECT_EQ(s.pictures.size(), 7u);
        EXPECT_TRUE(s.ends_with_sequence_end);
        const qvtest::DecodeResult d = qvtest::decode_with_ffmpeg(out, dir);
        // The decoder is an extra witness: when it is not available the parser's result above has
        // to do. With M=3 coding the last pictures are reordered, so seven decoded frames also
        // show that the queue was drained.
        if (d.ran) {
            EXPECT_TRUE(d.ok()) << d.log;
            EXPECT_EQ(d.frames.size(), 7u);
        }
        // Removed so that the next signal cannot pass on the stream the previous one left behind.
        std::remove(out.c_str());
    }
}

TEST(EngineEncodeInterrupt, SecondInterruptLeavesNoPartialFile) {
    TempDir dir;
    // Full PAL size, together with --quality 9 below, gives the tool much more work per picture
    // than the 64x64 clip above, so that it is likely to be still finishing when the second signal
    // arrives.
    const std::string clip = read_text(write_clip(dir, "in.y4m", moving_clip(720, 576, 12, 25, 1)));
    const std::string out = dir.file("out.m2v");
    Child c = start_tool({"--preset", "dvd", "--tv", "pal", "--quality", "9", "-", out},
                         dir.file("err.txt"));
    feed(c, clip, 10);
    // Two different signals: a second pending SIGINT would merge with the first.
    kill(c.pid, SIGINT);
    kill(c.pid, SIGTERM);
    EXPECT_EQ(wait_exit(c.pid), 130);
    close(c.input);
    // Mostly the second signal lands while the first one's stream is being finished, and
    // nothing is placed; on a loaded machine the finished stream may be placed first. Either
    // way no temporary file stays and nothing incomplete is in OUTPUT's place.
    const std::set<std::string> left = list_dir(dir.path);
    if (left.count("out.m2v")) {
        const qvtest::ParsedStream s = parse_stream_file(out);
        EXPECT_GT(s.pictures.size(), 0u);
        // Ten frames were fed, so a stream that was placed can hold no more than ten pictures;
        // fewer are accepted, because the moment at which the signals arrive is not fixed.
        EXPECT_LE(s.pictures.size(), 10u);
        EXPECT_TRUE(s.ends_with_sequence_end);
        EXPECT_EQ(left, (std::set<std::string>{"in.y4m", "err.txt", "out.m2v"}));
    } else {
        EXPECT_EQ(left, (std::set<std::string>{"in.y4m", "err.txt"}))
            << read_text(dir.file("err.txt"));
    }
}

// One frame that lasts a minute becomes 1500 pictures at 25/s; an interrupt ends the repetition
// and keeps a complete stream.
TEST(EngineEncodeInterrupt, InterruptEndsTheRepetitionOfOneFrame) {
    TempDir dir;
    // A rate of 1/60 is one frame in 60 seconds: 60 × 25 = 1500 pictures for the PAL stream.
    qvtest::Y4mVideo v = moving_clip(720, 576, 1, 1, 60);
    const std::string clip = read_text(write_clip(dir, "in.y4m", v));
    const std::string out = dir.file("out.m2v");
    Child c = start_tool({"--preset", "dvd", "--tv", "pal", "--quality", "9", "-", out},
                         dir.file("err.txt"));
    // The clip has a single frame, so feed finds no second marker and sends everything. The pipe
    // stays open, and by the time feed returns the tool should be in the middle of repeating that
    // frame.
    feed(c, clip, 1);
    kill(c.pid, SIGINT);
    EXPECT_EQ(wait_exit(c.pid), 130) << read_text(dir.file("err.txt"));
    close(c.input);
    const qvtest::ParsedStream s = parse_stream_file(out);
    // More than none and fewer than 1500 together show that the repetition had begun and was cut
    // off. A tool that looked for the signal only between input frames would reach 1500.
    EXPECT_GT(s.pictures.size(), 0u);
    EXPECT_LT(s.pictures.size(), 1500u);
    EXPECT_TRUE(s.ends_with_sequence_end);
}

// --- Input ends and cut-short frames -----------------------------------------------------------

TEST(EngineEncodeInput, CutShortLastFrameWarnsAndKeepsTheCompleteFrames) {
    TempDir dir;
    const std::string in = write_clip(dir, "in.y4m", moving_clip(64, 64, 6, 25, 1));
    std::string bytes = read_text(in);
    // A 64x64 4:2:0 frame takes 64 × 64 × 3 / 2 = 6144 bytes, so cutting 1000 leaves the sixth
    // frame with 5144 and does not touch the fifth.
    bytes.resize(bytes.size() - 1000);
    write_text(in, bytes);
    const std::string out = dir.file("out.m2v");
    const ToolRun r = run_tool({"--preset", "mpeg2", "--tv", "pal", in, out});
    // A short last frame counts as a warning, with status 0, in contrast to the damaged marker in
    // the safety tests, which gives status 4 and no output.
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_NE(r.err.find("warning: " + in +
                         ": truncated frame data; the stream holds the 5 complete frames"),
              std::string::npos)
        << r.err;
    const qvtest::ParsedStream s = parse_stream_file(out);
    EXPECT_EQ(s.pictures.size(), 5u);
    EXPECT_TRUE(s.ends_with_sequence_end);
}

TEST(EngineEncodeInput, MisleadingInputsGetPlainMessages) {
    TempDir dir;
    write_text(dir.file("ten.y4m"), "YUV4MPEG2 W64 H64 F25:1 C420p10\n");
    // The header line is made of 1100 filler characters in one X field, well past the 1024 bytes
    // named in the message, so the length has to be noticed before the fields are read.
    write_text(dir.file("long.y4m"), "YUV4MPEG2 W64 H64 F25:1 X" + std::string(1100, 'a') + "\n");
    struct Case {
        std::vector<std::string> args;
        int exit_status;
        std::string says;
    };
    // Status 4 goes with an input that cannot be used and status 2 with a command line that is
    // wrong by itself. In the --gop case 20 lies between the multiples of 3, and the message has
    // to offer both neighbours, 18 and 21.
    const std::vector<Case> cases = {
        {{dir.file("ten.y4m"), dir.file("o.m2v")}, 4, "10-bit samples"},
        {{dir.file("long.y4m"), dir.file("o.m2v")}, 4, "longer than 1024 bytes"},
        {{dir.path, dir.file("o.m2v")}, 4, "is a directory"},
        {{"--frames", "0", "testpattern", dir.file("o.m2v")}, 2, "--frames"},
        {{"--bitrate", "6Mb", "testpattern", dir.file("o.m2v")},
         2,
         "is not like 6000000, 6M or 1150k"},
        {{"--preset", "mpeg2", "--gop", "20", "testpattern", dir.file("o.m2v")},
         2,
         "--gop 20 is not a multiple of the anchor distance 3 (--bframes 2); use --gop 18 or 21"},
    };
    for (const Case& c : cases) {
        const ToolRun r = run_tool(c.args);
        EXPECT_EQ(r.exit_status, c.exit_status) << c.says << ": " << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    }
    // The two inputs are all that may remain; o.m2v was named in each case and must not have been
    // created.
    EXPECT_EQ(list_dir(dir.path), (std::set<std::string>{"ten.y4m", "long.y4m"}));
}

// Header fields are numbers that fit, whole, or the input is refused: no wrapped width, no
// frame lasting days.
TEST(EngineEncodeInput, HeaderNumbersAreReadStrictly) {
    TempDir dir;
    // The two long numbers are 2^32 + 16 and 2^64 + 16, which would wrap to a harmless-looking 16
    // in 32 or 64 bits. The case with two W fields shows that a later field is checked like the
    // first, and that 16385 is one too many. F1:61 is just past the limit of 60 seconds that the
    // end of the test accepts.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"W4294967312 H16 F25:1", "bad picture width"},
        {"W16 H18446744073709551632 F25:1", "bad picture height"},
        {"W16x H16 F25:1", "bad picture width"},
        {"W-16 H16 F25:1", "bad picture width"},
        {"W+16 H16 F25:1", "bad picture width"},
        {"W16 H0 F25:1", "bad picture height"},
        {"W16 H16384 W16385 F25:1", "bad picture width"},
        {"W16 H16 F25:1x", "bad frame rate"},
        {"W16 H16 F25", "bad frame rate"},
        {"W16 H16 F1:1000000", "frames longer than 60 s are refused"},
        {"W2 H2 F1:61", "frames longer than 60 s are refused"},
        {"H16 F25:1", "no picture size"},
    };
    for (const auto& [fields, says] : cases) {
        // Six bytes are one complete 2x2 frame: four luma samples and one for each chroma plane.
        // For the larger sizes that is too little data, but the header is refused first, as the
        // expected message shows.
        write_text(dir.file("in.y4m"), "YUV4MPEG2 " + fields + "\nFRAME\n" + std::string(6, 'x'));
        const ToolRun r = run_tool({"-q", dir.file("in.y4m"), dir.file("o.m2v")});
        EXPECT_EQ(r.exit_status, 4) << fields << ": " << r.err;
        EXPECT_NE(r.err.find(says), std::string::npos) << fields << ": " << r.err;
    }
    EXPECT_EQ(list_dir(dir.path), std::set<std::string>{"in.y4m"});
    // A minute per frame is the longest taken: 1798 pictures at 29.97/s.
    write_text(dir.file("in.y4m"), "YUV4MPEG2 W2 H2 F1:60\nFRAME\n" + std::string(6, 'x'));
    const ToolRun r = run_tool({"-q", dir.file("in.y4m"), dir.file("o.m2v")});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    // 60 s × 30000/1001 is 1798.2 pictures, and the incomplete one at the end is not coded.
    EXPECT_EQ(parse_stream_file(dir.file("o.m2v")).pictures.size(), 1798u);
}

// --- Refusals explained ------------------------------------------------------------------------

TEST(EngineEncodeChecks, EveryRefusalIsExplainedAfterItsCheckLine) {
    TempDir dir;
    struct Case {
        std::vector<std::string> args;
        int check;
        std::string says;
    };
    // Each case sets off a different engine check. The text in `says` comes from the explanation
    // after the check line, so a new case needs the number and a piece of wording that belongs to
    // that refusal.
    const std::vector<Case> cases = {
        {{"--bitrate", "20M"}, 59, "above Main level's 15 Mbit/s"},
        {{"--preset", "mpeg1", "--size", "720x4095"}, 6, "720x4096"},
        {{"--preset", "mpeg2", "--size", "1920x1080"}, 56, "wider than Main level allows"},
        {{"--preset", "mpeg2", "--frame-rate-code", "6"}, 51, "above 30 frames/s"},
        {{"--bitrate", "20k"}, 68, "too low to carry even the cheapest pictures"},
        {{"--preset", "mpeg1", "--size", "352x2816"}, 66, "taller than MPEG-1 slices"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> a = c.args;
        a.insert(a.end(), {"--frames", "2", "testpattern", dir.file("o.m2v")});
        const ToolRun r = run_tool(a);
        EXPECT_EQ(r.exit_status, 3) << r.err;
        // The line is the number alone, or the number and the engine's own detail.
        const std::string number = "check:" + std::to_string(c.check);
        // Searching for "check:6" also matches the beginning of "check:66". The condition below
        // settles it: the number must be followed by the line end or by ": ", and a further digit
        // is neither.
        const size_t at = r.err.find(number);
        ASSERT_NE(at, std::string::npos) << r.err;
        const size_t end = r.err.find('\n', at);
        ASSERT_NE(end, std::string::npos);
        EXPECT_TRUE(end == at + number.size() || r.err.compare(at + number.size(), 2, ": ") == 0)
            << r.err;
        // The explanation must start on the very next line; 23 is the length of "engine-encode:
        // refused:". The two searches after it begin at `at`, so text printed before the check
        // line does not count.
        EXPECT_EQ(r.err.compare(end + 1, 23, "engine-encode: refused:"), 0) << r.err;
        EXPECT_NE(r.err.find(c.says, at), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("accepted:", at), std::string::npos) << r.err;
    }
    EXPECT_TRUE(list_dir(dir.path).empty());
}

// --- Keeping time ------------------------------------------------------------------------------

TEST(EngineEncodeTiming, FrameRateConversionKeepsTheDuration) {
    struct Case {
        int rate_num, rate_den, frames;
        const char* tv;
        int pictures;  // whole stream pictures in the input's duration
    };
    // The expected count is the input's duration times the stream's rate with the fraction
    // dropped. Going from 25 to 29.97, 50 frames last 2 s and 59.94 becomes 59; from 29.97 to 25,
    // 60 frames last 2.002 s and 50.05 becomes 50.
    const Case cases[] = {
        {25, 1, 50, "ntsc", 59},        // 2 s at 29.97: 59.94
        {30000, 1001, 60, "pal", 50},   // 2.002 s at 25: 50.05
        {24000, 1001, 48, "ntsc", 60},  // 2.002 s at 29.97: 60
        {30000, 1001, 30, "ntsc", 30},  // same rate: one picture per frame
    };
    for (const Case& c : cases) {
        TempDir dir;
        const std::string in =
            write_clip(dir, "in.y4m", moving_clip(176, 144, c.frames, c.rate_num, c.rate_den));
        const std::string out = dir.file("out.m2v");
        // Film into NTSC is coded with pulldown unless asked otherwise.
        const ToolRun r =
            run_tool({"--preset", "dvd", "--tv", c.tv, "--pulldown", "none", in, out});
        ASSERT_EQ(r.exit_status, 0) << r.err;
        // Works for these cases because a change of rate also changes the count. A new case with
        // different rates and equal counts would need a flag of its own.
        const bool converts = c.pictures != c.frames;
        EXPECT_EQ(r.err.find("converting") != std::string::npos, converts) << r.err;
        const qvtest::ParsedStream s = parse_stream_file(out);
        EXPECT_EQ(static_cast<int>(s.pictures.size()), c.pictures);
        const double input_seconds = static_cast<double>(c.frames) * c.rate_den / c.rate_num;
        const double rate = qvtest::frame_rate_of(s.sequence);
        const qvtest::DecodeResult d = qvtest::decode_with_ffmpeg(out, dir);
        if (!d.ran) continue;
        ASSERT_TRUE(d.ok()) << d.log;
        // Dropping the fraction shortens the video by less than one picture, so the decoded
        // duration may differ from the input's by at most one picture period.
        EXPECT_LE(std::fabs(d.frames.size() / rate - input_seconds), 1.0 / rate);
    }
}

TEST(EngineEncodeTiming, PresetsThatTakeTheRateUseTheInputs) {
    TempDir dir;
    const std::string in = write_clip(dir, "in.y4m", moving_clip(64, 64, 6, 24000, 1001));
    const ToolRun r = run_tool({"-q", "--preset", "mpeg2", in, dir.file("a.m2v")});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    // In MPEG-2, frame_rate_code 1 is 24000/1001 and 4 is 30000/1001. Without an option the mpeg2
    // preset takes the film rate over from the input; the second run forces 4, and --pulldown none
    // makes it repeat pictures to keep time.
    EXPECT_EQ(parse_stream_file(dir.file("a.m2v")).sequence.frame_rate_code, 1);
    const ToolRun forced = run_tool({"-q", "--preset", "mpeg2", "--frame-rate-code", "4",
                                     "--pulldown", "none", in, dir.file("b.m2v")});
    ASSERT_EQ(forced.exit_status, 0) << forced.err;
    const qvtest::ParsedStream s = parse_stream_file(dir.file("b.m2v"));
    EXPECT_EQ(s.sequence.frame_rate_code, 4);
    EXPECT_EQ(s.pictures.size(), 7u);  // 6 frames of 1/23.976 s at 29.97: 7.5
}

// --- Film and 3:2 pulldown ---------------------------------------------------------------------

// The display time ffprobe gives the decoded pictures of an elementary stream: the sum of their
// durations, which follow repeat_first_field (its duration of the whole file is only estimated
// from the bit rate). -1 when ffprobe is missing or fails.
double probed_duration(const TempDir& dir, const std::string& path) {
    // Returning -1 lets the caller skip the comparison, since a real sum of durations is not
    // negative. A successful call leaves durations.txt in `dir`, so a directory listing taken
    // later would include it.
    if (qvtest::find_program("ffprobe").empty()) return -1;
    const std::string out = dir.file("durations.txt");
    const qvtest::RunResult r =
        qvtest::run_program({"ffprobe", "-v", "error", "-show_entries", "frame=pkt_duration_time",
                             "-of", "csv=p=0", path},
                            out);
    if (r.exit_status != 0) return -1;
    std::istringstream lines(read_text(out));
    double total = 0;
    // The csv writer prints one duration per line without a section name. atof stops at the first
    // character that is not part of a number, so a trailing comma does no harm and a line without
    // a number adds 0.
    for (std::string line; std::getline(lines, line);) total += std::atof(line.c_str());
    return total;
}

// repeat_first_field adds 1 for each picture that is shown for three fields instead of two, so a
// stream of n pictures lasts 2n plus this many fields.
int repeated_fields(const qvtest::ParsedStream& s) {
    int n = 0;
    for (const auto& p : s.pictures) n += p.repeat_first_field;
    return n;
}

TEST(EngineEncodePulldown, FilmIntoNtscMpegTwoCodesOnePicturePerFrameAndKeepsTheTime) {
    struct Case {
        std::vector<std::string> args;
    };
    const Case cases[] = {{{"--preset", "dvd"}},
                          {{"--preset", "svcd"}},
                          {{"--preset", "mpeg2", "--frame-rate-code", "4"}}};
    const int frames = 30;
    // Exact film time: 30 × 1001 / 24000 = 1.25125 s, which the summary shows as 1.25 s.
    const double seconds = frames * 1001.0 / 24000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[1]);
        TempDir dir;
        const std::string in =
            write_clip(dir, "in.y4m", moving_clip(176, 144, frames, 24000, 1001));
        const std::string out = dir.file("out.m2v");
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {in, out});
        const ToolRun r = run_tool(args);
        ASSERT_EQ(r.exit_status, 0) << r.err;
        EXPECT_NE(r.err.find("3:2 pulldown"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("converting"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("judder"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("30 frames read, 30 pictures coded"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("1.25 s of video"), std::string::npos) << r.err;
        const qvtest::ParsedStream s = parse_stream_file(out);
        EXPECT_EQ(static_cast<int>(s.pictures.size()), frames);
        // Every second picture repeats a field: 30 pictures give 60 + 15 = 75 fields, and 75 /
        // 59.94 is again 1.251 s. Film time is kept although each frame is coded once.
        EXPECT_EQ(repeated_fields(s), frames / 2);
        // Pictures shown for three fields stay in the decoder buffer's schedule longer, so the
        // buffer model is checked with the repeated fields in place.
        EXPECT_EQ(qvtest::check_vbv(s), "");
        const double probed = probed_duration(dir, out);
        if (probed >= 0) {
            // The tolerance is one field, the smallest step by which pulldown could be off.
            EXPECT_NEAR(probed, seconds, 1.0 / 59.94) << "ffprobe";
        }
    }
}

TEST(EngineEncodePulldown, NoneRepeatsPicturesByTime) {
    TempDir dir;
    const std::string in = write_clip(dir, "in.y4m", moving_clip(176, 144, 24, 24000, 1001));
    const ToolRun r = run_tool({"--pulldown", "none", in, dir.file("o.m2v")});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    EXPECT_NE(r.err.find("converting"), std::string::npos) << r.err;
    const qvtest::ParsedStream s = parse_stream_file(dir.file("o.m2v"));
    // 24 film frames last 1.001 s, which at 29.97 frames/s is 30 whole pictures. The extra six are
    // coded pictures, so no repeat_first_field may be set.
    EXPECT_EQ(s.pictures.size(), 30u);
    EXPECT_EQ(repeated_fields(s), 0);
}

TEST(EngineEncodePulldown, NotesSayWhatHappensToTheFilmsSpeed) {
    struct Case {
        int rate_num, rate_den;
        std::vector<std::string> args;
        const char* note;
        bool pulldown;
    };
    // Pulldown shows film at four fifths of the stream's rate. In a 29.97 stream that is 23.976,
    // so true 24 runs 0.1 % slower; with code 5, 30 frames/s, it is 24, so 23.976 runs 0.1 %
    // faster. The last two cases are the same run, checked for two different notes.
    const Case cases[] = {
        {24, 1, {"--preset", "dvd"}, "0.1 % slower", true},
        {24000, 1001, {"--preset", "mpeg2", "--frame-rate-code", "5"}, "0.1 % faster", true},
        {24000, 1001, {"--preset", "dvd", "--tv", "pal"}, "setpts=N/(25*TB)", false},
        // Compatible coding keeps the original repetition.
        {24000, 1001, {"--preset", "dvd", "--mode", "compatible"}, "converting", false},
        {24000, 1001, {"--preset", "dvd", "--mode", "compatible"}, "would code the film", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.note);
        TempDir dir;
        const std::string in =
            write_clip(dir, "in.y4m", moving_clip(64, 64, 12, c.rate_num, c.rate_den));
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {in, dir.file("o.m2v")});
        const ToolRun r = run_tool(args);
        ASSERT_EQ(r.exit_status, 0) << r.err;
        EXPECT_NE(r.err.find(c.note), std::string::npos) << r.err;
        const qvtest::ParsedStream s = parse_stream_file(dir.file("o.m2v"));
        EXPECT_EQ(repeated_fields(s) > 0, c.pulldown);
        if (c.pulldown) {
            // One picture per frame: without pulldown the twelve frames would have become more
            // pictures at these stream rates.
            EXPECT_EQ(s.pictures.size(), 12u);
        }
    }
}

TEST(EngineEncodePulldown, RawInputTakesPulldownOnRequest) {
    // Raw frames carry no rate: --pulldown 3:2 codes each once, ten frames show 25 fields.
    TempDir dir;
    const std::string raw = dir.file("in.yuv");
    // Ten frames of 64 × 64 × 3 / 2 = 6144 bytes each. Raw input has no header, so the tool learns
    // the frame boundaries from --input-size alone, and the file length must be a whole number of
    // frames to give ten.
    write_text(raw, std::string(10 * 64 * 64 * 3 / 2, '\x80'));
    const ToolRun r = run_tool({"--input-format", "i420", "--input-size", "64x64", "--pulldown",
                                "3:2", raw, dir.file("o.m2v")});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    EXPECT_NE(r.err.find("3:2 pulldown"), std::string::npos) << r.err;
    // Ten frames shown as 2, 3, 2, 3 ... fields make 25, and 25 / 59.94 is 0.417 s.
    EXPECT_NE(r.err.find("0.42 s of video"), std::string::npos) << r.err;
    const qvtest::ParsedStream s = parse_stream_file(dir.file("o.m2v"));
    EXPECT_EQ(s.pictures.size(), 10u);
    EXPECT_EQ(repeated_fields(s), 5);
}

TEST(EngineEncodePulldown, ImpossibleRequestsAreUsageErrors) {
    struct Case {
        int rate_num, rate_den;
        std::vector<std::string> args;
        const char* reason;
    };
    // Each case breaks one condition: the coding mode, the standard (MPEG-1 has no
    // repeat_first_field), the stream's rate and the input's rate. Without an explicit --pulldown
    // 3:2 the tool falls back to repeating pictures, as the previous tests show; a request it
    // cannot meet is an error.
    const Case cases[] = {
        {24000, 1001, {"--mode", "compatible"}, "compatible coding"},
        {24000, 1001, {"--preset", "vcd"}, "MPEG-1"},
        {24000, 1001, {"--tv", "pal"}, "not 29.97 or 30"},
        {25, 1, {}, "the input runs at 25"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        TempDir dir;
        const std::string in =
            write_clip(dir, "in.y4m", moving_clip(64, 64, 4, c.rate_num, c.rate_den));
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--pulldown", "3:2", in, dir.file("o.m2v")});
        const ToolRun r = run_tool(args);
        EXPECT_EQ(r.exit_status, 2) << r.err;
        EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
        EXPECT_TRUE(list_dir(dir.path).count("o.m2v") == 0);
    }
}

// --- y4m fields ----------------------------------------------------------------------------------

TEST(EngineEncodeY4m, SampleAspectAndInterlaceFieldsAreRead) {
    struct Case {
        int sar_num, sar_den;
        char interlace;
        const char* aspect_option;  // "" = none
        int aspect_information;     // MPEG-2 aspect_ratio_information
        bool noted_interlaced;
    };
    // The display aspect is width × sample aspect / height: 720 × 32/27 / 480 = 1.78. For 40:33
    // all 720 columns would give 1.82, while 704 columns give exactly 16:9. Square samples give
    // 1.5, which fits neither shape, so the tool picks 4:3 and says so. The codes are 1 for square
    // samples, 2 for 4:3 and 3 for 16:9.
    const Case cases[] = {
        {32, 27, 'p', "", 3, false},    // 720x480 at 32:27 shows 16:9
        {8, 9, 't', "", 2, true},       // 720x480 at 8:9 shows 4:3
        {32, 27, 'b', "1:1", 1, true},  // --aspect wins
        {0, 0, 'p', "", 2, false},      // unknown: 4:3
        {1, 1, 'm', "", 2, true},       // 3:2 is neither: 4:3, with a word
        // ITU-R BT.601 sample aspects: 704 of the 720 columns carry the display aspect.
        {40, 33, 'p', "", 3, false},
        {10, 11, 'p', "", 2, false},
    };
    for (const Case& c : cases) {
        TempDir dir;
        qvtest::Y4mVideo v = moving_clip(720, 480, 2, 30000, 1001);
        v.aspect_num = c.sar_num;
        v.aspect_den = c.sar_den;
        v.interlace = c.interlace;
        const std::string in = write_clip(dir, "in.y4m", v);
        std::vector<std::string> args = {"--quality", "0", in, dir.file("o.m2v")};
        // Options go in at the front, so that the input and output names stay last in the order in
        // which they are read.
        if (*c.aspect_option) args.insert(args.begin(), {"--aspect", c.aspect_option});
        const ToolRun r = run_tool(args);
        ASSERT_EQ(r.exit_status, 0) << r.err;
        EXPECT_EQ(parse_stream_file(dir.file("o.m2v")).sequence.aspect_ratio_information,
                  c.aspect_information)
            << c.sar_num << ":" << c.sar_den;
        EXPECT_EQ(r.err.find("the input is interlaced") != std::string::npos, c.noted_interlaced)
            << r.err;
        // Derived from the table instead of stored in it: the square-sample case without --aspect
        // is the one that earns the remark. A further case with sar_num 1 would be expected to
        // earn it as well.
        const bool neither = c.sar_num == 1 && !*c.aspect_option;
        EXPECT_EQ(r.err.find("neither 4:3 nor 16:9") != std::string::npos, neither) << r.err;
    }
}

// --- Picture geometry ----------------------------------------------------------------------------

// Disc presets make disc pictures: other sizes are scaled to the TV system's, and the tool says
// what it did; sizes of the other TV system are warned of.
TEST(EngineEncodeGeometry, DiscPresetsScaleToTheirSizeAndSaySo) {
    struct Case {
        int width, height, sar_num, sar_den, rate_num;
        std::vector<std::string> args;
        int coded_width, coded_height;
        std::string says;
    };
    // A 16:9 source in a 4:3 picture fills 480 × 3/4 = 360 rows. 720x576 at 12:11 counts as 4:3 by
    // its 704 central columns: 704 × 12/11 / 576 = 1.333. A sample aspect of 0:0 means unknown,
    // and 1920x1080 is then taken as 16:9 from its dimensions. The last case overrides the size,
    // so it gets a warning instead of the preset's 576 rows.
    const Case cases[] = {
        {1280,
         720,
         1,
         1,
         30000,
         {"--tv", "ntsc"},
         720,
         480,
         "scaled 1280x720 (16:9) to 720x480 16:9, no bands"},
        {1280, 720, 1, 1, 30000, {"--aspect", "4:3"}, 720, 480, "letterboxed: 360 active rows"},
        {1920,
         1080,
         0,
         0,
         25000,
         {"--tv", "pal"},
         720,
         576,
         "scaled 1920x1080 (16:9) to 720x576 16:9, no bands"},
        {640,
         480,
         1,
         1,
         25000,
         {"--tv", "pal"},
         720,
         576,
         "scaled 640x480 (4:3) to 720x576 4:3, no bands"},
        {640, 480, 1, 1, 30000, {"--aspect", "16:9"}, 720, 480, "pillarboxed: 544 active columns"},
        {720,
         576,
         12,
         11,
         25000,
         {"--preset", "vcd", "--tv", "pal"},
         352,
         288,
         "scaled 720x576 (4:3) to 352x288, no bands"},
        {720,
         576,
         12,
         11,
         25000,
         {"--preset", "svcd", "--tv", "pal"},
         480,
         576,
         "scaled 720x576 (4:3) to 480x576 4:3, no bands"},
        {720,
         576,
         12,
         11,
         25000,
         {"--tv", "pal", "--size", "720x480"},
         720,
         480,
         "is an NTSC DVD size"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        // The table holds just the numerator: 25000 goes with 1000 for exactly 25 frames/s, and
        // 30000 with 1001 for 29.97. Another numerator would also get 1001.
        qvtest::Y4mVideo v =
            moving_clip(c.width, c.height, 2, c.rate_num, c.rate_num == 25000 ? 1000 : 1001);
        v.aspect_num = c.sar_num;
        v.aspect_den = c.sar_den;
        const std::string in = write_clip(dir, "in.y4m", v);
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--quality", "0", in, dir.file("o.m2v")});
        const ToolRun r = run_tool(args);
        ASSERT_EQ(r.exit_status, 0) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        const qvtest::ParsedStream s = parse_stream_file(dir.file("o.m2v"));
        EXPECT_EQ(s.sequence.horizontal_size, c.coded_width) << r.err;
        EXPECT_EQ(s.sequence.vertical_size, c.coded_height) << r.err;
    }
}

// --blank-bottom reaches the engine: the rows it names come out black, the others the source's;
// compatible coding keeps its own two and says the option is ignored.
TEST(EngineEncodeGeometry, BlankBottomBlanksTheRowsItNames) {
    QV_REQUIRE_PROGRAM("ffmpeg");
    struct Case {
        std::vector<std::string> args;
        int black_rows;
        bool ignored;
    };
    const Case cases[] = {
        {{}, 0, false},
        {{"--blank-bottom", "6"}, 6, false},
        {{"--mode", "compatible", "--blank-bottom", "6"}, 2, true},
    };
    for (const Case& c : cases) {
        TempDir dir;
        qvtest::Y4mVideo v = moving_clip(176, 144, 3, 25, 1);
        // A flat bright picture makes blanked rows stand out: luma is 180 wherever the source
        // survives, and black is far below it.
        for (auto& p : v.frames) std::fill(p.y.begin(), p.y.end(), uint8_t{180});
        const std::string in = write_clip(dir, "in.y4m", v);
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--preset", "mpeg2", "--quality", "0", in, dir.file("o.m2v")});
        const ToolRun r = run_tool(args);
        ASSERT_EQ(r.exit_status, 0) << r.err;
        EXPECT_EQ(r.err.find("--blank-bottom is ignored") != std::string::npos, c.ignored) << r.err;
        const qvtest::DecodeResult d = qvtest::decode_with_ffmpeg(dir.file("o.m2v"), dir);
        ASSERT_TRUE(d.ok()) << d.log;
        const qvtest::Picture420& p = d.frames.front();
        // Looks at the last eight rows, 136 to 143, in the middle column. With 6 black rows those
        // are 138 to 143, and rows 136 and 137 must still be bright, which catches blanking one
        // row too many. The limits 20 and 160 leave room for coding error on either side.
        for (int y = 144 - 8; y < 144; ++y) {
            const int value = p.y[static_cast<size_t>(y) * 176 + 88];
            if (y >= 144 - c.black_rows)
                EXPECT_LT(value, 20) << "row " << y << " " << r.err;
            else
                EXPECT_GT(value, 160) << "row " << y << " " << r.err;
        }
    }
}

// The hint of the other TV system's rate is given only where that rate is nearer the source's,
// so following it never brings the opposite hint.
TEST(EngineEncodeGeometry, TvSystemHintsNeverPointInACircle) {
    struct Case {
        int rate_num, rate_den;
        const char* tv;
        const char* hint;  // "" = none
    };
    // 23.976 is closer to 25 than to 29.97, so the NTSC run points to PAL and the PAL run must
    // stay silent; a hint there would send the user back. Rates of 50 and 59.94 point to the
    // system that runs at half their speed.
    const Case cases[] = {
        {24000, 1001, "ntsc", "--tv pal may match"}, {24000, 1001, "pal", ""},
        {25, 1, "ntsc", "--tv pal may match"},       {30000, 1001, "pal", "--tv ntsc may match"},
        {50, 1, "ntsc", "--tv pal may match"},       {60000, 1001, "pal", "--tv ntsc may match"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        const std::string in =
            write_clip(dir, "in.y4m", moving_clip(64, 64, 3, c.rate_num, c.rate_den));
        // Film into NTSC would take 3:2 pulldown, which repeats no picture.
        const ToolRun r = run_tool({"--preset", "dvd", "--tv", c.tv, "--quality", "0", "--pulldown",
                                    "none", in, dir.file("o.m2v")});
        ASSERT_EQ(r.exit_status, 0) << r.err;
        EXPECT_NE(r.err.find("motion will judder"), std::string::npos) << r.err;
        if (*c.hint)
            EXPECT_NE(r.err.find(c.hint), std::string::npos) << c.rate_num << " " << r.err;
        else
            EXPECT_EQ(r.err.find("may match"), std::string::npos) << c.rate_num << " " << r.err;
    }
}

// --- Summary and statistics against the stream ------------------------------------------------

// The line of text holding marker.
std::string line_with(const std::string& text, const std::string& marker) {
    // An absent marker gives an empty string, which makes sscanf report no fields and the caller's
    // assertion on the count fail. On the last line without a line end, find returns npos and
    // substr stops at the end of the text.
    const size_t at = text.find(marker);
    if (at == std::string::npos) return "";
    const size_t start = text.rfind('\n', at);
    const size_t from = start == std::string::npos ? 0 : start + 1;
    return text.substr(from, text.find('\n', at) - from);
}

std::vector<std::vector<std::string>> read_csv(const std::string& path) {
    std::vector<std::vector<std::string>> rows;
    std::istringstream in(read_text(path));
    for (std::string line; std::getline(in, line);) {
        std::vector<std::string> cells;
        std::stringstream ls(line);
        for (std::string cell; std::getline(ls, cell, ',');) cells.push_back(cell);
        // getline yields no cell after a final comma, so "a,b," would give two cells and shift the
        // column count; the empty third one is added here. Quoted cells are not understood.
        if (!line.empty() && line.back() == ',') cells.push_back("");
        rows.push_back(cells);
    }
    return rows;
}

TEST(EngineEncodeReport, SummaryAndStatsAgreeWithTheStream) {
    TempDir dir;
    const std::string out = dir.file("o.m2v"), csv = dir.file("o.csv");
    const ToolRun r = run_tool(
        {"--frames", "40", "--psnr", "--stats", csv, "--bitrate", "5M", "testpattern", out});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    const qvtest::ParsedStream s = parse_stream_file(out);
    // Indexed by picture_coding_type, where 1 is I, 2 is P and 3 is B; slot 0 stays unused.
    int by_type[4] = {0, 0, 0, 0};
    for (const auto& p : s.pictures) ++by_type[p.picture_coding_type];
    long long frames = 0, bytes = 0, bit_rate = 0;
    int pictures = 0, i_count = 0, p_count = 0, b_count = 0;
    ASSERT_EQ(std::sscanf(line_with(r.err, " frames read, ").c_str(),
                          "engine-encode: %lld frames read, %d pictures coded (I %d, P %d, B %d)",
                          &frames, &pictures, &i_count, &p_count, &b_count),
              5)
        << r.err;
    EXPECT_EQ(frames, 40);
    EXPECT_EQ(static_cast<size_t>(pictures), s.pictures.size());
    EXPECT_EQ(i_count, by_type[1]);
    EXPECT_EQ(p_count, by_type[2]);
    EXPECT_EQ(b_count, by_type[3]);
    ASSERT_EQ(
        std::sscanf(line_with(r.err, " bytes, ").c_str(),
                    "engine-encode: %lld bytes, %lld bit/s (asked for 5000000", &bytes, &bit_rate),
        2)
        << r.err;
    EXPECT_EQ(static_cast<size_t>(bytes), s.total_bytes);
    const double rate = qvtest::frame_rate_of(s.sequence);
    // The summary's rate is the average over the stream's own duration: bytes × 8 divided by
    // pictures / rate. One bit per second of difference is left for rounding.
    EXPECT_NEAR(bit_rate, s.total_bytes * 8.0 * rate / s.pictures.size(), 1.0);
    EXPECT_NE(r.err.find("PSNR Y "), std::string::npos);
    EXPECT_NE(r.err.find("frames/s"), std::string::npos);

    const auto rows = read_csv(csv);
    ASSERT_EQ(rows.size(), s.pictures.size() + 1);
    EXPECT_EQ(rows[0][0], "display_index");
    // bit_rate_units counts 400 bit/s and vbv_delay counts 90 kHz ticks. At 5 Mbit/s there are
    // 12500 units, so 55.6 bits arrive in each tick.
    const double bits_per_tick = s.sequence.bit_rate_units * 400.0 / 90000.0;
    int64_t lowest = INT64_MAX;
    for (size_t i = 0; i < s.pictures.size(); ++i) {
        const auto& row = rows[i + 1];
        const auto& p = s.pictures[i];
        ASSERT_EQ(row.size(), 14u);
        EXPECT_EQ(row[10], "2");  // no repeated field at the pattern's 29.97 frames/s
        EXPECT_EQ(row[11], "cbr");
        EXPECT_EQ(row[12], "0");
        // The rows come in coding order, like the parsed pictures, so row i + 1 describes picture
        // i. Column 0 holds the display index and is not sorted.
        EXPECT_EQ(std::stoul(row[1]), i);
        EXPECT_EQ(row[2], std::string(1, "?IPB"[p.picture_coding_type]));
        // The picture's bits run from its start code to the next header or picture.
        EXPECT_NEAR(std::stod(row[3]) / 8.0, static_cast<double>(p.size), 4.0) << "picture " << i;
        // Buffer fullness at removal is what arrived during the picture's vbv_delay, counted
        // from its start code, plus the headers before it that the decoder removes with it.
        // vbv_delay is truncated to whole ticks.
        const size_t unit_start = i == 0 ? 0 : s.pictures[i - 1].offset + s.pictures[i - 1].size;
        const double header_bits = 8.0 * static_cast<double>(p.offset - unit_start);
        // The allowance covers the truncated tick and rounding: at 5 Mbit/s it is 2 × 55.6 + 64,
        // about 175 bits.
        EXPECT_NEAR(std::stod(row[5]), p.vbv_delay * bits_per_tick + header_bits,
                    2 * bits_per_tick + 64)
            << "picture " << i;
        EXPECT_LE(std::stod(row[5]), s.sequence.vbv_buffer_units * 16384.0);
        // Collected over all rows, so that the summary's "lowest VBV fullness" can be compared
        // exactly with the statistics file and not just against a limit.
        lowest = std::min<int64_t>(lowest, std::stoll(row[5]));
        const double q = std::stod(row[4]);
        EXPECT_GE(q, 1.0);
        EXPECT_LE(q, 31.0);
        EXPECT_FALSE(row[7].empty());
    }
    long long reported_lowest = -1;
    const std::string vbv_line = line_with(r.err, "lowest VBV fullness ");
    ASSERT_EQ(std::sscanf(vbv_line.c_str() + vbv_line.find("lowest"),
                          "lowest VBV fullness %lld bits", &reported_lowest),
              1);
    EXPECT_EQ(reported_lowest, lowest);
}

// The columns after display_fields name the rate mode and the pass on every line, and the bits of
// the second of pictures (display order) ending at each: their highest is the summary's peak.
TEST(EngineEncodeReport, StatsCarryTheRateModePassAndEachSecondsBits) {
    TempDir dir;
    const std::string out = dir.file("o.m2v"), csv = dir.file("o.csv");
    struct Case {
        std::vector<std::string> args;
        const char *mode, *pass;
    };
    const Case cases[] = {{{"--bitrate", "4M"}, "cbr", "0"},
                          {{"--rate-control", "vbr", "--bitrate", "3M"}, "vbr", "0"},
                          {{"--two-pass", "--bitrate", "3M"}, "vbr", "2"}};
    for (const Case& c : cases) {
        std::vector<std::string> a = c.args;
        a.insert(a.end(), {"--frames", "75", "--stats", csv, "testpattern", out});
        const ToolRun r = run_tool(a);
        ASSERT_EQ(r.exit_status, 0) << r.err;
        const auto rows = read_csv(csv);
        // More rows than one second of pictures plus the heading, so the window below really
        // slides and does not merely grow.
        ASSERT_GT(rows.size(), 31u);
        ASSERT_EQ(rows[0].size(), 14u);
        EXPECT_EQ(rows[0][11], "rate_mode");
        EXPECT_EQ(rows[0][12], "pass");
        EXPECT_EQ(rows[0][13], "second_bits");
        // The rows are in coding order but a second is counted in display order, so the bits are
        // first filed by display index.
        std::map<long long, long long> bits_by_display;
        for (size_t i = 1; i < rows.size(); ++i)
            bits_by_display[std::stoll(rows[i][0])] = std::stoll(rows[i][3]);
        long long most = 0;
        for (size_t i = 1; i < rows.size(); ++i) {
            const auto& row = rows[i];
            ASSERT_EQ(row.size(), 14u);
            EXPECT_EQ(row[11], c.mode);
            EXPECT_EQ(row[12], c.pass);
            // 30 pictures make the second at 29.97 frames/s.
            const long long d = std::stoll(row[0]);
            long long window = 0;
            // Sums the 30 pictures ending at d, or fewer at the start: picture 5 covers 0 to 5,
            // picture 40 covers 11 to 40. The early, shorter windows count as they are and are not
            // scaled up.
            for (long long k = std::max(0LL, d - 29); k <= d; ++k) window += bits_by_display[k];
            EXPECT_EQ(std::stoll(row[13]), window) << "display " << d;
            most = std::max(most, window);
        }
        const std::string line = line_with(r.err, " bit/s over one second");
        double peak = -1;
        ASSERT_EQ(std::sscanf(line.c_str() + line.find("peak "), "peak %lf", &peak), 1) << line;
        // The peak is read as a double and compared as a whole number, so it must match the
        // largest second_bits value exactly.
        EXPECT_EQ(static_cast<long long>(peak), most);
        EXPECT_NE(line.find(std::string("rate control ") + (c.mode[0] == 'v' ? "VBR" : "CBR")),
                  std::string::npos)
            << line;
    }
}

// --- Options -------------------------------------------------------------------------------------

TEST(EngineEncodeOptions, BitRateSuffixesGopOptionsAndEndCode) {
    TempDir dir;
    struct Case {
        std::vector<std::string> args;
        uint32_t bit_rate_units;
    };
    // The sequence header counts the bit rate in units of 400 bit/s: 1150k / 400 = 2875 and 2.5M /
    // 400 = 6250. The table covers the k and M suffixes, a fraction and a plain number.
    const Case rates[] = {{{"--preset", "mpeg1", "--bitrate", "1150k"}, 2875},
                          {{"--bitrate", "6M"}, 15000},
                          {{"--bitrate", "2.5M"}, 6250},
                          {{"--bitrate", "3000000"}, 7500}};
    for (const Case& c : rates) {
        std::vector<std::string> a = c.args;
        a.insert(a.end(), {"-q", "--frames", "2", "testpattern", dir.file("r.m2v")});
        ASSERT_EQ(run_tool(a).exit_status, 0);
        EXPECT_EQ(parse_stream_file(dir.file("r.m2v")).sequence.bit_rate_units, c.bit_rate_units);
    }
    const ToolRun gop = run_tool({"-q", "--preset", "mpeg2", "--gop", "12", "--bframes", "1",
                                  "--closed-gops", "--seq-header-every-gop", "--no-scene-cuts",
                                  "--frames", "30", "testpattern", dir.file("g.m2v")});
    ASSERT_EQ(gop.exit_status, 0) << gop.err;
    const qvtest::ParsedStream g = parse_stream_file(dir.file("g.m2v"));
    EXPECT_EQ(qvtest::check_gop_structure(g, 12, 2, true), "");
    // --seq-header-every-gop repeats the sequence header, so there must be as many headers as
    // GOPs.
    EXPECT_EQ(g.sequence.sequence_header_count, static_cast<int>(g.gops.size()));
    EXPECT_TRUE(g.ends_with_sequence_end);
    ASSERT_EQ(run_tool({"-q", "--no-end-code", "--frames", "3", "testpattern", dir.file("n.m2v")})
                  .exit_status,
              0);
    EXPECT_FALSE(parse_stream_file(dir.file("n.m2v")).ends_with_sequence_end);
    // Compatible coding keeps the disc presets' GOPs (enhanced coding takes them within limits).
    const ToolRun ignored =
        run_tool({"-q", "--preset", "vcd", "--mode", "compatible", "--bitrate", "2M", "--gop", "9",
                  "--frames", "2", "testpattern", dir.file("v.m2v")});
    EXPECT_EQ(ignored.exit_status, 0);
    // The notes about ignored options appear even though -q is given, and the run still succeeds.
    EXPECT_NE(ignored.err.find("--bitrate is ignored"), std::string::npos) << ignored.err;
    EXPECT_NE(ignored.err.find("--gop, --bframes"), std::string::npos) << ignored.err;
    // 12 Mbit/s is within Main level but above what DVD allows, and 640 is not a DVD width, so one
    // run has to bring both warnings.
    const ToolRun big = run_tool({"-q", "--bitrate", "12M", "--size", "640x480", "--frames", "2",
                                  "testpattern", dir.file("d.m2v")});
    EXPECT_NE(big.err.find("DVD players take video up to 9.8 Mbit/s"), std::string::npos)
        << big.err;
    EXPECT_NE(big.err.find("DVD players take 720, 704 or 352"), std::string::npos) << big.err;
}

// Every option --help lists is in the README's option table and the other way round.
TEST(EngineEncodeOptions, HelpAndReadmeListTheSameOptions) {
    TempDir dir;
    const qvtest::RunResult help = qvtest::run_program(with_tool({"--help"}), dir.file("help.txt"));
    ASSERT_EQ(help.exit_status, 0);
    // Option names: "-x" or "--name" not preceded by a letter, digit or dash.
    auto options_in = [](const std::string& text) {
        std::set<std::string> found;
        auto word = [](char ch) {
            return std::isalnum(static_cast<unsigned char>(ch)) || ch == '-';
        };
        for (size_t i = 0; i + 1 < text.size(); ++i) {
            // A dash inside a word, as in "frame-rate", is not the start of an option, because a
            // letter comes before it. In "--gop" the second dash is skipped for the same reason.
            if (text[i] != '-' || (i > 0 && word(text[i - 1]))) continue;
            size_t j = text[i + 1] == '-' ? i + 2 : i + 1;
            // A lower-case letter has to follow the dash or dashes, which leaves out negative
            // numbers and the rules of a table such as "|---|".
            if (j >= text.size() || !std::islower(static_cast<unsigned char>(text[j]))) continue;
            while (j < text.size() &&
                   (std::islower(static_cast<unsigned char>(text[j])) ||
                    std::isdigit(static_cast<unsigned char>(text[j])) || text[j] == '-'))
                ++j;
            found.insert(text.substr(i, j - i));
            // Continues after the name. The loop's own increment then skips the character that
            // ended it, which cannot be a dash, since a dash would have been taken into the name.
            i = j;
        }
        return found;
    };
    const std::string readme = read_text(QV_SOURCE_DIR "/README.md");
    const size_t from = readme.find("## The encoding tool");
    // The section ends at the next heading of the same level. If there is none, `to` is npos and
    // the substr below runs to the end of the text.
    const size_t to = readme.find("\n## ", from + 1);
    ASSERT_NE(from, std::string::npos);
    std::set<std::string> listed = options_in(read_text(dir.file("help.txt")));
    // The option table's rows: those that start with an option.
    std::string rows;
    std::istringstream section(readme.substr(from, to - from));
    for (std::string line; std::getline(section, line);)
        if (line.rfind("| `-", 0) == 0) rows += line + "\n";
    std::set<std::string> documented = options_in(rows);
    // Comparing whole sets checks both directions at once: an option missing on either side makes
    // them differ, and GoogleTest prints both.
    EXPECT_EQ(listed, documented);
    const qvtest::RunResult version =
        qvtest::run_program(with_tool({"--version"}), dir.file("v.txt"));
    EXPECT_EQ(version.exit_status, 0);
    // The project's version, as the library reports it too.
    EXPECT_EQ(read_text(dir.file("v.txt")),
              std::string("engine-encode ") + QV_VERSION_STRING + "\n");
    // EXPECT_STREQ compares the characters; EXPECT_EQ on two C strings would compare their
    // addresses.
    EXPECT_STREQ(qv::encoder_version(), QV_VERSION_STRING);
}

}  // namespace

#else
// Stands in for the whole set on Windows, where fork, FIFOs and POSIX signals are not available,
// so that the test report shows a skip and not silence. A Windows build of the tool is tested from
// a POSIX host through QV_TOOL and QV_TOOL_EMULATOR.
TEST(EngineEncodeTool, NeedsPosixProcesses) {
    GTEST_SKIP() << "process tests run on POSIX hosts";
}
#endif
