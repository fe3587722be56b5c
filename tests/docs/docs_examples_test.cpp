// docs_examples_test.cpp - the examples of the README and of docs/ run as
// they stand, so that the output a page shows stays the output users get.
//
// A page marks an example with an HTML comment on the line right before a
// fenced block:
//
//     <!-- example -->            every command must exit with status 0
//     <!-- example status=1 -->   every command must exit with status 1
//     <!-- example skip: WHY -->  shown from a real run, not replayed (WHY)
//
// Inside the block, a line "$ COMMAND" is a shell command and the lines up
// to the next command are what it prints, standard output and standard
// error together as one pipe receives them.  A line "..." stands for any
// number of lines; trailing blanks are not compared.  Each block runs in a
// fresh scratch folder holding the sample files that users make with the
// examples (sample.mrv of mrvdemo, ocean.nc of make_ocean and ocean.mrv
// exported from it by nc2mrv, forecast.grib of make_forecast), with the
// tools on PATH.  A fenced block that
// starts with "$ " and one of the project's programs but carries no marker
// is a fault of the page.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct command {
    std::string line;                   // without the "$ "
    std::vector<std::string> expected;  // what it prints
};

struct example {
    std::string page;  // relative to the source tree
    int line = 0;      // of the opening fence, from 1
    int status = 0;
    std::vector<command> commands;
};

// Names the example in gtest's messages instead of dumping its bytes.
void PrintTo(const example &e, std::ostream *os) { *os << e.page << ":" << e.line; }

struct scan_result {
    std::vector<example> examples;
    std::vector<std::string> faults;  // markers or blocks that are not examples
};

bool starts_with(const std::string &s, const std::string &p) { return s.rfind(p, 0) == 0; }

std::string rstrip(std::string s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.pop_back();
    return s;
}

std::vector<std::string> read_lines(const fs::path &p) {
    std::vector<std::string> lines;
    std::ifstream in(p);
    std::string l;
    while (std::getline(in, l)) lines.push_back(l);
    return lines;
}

// Reads the marker of line l; false when it is no example marker at all.
bool parse_marker(const std::string &line, bool *skip, int *status, std::string *fault) {
    const std::string s = rstrip(line);
    if (!starts_with(s, "<!-- example") || s.size() < 16 || s.substr(s.size() - 3) != "-->")
        return false;
    std::string body = rstrip(s.substr(12, s.size() - 15));
    *skip = false;
    *status = 0;
    if (body.empty()) return true;
    if (starts_with(body, " skip:") && body.size() > 7) {
        *skip = true;
        return true;
    }
    int n = 0;
    if (std::sscanf(body.c_str(), " status=%d", &n) == 1 &&
        body == " status=" + std::to_string(n)) {
        *status = n;
        return true;
    }
    *fault = "unknown marker '" + s + "'";
    return true;
}

// Whether a command line starts with one of the project's programs; other
// commands (an install line, a Python session) may stand unmarked.
bool runs_our_program(const std::string &line) {
    std::istringstream in(line.substr(2));
    std::string word;
    in >> word;
    for (const char *p : {"mrvinfo", "mrvdump", "mrvcompare", "mrvview", "nc2mrv", "mrv2nc",
                          "grib2mrv", "mrvdemo", "make_ocean", "make_forecast"})
        if (word == p) return true;
    return false;
}

