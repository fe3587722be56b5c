// message_test.cpp - the library's message channel: every diagnostic reaches
// standard output by default, and with a handler installed each one arrives
// there as one text without its newline while nothing is printed; a coded
// handler gets each message's code and errno beside it.  The cases
// are real calls on real files, from the direct operations, the header
// reader, the simple writer and the Fortran-callable forms.
#include <gtest/gtest.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

#include "mrv.h"
#include "friends/tool_access.h"
#include "friends/plugin_hooks.h"
#include "binio.h"
#include "private/internal.h"
#include "dataset_fixture.h"
#include "test_support.h"

namespace {

using mrvtest::capture_stdout;

// What a handler received, one entry per call, and the user pointer it got.
struct received {
    std::vector<std::string> texts;
    std::vector<void *> users;
};

void collect(const char *text, void *user) {
    received *r = static_cast<received *>(user);
    r->texts.push_back(text);
    r->users.push_back(user);
}

// Installs collect for the lifetime of the guard, so a failed assertion
// cannot leave a handler behind for the next test.
struct handler_guard {
    explicit handler_guard(received *r) { mrvSetMessageHandler(collect, r); }
    ~handler_guard() { mrvSetMessageHandler(nullptr, nullptr); }
};

// A small valid dataset written to path through the direct operations.
void write_dataset(const std::string &path, int compressmode) {
    mrvstruct v;
    mrvInitStruct(&v);
    v.NumTimes = 2;
    v.NumVars = 1;
    v.Nr = 3;
    v.Nc = 4;
    v.Nl[0] = 2;
    std::memcpy(v.VarName[0], "T", 2);
    v.TimeStamp[1] = 10000;
    v.DateStamp[0] = v.DateStamp[1] = 24001;
    v.CompressMode = compressmode;
    v.VerticalSystem = 1;
    v.VertArgs[1] = 1.0f;
    v.Projection = 1;
    v.ProjArgs[0] = 50.0f;
    v.ProjArgs[2] = 1.0f;
    v.ProjArgs[3] = 1.0f;
    ASSERT_EQ(mrvCreateFile(path.c_str(), &v), 1);
    float grid[3 * 4 * 2];
    for (int i = 0; i < 24; ++i) grid[i] = static_cast<float>(i);
    for (int t = 0; t < 2; ++t) ASSERT_EQ(mrvWriteGrid(&v, t, 0, grid), 1);
    ASSERT_EQ(mrvCloseFile(&v), 1);
}

// The dataset's file with its version text replaced.
void write_version(const std::string &path, const char *version) {
    write_dataset(path, 1);
    std::vector<unsigned char> bytes = mrvtest::read_file(path);
    // The version item follows the id item: tag and length at 8, text at 16.
    ASSERT_GT(bytes.size(), 26u);
    std::memset(&bytes[16], 0, 10);
    std::memcpy(&bytes[16], version, std::strlen(version));
    mrvtest::write_file(path, bytes);
}

// A message's code and the errno beside it.
struct coded {
    mrvMessageCode code;
    int err;
    bool operator==(const coded &o) const { return code == o.code && err == o.err; }
};

std::ostream &operator<<(std::ostream &os, const coded &c) {
    return os << "code " << static_cast<int>(c.code) << " errno " << c.err;
}

struct message_case {
    const char *name;
    // Runs the calls in a fresh folder; the set-up must be silent.
    std::function<void(const mrvtest::TempDir &)> run;
    std::vector<std::string> messages;
    std::vector<coded> codes;  // one for each message
};

const std::string enoent = std::strerror(ENOENT);

std::vector<message_case> cases() {
    // A file name that makes a message of more than 256 characters, in a
    // folder that does not exist.
    const std::string long_path = "/nonexistent-mrv-folder/" + std::string(300, 'n');
    return {
        {"write into a file opened for reading",
         [](const mrvtest::TempDir &d) {
             const std::string path = d.file("a.mrv");
             write_dataset(path, 1);
             mrvstruct *v = mrvOpenFile(path.c_str(), nullptr);
             ASSERT_NE(v, nullptr);
             float grid[24] = {};
             EXPECT_EQ(mrvWriteGrid(v, 0, 0, grid), 0);
             mrvCloseFile(v);
             mrvFreeStruct(v);
         },
         {"Error in mrvWriteGrid: file opened for reading, not writing."},
         {{MRV_ESTATE, 0}}},
        {"header of a later version",
         [](const mrvtest::TempDir &d) {
             const std::string path = d.file("later.mrv");
             write_version(path, "9.1");
             mrvstruct *v = mrvOpenFile(path.c_str(), nullptr);
             EXPECT_NE(v, nullptr);
             if (v) mrvCloseFile(v);
             mrvFreeStruct(v);
         },
         {"Warning: Trying to read a version 9.1 file, you should upgrade Morvane."},
         {{MRV_NOTE, 0}}},
        {"not an mrv file",
         [](const mrvtest::TempDir &d) {
             const std::string path = d.file("junk");
             mrvtest::write_file(path, {'j', 'u', 'n', 'k', 'j', 'u', 'n', 'k'});
             EXPECT_EQ(mrvOpenFile(path.c_str(), nullptr), nullptr);
         },
         {"Error: not a mrv file"},
         {{MRV_ENOTMRV, 0}}},
        {"compmrv file cut behind its id",
         [](const mrvtest::TempDir &d) {
             const std::string path = d.file("cut.comp");
             mrvtest::write_file(path, {0x80, 0x80, 0x80, 0x81});
             EXPECT_EQ(mrvOpenFile(path.c_str(), nullptr), nullptr);
         },
         {"Error:  Unexpected end of file, file may be corrupted."},
         {{MRV_EDAMAGED, 0}}},
        {"mrv header cut in its items",
         [](const mrvtest::TempDir &d) {
             const std::string path = d.file("cut.mrv");
             write_dataset(path, 1);
             std::vector<unsigned char> bytes = mrvtest::read_file(path);
             bytes.resize(200);
             mrvtest::write_file(path, bytes);
             EXPECT_EQ(mrvOpenFile(path.c_str(), nullptr), nullptr);
         },
         {"Error while reading header, premature EOF"},
         {{MRV_EDAMAGED, 0}}},
        {"a pipe is not a file",
         [](const mrvtest::TempDir &d) {
             const std::string path = d.file("fifo");
             ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
             EXPECT_EQ(mrvOpenFile(path.c_str(), nullptr), nullptr);
         },
         {"Error in mrvOpenFile: not a regular file, nothing read"},
         {{MRV_EBADARG, 0}}},
        {"more rows than the format holds",
         [](const mrvtest::TempDir &d) {
             mrvtest::Desc v = mrvtest::make_desc(MAXROWS + 1, 4, 1, {2}, 1);
             EXPECT_EQ(mrvCreateFile(d.file("rows.mrv").c_str(), v.get()), 0);
             mrvCloseFile(v.get());
         },
         {"Too many rows: 401 (400 is maximum)",
          "Error in mrvCloseFile: the file has no header (its creation failed), nothing written"},
         {{MRV_ELIMIT, 0}, {MRV_ESTATE, 0}}},
        {"a grid write onto a full disk",
         [](const mrvtest::TempDir &d) {
             const std::string path = d.file("full.mrv");
             write_dataset(path, 1);
             mrvstruct *v = mrvUpdateFile(path.c_str(), nullptr);
             ASSERT_NE(v, nullptr);
             const int own = v->FileDesc;
             const int full = open("/dev/full", O_WRONLY);
             ASSERT_GE(full, 0);
             v->FileDesc = full;
             float grid[24] = {};
             EXPECT_EQ(mrvWriteGrid(v, 0, 0, grid), 0);
             v->FileDesc = own;
             close(full);
             mrvCloseFile(v);
             mrvFreeStruct(v);
         },
         {"Error in mrvWrite[Compressed]Grid: write failed, disk full?"},
         {{MRV_ESYSTEM, ENOSPC}}},
        {"grid index out of range",
         [](const mrvtest::TempDir &d) {
             const std::string path = d.file("a.mrv");
             write_dataset(path, 2);
             mrvstruct *v = mrvOpenFile(path.c_str(), nullptr);
             ASSERT_NE(v, nullptr);
             float grid[24];
             EXPECT_EQ(mrvReadGrid(v, 5, 0, grid), 0);
             EXPECT_EQ(mrvReadGrid(v, 0, -1, grid), 0);
             mrvCloseFile(v);
             mrvFreeStruct(v);
         },
         {"Error in mrvReadGrid: bad timestep argument (5)",
          "Error in mrvReadGrid: bad variable argument (-1)"},
         {{MRV_EBADARG, 0}, {MRV_EBADARG, 0}}},
        {"verification reports each broken rule",
         [](const mrvtest::TempDir &) {
             mrvstruct v;
             mrvInitStruct(&v);
             EXPECT_EQ(mrvVerifyStruct(&v), 0);
         },
         {"Too few rows: 0 (2 is minimum)", "Too few columns: 0 (2 is minimum)",
          "VerticalSystem = -1, must be in 0..3", "Projection = -1, must be in 0..4"},
         {{MRV_EINVALID, 0}, {MRV_EINVALID, 0}, {MRV_EINVALID, 0}, {MRV_EINVALID, 0}}},
        {"a message longer than the stack buffer",
         [long_path](const mrvtest::TempDir &) {
             const std::string &path = long_path;
             const int nl = 1, zero = 0;
             float proj[MAXPROJARGS] = {50.0f, 0.0f, 1.0f, 1.0f};
             float vert[MAXVERTARGS] = {0.0f, 1.0f};
             EXPECT_EQ(mrvCreate(path.c_str(), 1, 1, 2, 2, &nl, "T\0\0\0\0\0\0\0\0\0", &zero, &zero,
                                 1, 1, proj, 1, vert),
                       0);
             abandon_simple();
         },
         {"Error in mrvCreateFile: open failed: " + enoent,
          "Error in mrvCreateSimpleFile: unable to create " + long_path},
         // The summing-up line carries the code of its reason.
         {{MRV_ESYSTEM, ENOENT}, {MRV_ESYSTEM, ENOENT}}},
        {"simple writer without a dataset",
         [](const mrvtest::TempDir &) {
             float grid[4] = {};
             EXPECT_EQ(mrvWrite(1, 1, grid), 0);
             EXPECT_EQ(mrvClose_(), 0);
         },
         {"Error: must call mrvCreate before mrvWrite", "Error: mrvClose: no file to close"},
         {{MRV_ESTATE, 0}, {MRV_ESTATE, 0}}},
        {"Fortran-callable refusals",
         [](const mrvtest::TempDir &d) {
             const std::string path = d.file("f.mrv");
             const int zero = 0, one = 1, two = 2, nl[1] = {1}, times[1] = {0}, dates[1] = {0};
             const float north = 1.0e30f, inc = 1.0f, west = 0.0f;
             char name[10];
             std::memset(name, ' ', sizeof name);
             name[0] = 'T';
             EXPECT_EQ(mrvcreate_(path.c_str(), &zero, &one, &two, &two, nl, name, times, dates,
                                  &one, &one, nullptr, &one, nullptr, path.size(), sizeof name),
                       0);
             EXPECT_EQ(mrvcreatesimple_(path.c_str(), &one, &one, &two, &two, nl, name, times,
                                        dates, &north, &inc, &west, &inc, &west, &inc, path.size(),
                                        sizeof name),
                       0);
             const int16_t q = 1;
             EXPECT_EQ(mrvquarnfile_(&one, &one, &q, &q), 0);
             EXPECT_EQ(mrvsetunits_(&one, "K  ", 3), 0);
         },
         {"Error: numtimes invalid", "Error: northlat (proj_args(1)) invalid",
          "Error: must call mrvCreate before mrvquarnfile",
          "Error: must call mrvCreate before mrvSetUnits"},
         {{MRV_EBADARG, 0}, {MRV_EBADARG, 0}, {MRV_ESTATE, 0}, {MRV_ESTATE, 0}}},
    };
}

std::string printed(const std::vector<std::string> &messages) {
    std::string text;
    for (const std::string &m : messages) text += m + "\n";
    return text;
}

TEST(MessageChannel, ByDefaultEveryMessageIsPrintedOnStandardOutput) {
    for (const message_case &c : cases()) {
        SCOPED_TRACE(c.name);
        mrvtest::TempDir dir;
        EXPECT_EQ(capture_stdout([&] { c.run(dir); }), printed(c.messages));
    }
}

TEST(MessageChannel, AHandlerReceivesEachMessageAsOneTextAndNothingIsPrinted) {
    for (const message_case &c : cases()) {
        SCOPED_TRACE(c.name);
        mrvtest::TempDir dir;
        received r;
        std::string out;
        {
            handler_guard guard(&r);
            out = capture_stdout([&] { c.run(dir); });
        }
        EXPECT_EQ(out, "");
        EXPECT_EQ(r.texts, c.messages);
        for (void *user : r.users) EXPECT_EQ(user, &r);
    }
}

// What a coded handler received.
struct received_codes {
    std::vector<std::string> texts;
    std::vector<coded> codes;
};

void collect_codes(mrvMessageCode code, int err, const char *text, void *user) {
    received_codes *r = static_cast<received_codes *>(user);
    r->texts.push_back(text);
    r->codes.push_back({code, err});
}

TEST(MessageChannel, ACodedHandlerReceivesEachMessageWithItsCode) {
    for (const message_case &c : cases()) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(c.codes.size(), c.messages.size()) << "a code for every message";
        mrvtest::TempDir dir;
        received_codes r;
        std::string out;
        mrvSetMessageCodeHandler(collect_codes, &r);
        out = capture_stdout([&] { c.run(dir); });
        mrvSetMessageCodeHandler(nullptr, nullptr);
        EXPECT_EQ(out, "");
        EXPECT_EQ(r.texts, c.messages);
        EXPECT_EQ(r.codes, c.codes);
    }
}

