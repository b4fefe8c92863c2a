// The table of parameter checks: well formed, and the README's copy row for row the same.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "engine/parameter_checks.h"

using namespace qv;

namespace {

// Splits "| 3 | a | b |" into "3", "a" and "b". The leading bar is cut off first, and the closing
// one adds no cell because nothing follows it. The row must not be empty, or substr throws; the
// caller sees to that.
std::vector<std::string> cells_of(const std::string& row) {
    std::vector<std::string> cells;
    std::stringstream in(row.substr(1));
    std::string cell;
    while (std::getline(in, cell, '|')) {
        const size_t a = cell.find_first_not_of(' '), b = cell.find_last_not_of(' ');
        // A cell of spaces alone has no first character to find and becomes an empty string.
        cells.push_back(a == std::string::npos ? "" : cell.substr(a, b - a + 1));
    }
    return cells;
}

// The rows of the README's table of checks, as cells.
std::vector<std::vector<std::string>> readme_check_rows() {
    std::ifstream in(QV_SOURCE_DIR "/README.md");
    std::string line;
    // The header has to match exactly. If it or the file is missing, the stream runs out, the next
    // read fails and the result is empty.
    while (std::getline(in, line) && line != "| N | refused | accepted |") {
    }
    std::vector<std::vector<std::string>> rows;
    if (!std::getline(in, line)) return rows;  // the header's rule
    // The first line that doesn't begin with a bar ends the table.
    while (std::getline(in, line) && !line.empty() && line[0] == '|')
        rows.push_back(cells_of(line));
    return rows;
}

TEST(ParameterChecks, NumbersAscendAndEveryRowSaysBoth) {
    size_t count = 0;
    const ParameterCheck* rows = parameter_checks(&count);
    // 58 is the numbers 1 to 60 less the two gaps.
    ASSERT_GE(count, 58u);
    std::set<int> numbers;
    for (size_t i = 0; i < count; ++i) {
        if (i > 0) EXPECT_GT(rows[i].number, rows[i - 1].number);
        EXPECT_GT(std::string(rows[i].refused).size(), 0u) << rows[i].number;
        EXPECT_GT(std::string(rows[i].accepted).size(), 0u) << rows[i].number;
        // The lookup must return the row inside the table itself, not an equal copy.
        EXPECT_EQ(parameter_check(rows[i].number), &rows[i]);
        numbers.insert(rows[i].number);
    }
    // The syntax and level checks 1..60 have no 9 and 10.
    for (int n = 1; n <= 60; ++n) EXPECT_EQ(numbers.count(n), n == 9 || n == 10 ? 0u : 1u) << n;
    EXPECT_EQ(parameter_check(9), nullptr);
    EXPECT_EQ(parameter_check(0), nullptr);
    EXPECT_EQ(parameter_check(-1), nullptr);
}

TEST(ParameterChecks, ReadmeTableIsTheEnginesTable) {
    const std::vector<std::vector<std::string>> readme = readme_check_rows();
    size_t count = 0;
    const ParameterCheck* rows = parameter_checks(&count);
    // Equal sizes keep readme[i] in range below.
    ASSERT_EQ(readme.size(), count);
    for (size_t i = 0; i < count; ++i) {
        // A bar inside a README text would split its cell and show up here as a fourth one.
        ASSERT_EQ(readme[i].size(), 3u) << i;
        EXPECT_EQ(readme[i][0], std::to_string(rows[i].number));
        EXPECT_EQ(readme[i][1], rows[i].refused) << rows[i].number;
        EXPECT_EQ(readme[i][2], rows[i].accepted) << rows[i].number;
    }
}

}  // namespace