void scan_page(const fs::path &root, const fs::path &file, scan_result *r) {
    const std::string page = fs::relative(file, root).string();
    const std::vector<std::string> lines = read_lines(file);
    for (size_t i = 0; i < lines.size(); ++i) {
        if (!starts_with(lines[i], "```")) continue;
        // The block runs from the fence at i to the closing fence.
        size_t end = i + 1;
        while (end < lines.size() && !starts_with(lines[end], "```")) ++end;
        const std::string where = page + ":" + std::to_string(i + 1);
        if (end == lines.size()) {
            r->faults.push_back(where + ": fenced block never closed");
            return;
        }
        bool skip = false, marked = false;
        int status = 0;
        std::string fault;
        if (i > 0) marked = parse_marker(lines[i - 1], &skip, &status, &fault);
        const bool shows_command = end > i + 1 && starts_with(lines[i + 1], "$ ");
        if (!fault.empty()) {
            r->faults.push_back(where + ": " + fault);
        } else if (marked && !shows_command) {
            r->faults.push_back(where + ": a marked block must start with a '$ ' command");
        } else if (!marked && shows_command && runs_our_program(lines[i + 1])) {
            r->faults.push_back(where + ": a block of commands and output without a marker");
        } else if (marked && !skip) {
            example e;
            e.page = page;
            e.line = int(i + 1);
            e.status = status;
            for (size_t k = i + 1; k < end; ++k) {
                if (starts_with(lines[k], "$ "))
                    e.commands.push_back({lines[k].substr(2), {}});
                else
                    e.commands.back().expected.push_back(rstrip(lines[k]));
            }
            // Blank lines at the end of an output are not compared.
            for (command &c : e.commands)
                while (!c.expected.empty() && c.expected.back().empty()) c.expected.pop_back();
            r->examples.push_back(e);
        }
        i = end;
    }
    // A marker that no block follows would test nothing.
    for (size_t i = 0; i < lines.size(); ++i) {
        bool skip = false;
        int status = 0;
        std::string fault;
        if (parse_marker(lines[i], &skip, &status, &fault) &&
            (i + 1 == lines.size() || !starts_with(lines[i + 1], "```")))
            r->faults.push_back(page + ":" + std::to_string(i + 1) +
                                ": a marker must stand right before a fenced block");
    }
}

const scan_result &scan() {
    static const scan_result result = [] {
        scan_result r;
        const fs::path root = MRV_SOURCE_DIR;
        std::vector<fs::path> pages{root / "README.md"};
        std::error_code ec;
        for (fs::recursive_directory_iterator it(root / "docs", ec), last; !ec && it != last;
             it.increment(ec))
            if (it->is_regular_file() && it->path().extension() == ".md")
                pages.push_back(it->path());
        std::sort(pages.begin() + 1, pages.end());
        for (const fs::path &p : pages) scan_page(root, p, &r);
        return r;
    }();
    return result;
}

// Matches output lines against expected ones, where "..." takes any run of
// lines (shortest first, so that what follows it must still match).
bool lines_match(const std::vector<std::string> &want, size_t w,
                 const std::vector<std::string> &got, size_t g) {
    if (w == want.size()) return g == got.size();
    if (want[w] == "...") {
        for (size_t k = g; k <= got.size(); ++k)
            if (lines_match(want, w + 1, got, k)) return true;
        return false;
    }
    return g < got.size() && want[w] == got[g] && lines_match(want, w + 1, got, g + 1);
}

std::vector<std::string> trimmed_lines(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string l;
    while (std::getline(in, l)) lines.push_back(rstrip(l));
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
    return lines;
}

std::string joined(const std::vector<std::string> &lines) {
    std::string s;
    for (const std::string &l : lines) s += l + "\n";
    return s;
}

// Runs one shell command in dir; standard output and error share one pipe.
int run_shell(const std::string &cmd, const std::string &dir, std::string *out) {
    int fds[2];
    if (pipe(fds) != 0) return -1;
    std::fflush(stdout);
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        dup2(fds[1], STDOUT_FILENO);
        dup2(fds[1], STDERR_FILENO);
        close(fds[1]);
        if (chdir(dir.c_str()) != 0) _exit(126);
        execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    char buf[4096];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) out->append(buf, size_t(n));
    close(fds[0]);
    int ws = 0;
    if (pid < 0 || waitpid(pid, &ws, 0) != pid) return -1;
    return WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
}