// One handler is in force, the one set last by either setter.
TEST(MessageChannel, TheHandlerSetLastIsTheOneInForce) {
    const message_case c = cases().front();
    received plain;
    received_codes with_codes;
    mrvSetMessageHandler(collect, &plain);
    mrvSetMessageCodeHandler(collect_codes, &with_codes);
    {
        mrvtest::TempDir dir;
        EXPECT_EQ(capture_stdout([&] { c.run(dir); }), "");
    }
    EXPECT_TRUE(plain.texts.empty());
    EXPECT_EQ(with_codes.texts, c.messages);
    mrvSetMessageHandler(collect, &plain);
    {
        mrvtest::TempDir dir;
        EXPECT_EQ(capture_stdout([&] { c.run(dir); }), "");
    }
    EXPECT_EQ(plain.texts, c.messages);
    EXPECT_EQ(with_codes.texts.size(), c.messages.size()) << "the coded handler was replaced";
    mrvSetMessageCodeHandler(nullptr, &with_codes);  // back to standard output
    mrvtest::TempDir dir;
    EXPECT_EQ(capture_stdout([&] { c.run(dir); }), printed(c.messages));
    EXPECT_EQ(plain.texts.size(), c.messages.size());
}

TEST(MessageChannel, ANullHandlerRestoresPrinting) {
    const message_case c = cases().front();
    received r;
    mrvSetMessageHandler(collect, &r);
    mrvSetMessageHandler(nullptr, &r);  // the user pointer of a null handler is ignored
    mrvtest::TempDir dir;
    EXPECT_EQ(capture_stdout([&] { c.run(dir); }), printed(c.messages));
    EXPECT_TRUE(r.texts.empty());

    // A second handler replaces the first.
    received first, second;
    {
        mrvSetMessageHandler(collect, &first);
        handler_guard guard(&second);
        mrvtest::TempDir again;
        EXPECT_EQ(capture_stdout([&] { c.run(again); }), "");
    }
    EXPECT_TRUE(first.texts.empty());
    EXPECT_EQ(second.texts, c.messages);
}

