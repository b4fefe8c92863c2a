// Pass log: a text file of one line per picture, between a header naming the settings and a
// checksum line, so that a damaged, cut or edited log is refused rather than misread.
#include "pass_log.h"

#include <cinttypes>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "file_system.h"

namespace {

// Carries the first pass's picture figures to the second pass through a text file. Writing builds
// the whole text in memory, adds a checksum and renames a finished temporary into place. Reading
// rebuilds the same text line by line and must reach the same checksum, so both sides have to
// agree on every byte, line ends included. Comparing then checks that both passes coded the same
// sequence of picture types.
constexpr const char* MAGIC = "qv-passlog 1";
constexpr uint64_t FNV_OFFSET = 1469598103934665603ull;
constexpr uint64_t FNV_PRIME = 1099511628211ull;
// Refuses an absurd count before the reading loop starts.
constexpr size_t MAX_PICTURES = 100000000;

uint64_t checksum(const std::string& text) {
    uint64_t h = FNV_OFFSET;
    // The product wraps modulo 2^64. Each step depends on the one before, so the order of bytes
    // matters as well as their values.
    for (unsigned char c : text) h = (h ^ c) * FNV_PRIME;
    return h;
}

std::string picture_line(const qv::FirstPassPicture& p) {
    char line[96];
    // The quantiser keeps four decimals: type 1, 2 fields, 240000 bits and 3.14159 become "1 2
    // 240000 3.1416".
    std::snprintf(line, sizeof line, "%d %d %" PRId64 " %.4f\n", p.picture_coding_type,
                  p.display_fields, p.bits, p.mean_quantiser);
    return line;
}

bool parse_picture(const std::string& line, qv::FirstPassPicture* p) {
    std::istringstream in(line);
    std::string rest;
    if (!(in >> p->picture_coding_type >> p->display_fields >> p->bits >> p->mean_quantiser))
        return false;
    // A fifth field on the line makes it malformed.
    if (in >> rest) return false;
    // Types 1 to 3 are I, P and B pictures. A line such as "1 2 0 3.1416" is refused for its zero
    // bits.
    return p->picture_coding_type >= 1 && p->picture_coding_type <= 3 && p->display_fields >= 2 &&
           p->display_fields <= 3 && p->bits > 0 && p->mean_quantiser > 0 &&
           p->mean_quantiser <= 112;
}

}  // namespace

bool pass_log_write(const std::string& path, const std::string& settings, const PictureLog& log,
                    std::string* error) {
    std::string text = std::string(MAGIC) + "\nsettings " + settings + "\npictures " +
                       std::to_string(log.records.size()) + "\n";
    for (const PictureRecord& r : log.records) {
        qv::FirstPassPicture p;
        p.picture_coding_type = r.type;
        p.display_fields = r.display_fields;
        p.bits = static_cast<int64_t>(r.bits);
        p.mean_quantiser = r.mean_quantiser;
        text += picture_line(p);
    }
    char sum[40];
    // The sum covers all text before its own line; the reader likewise leaves that line out.
    std::snprintf(sum, sizeof sum, "checksum %016" PRIx64 "\n", checksum(text));
    text += sum;
    const std::string temporary = path + ".part";
    {
        // The inner block closes the stream before the rename, which Windows can refuse for an
        // open file.
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << text;
        // Without the flush, a write error could stay hidden in the buffer until after the test.
        out.flush();
        if (!out) {
            std::remove(temporary.c_str());
            *error = "cannot write the pass log '" + path + "'";
            return false;
        }
    }
    std::string reason;
    if (!replace_file(temporary, path, &reason)) {
        remove_file(temporary);
        *error = "cannot put the pass log in place as '" + path + "': " + reason;
        return false;
    }
    return true;
}

bool pass_log_read(const std::string& path, PassLog* log, std::string* error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        *error = "cannot read the pass log '" + path + "' (run --pass 1 first)";
        return false;
    }
    const std::string damaged = "the pass log '" + path + "' is damaged: ";
    std::string line, text;
    if (!std::getline(in, line) || line != MAGIC) {
        *error = damaged + "it is not a pass log of this tool";
        return false;
    }
    // getline drops the line end, so it is put back for the checksum.
    text += line + "\n";
    if (!std::getline(in, line) || line.rfind("settings ", 0) != 0) {
        *error = damaged + "no settings line";
        return false;
    }
    text += line + "\n";
    // 9 is the length of "settings " with its space.
    log->settings = line.substr(9);
    unsigned long long count = 0;
    if (!std::getline(in, line) || std::sscanf(line.c_str(), "pictures %llu", &count) != 1 ||
        count == 0 || count > MAX_PICTURES) {
        *error = damaged + "no picture count";
        return false;
    }
    text += line + "\n";
    log->pictures.clear();
    for (unsigned long long i = 0; i < count; ++i) {
        qv::FirstPassPicture p;
        if (!std::getline(in, line) || !parse_picture(line, &p)) {
            *error = damaged + "picture " + std::to_string(i) + " is missing or malformed";
            return false;
        }
        text += line + "\n";
        log->pictures.push_back(p);
    }
    uint64_t sum = 0;
    if (!std::getline(in, line) || std::sscanf(line.c_str(), "checksum %" SCNx64, &sum) != 1 ||
        sum != checksum(text)) {
        *error = damaged + "its checksum does not match its lines";
        return false;
    }
    return true;
}

std::string pass_log_compare(const PassLog& log, const PictureLog& coded) {
    const size_t n = coded.records.size();
    // Equal counts also keep the index below within both lists.
    if (n != log.pictures.size())
        return "the input gives " + std::to_string(n) + " pictures, the pass log " +
               std::to_string(log.pictures.size());
    // Bits and quantisers are not compared, since the second pass is expected to change them.
    for (size_t i = 0; i < n; ++i)
        if (coded.records[i].type != log.pictures[i].picture_coding_type)
            return "picture " + std::to_string(i) + " is of another type than in the first pass";
    return "";
}