std::string quoted(const std::string &s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// The sample files, made once, as a user makes them.
class DocsExample : public testing::TestWithParam<example> {
protected:
    static void SetUpTestSuite() {
        // The tools come first on PATH; the examples use their plain names.
        std::string path;
        for (const char *prog : {MRVINFO_PATH, NC2MRV_PATH, MRVDEMO_PATH})
            path += fs::path(prog).parent_path().string() + ":";
        const char *old = std::getenv("PATH");
        setenv("PATH", (path + (old ? old : "/usr/bin:/bin")).c_str(), 1);
        setenv("LC_ALL", "C", 1);
        unsetenv("MRV_PLUGIN");

        const char *tmp = std::getenv("TMPDIR");
        std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/mrv_docs_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr) << tmpl;
        fixtures_ = new std::string(tmpl + "/fixtures");
        fs::create_directory(*fixtures_);
        std::string out;
        ASSERT_EQ(run_shell(quoted(MRVDEMO_PATH) + " . && " + quoted(MAKE_OCEAN_PATH) +
                                " ocean.nc && nc2mrv ocean.nc -o ocean.mrv && " +
                                quoted(MAKE_FORECAST_PATH) + " forecast.grib",
                            *fixtures_, &out),
                  0)
            << out;
    }
    static void TearDownTestSuite() {
        if (fixtures_) {
            std::error_code ec;
            fs::remove_all(fs::path(*fixtures_).parent_path(), ec);
            delete fixtures_;
            fixtures_ = nullptr;
        }
    }
    static std::string *fixtures_;
};
std::string *DocsExample::fixtures_ = nullptr;

TEST_P(DocsExample, PrintsWhatThePageShows) {
    ASSERT_NE(fixtures_, nullptr);
    const example &e = GetParam();
    const fs::path dir = fs::path(*fixtures_).parent_path() / ("run" + std::to_string(e.line));
    std::error_code ec;
    fs::remove_all(dir, ec);
    fs::create_directory(dir);
    fs::copy(*fixtures_, dir, fs::copy_options::recursive);
    for (const command &c : e.commands) {
        std::string out;
        const int status = run_shell(c.line, dir.string(), &out);
        const std::vector<std::string> got = trimmed_lines(out);
        EXPECT_EQ(status, e.status) << e.page << ":" << e.line << ": $ " << c.line << "\n" << out;
        EXPECT_TRUE(lines_match(c.expected, 0, got, 0))
            << e.page << ":" << e.line << ": $ " << c.line << "\n--- the page shows:\n"
            << joined(c.expected) << "--- the run printed:\n"
            << joined(got);
    }
    fs::remove_all(dir, ec);
}

std::string example_name(const testing::TestParamInfo<example> &info) {
    std::string n;
    for (char c : info.param.page) n += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return n + "_" + std::to_string(info.param.line);
}

INSTANTIATE_TEST_SUITE_P(Pages, DocsExample, testing::ValuesIn(scan().examples), example_name);

// Every marker stands before a block of commands, every block of commands
// has a marker: an example cannot drop out of the test unnoticed.
TEST(DocsPages, EveryExampleIsMarked) {
    for (const std::string &f : scan().faults) ADD_FAILURE() << f;
}

// The "..." of a page must not swallow a line that contradicts it.
TEST(DocsPages, ElisionMatchesOnlyWhatFollowsIt) {
    const std::vector<std::string> want{"a", "...", "z"};
    EXPECT_TRUE(lines_match(want, 0, {"a", "z"}, 0));
    EXPECT_TRUE(lines_match(want, 0, {"a", "b", "c", "z"}, 0));
    EXPECT_FALSE(lines_match(want, 0, {"a", "b", "c"}, 0));
    EXPECT_FALSE(lines_match(want, 0, {"a", "z", "extra"}, 0));
    EXPECT_FALSE(lines_match({"a", "z"}, 0, {"a", "b", "z"}, 0));
}

}  // namespace