TEST(MessageChannel, TheReportIsOutputNotAMessage) {
    mrvstruct v;
    mrvInitStruct(&v);
    const std::string plain = capture_stdout([&] { mrvPrintStruct(&v); });
    ASSERT_NE(plain, "");
    received r;
    handler_guard guard(&r);
    EXPECT_EQ(capture_stdout([&] { mrvPrintStruct(&v); }), plain);
    EXPECT_TRUE(r.texts.empty());
}

// The fatal messages reach the handler before the process stops.  The
// handler shows each text in brackets on standard error, so the death test
// sees it whole and without a newline.
void to_stderr(const char *text, void *) { std::fprintf(stderr, "handled [%s]\n", text); }

TEST(MessageChannelDeathTest, FatalMessagesReachTheHandlerBeforeTheStop) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    mrvstruct v;
    mrvInitStruct(&v);
    v.NumTimes = 2;
    v.NumVars = 1;
    EXPECT_DEATH(
        {
            mrvSetMessageHandler(to_stderr, nullptr);
            grid_position(&v, 2, 0);
        },
        "handled \\[Fatal error in grid_position\\(\\): bad time \\(2\\) or var \\(0\\)\\]");

    const int fd = open("/dev/null", O_RDWR);
    ASSERT_GE(fd, 0);
    unsigned char buf[8] = {};
    EXPECT_DEATH(
        {
            mrvSetMessageHandler(to_stderr, nullptr);
            read_block(fd, buf, 1, 3);
        },
        "handled \\[Fatal error in read_block\\(\\): bad elsize \\(3\\)\\]");
    EXPECT_DEATH(
        {
            mrvSetMessageHandler(to_stderr, nullptr);
            write_block(fd, buf, 1, 8);
        },
        "handled \\[Fatal error in write_block\\(\\): bad elsize \\(8\\)\\]");
    close(fd);
}

// A handler that never returns: it jumps back to the test.
std::jmp_buf jump_back;
int jumps = 0;
void jump_away(const char *, void *) {
    ++jumps;
    std::longjmp(jump_back, 1);
}

// Runs call, which must end in the handler's jump.
template <class Call>
void run_jumping(Call call) {
    if (setjmp(jump_back) == 0) {
        call();
        ADD_FAILURE() << "the call returned instead of handing over a message";
    }
}

int open_descriptors() {
    int n = 0;
    if (DIR *d = opendir("/proc/self/fd")) {
        while (readdir(d)) ++n;
        closedir(d);
    }
    return n;
}

// Bytes the heap has handed out, mapped blocks included.
size_t heap_in_use() {
    const struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
}

// A handler must return; one that jumps away out of a failed open or a
// failed grid read still finds the file closed, the descriptor released and
// the read's buffer freed, since each of these calls hands over its message
// only after releasing what it took.  (Under the address sanitizer, whose
// heap mallinfo does not see, its leak check at exit stands for the count.)
TEST(MessageChannel, AHandlerThatJumpsAwayFromAFailedCallFindsItsResourcesReleased) {
    mrvtest::TempDir d;
    const std::string junk = d.file("junk.mrv");
    mrvtest::write_file(junk, std::vector<unsigned char>(64, 'x'));
    // A grid of several pieces, its file cut short in the middle of it.
    const std::string cut = d.file("cut.mrv");
    {
        mrvtest::Desc v = mrvtest::make_desc(400, 800, 1, {10}, 1);
        std::vector<float> g(400 * 800 * 10, 2.5f);
        ASSERT_EQ(mrvCreateFile(cut.c_str(), v.get()), 1);
        ASSERT_EQ(mrvWriteGrid(v.get(), 0, 0, g.data()), 1);
        ASSERT_EQ(mrvCloseFile(v.get()), 1);
        ASSERT_EQ(truncate(cut.c_str(), v->FirstGridPos + v->GridSize[0] / 2), 0);
    }
    std::vector<float> grid(400 * 800 * 10);
    mrvstruct *opened = mrvOpenFile(cut.c_str(), nullptr);
    ASSERT_NE(opened, nullptr);
    // Once, so that the heap holds what the calls keep for good (stdio).
    mrvSetMessageHandler(jump_away, nullptr);
    mrvstruct *const v = opened;
    const auto failed_open = [&] { mrvOpenFile(junk.c_str(), nullptr); };
    const auto failed_read = [&] { mrvReadGrid(v, 0, 0, grid.data()); };
    run_jumping(failed_open);
    run_jumping(failed_read);
    const int descriptors = open_descriptors();
    const size_t heap = heap_in_use();
    jumps = 0;
    for (int i = 0; i < 20; ++i) {
        run_jumping(failed_open);
        run_jumping(failed_read);
    }
    mrvSetMessageHandler(nullptr, nullptr);
    EXPECT_EQ(jumps, 40) << "every failed call handed over a message";
    EXPECT_EQ(open_descriptors(), descriptors) << "a failed open left its file open";
    EXPECT_LT(heap_in_use(), heap + (64 << 10)) << "failed calls left memory behind";
    mrvCloseFile(opened);
    mrvFreeStruct(opened);
}

}  // namespace
