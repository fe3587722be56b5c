// disk_full_test.cpp - a real disk that fills up: a small tmpfs mounted for
// the test (root only), filled to leave a given number of free pages, then
// the dataset written the ways users write it.  With every amount of free
// space from none to enough, each failure is reported with its message and a
// 0 result, and a run that reports nothing but success leaves exactly the
// file written on a sound disk.
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <array>
#include <cerrno>

#include "fault_support.h"
#include "host.h"

namespace {

// Unit for both filling and counting: the filler grows in blocks of this many bytes, while
// free_pages() reports file system blocks. The two agree only while the tmpfs block size is also
// 4096 bytes; otherwise leave_free() returns false.
constexpr long kPage = 4096;
// 64 pages make a disk of 262144 bytes. It has to stay larger than the biggest page count a test
// asks to leave free, or leave_free() cannot succeed.
constexpr long kDiskPages = 64;

// A tmpfs of kDiskPages pages in a scratch folder, unmounted afterwards.
class SmallDisk {
public:
    // A failed mount is no test failure: mounted_ stays false and why_ holds the reason, which the
    // tests print when they skip. The text in extra is appended directly to the size option, so it
    // must begin with a comma.
    explicit SmallDisk(const std::string &where, const char *extra = "") : dir_(where) {
        const std::string options = "size=" + std::to_string(kDiskPages * kPage) + extra;
        if (getuid() != 0) {
            why_ = "not running as root, so no tmpfs can be mounted";
        } else if (mount("tmpfs", dir_.c_str(), "tmpfs", 0, options.c_str()) != 0) {
            why_ = std::string("mount of a tmpfs failed: ") + std::strerror(errno);
        } else {
            mounted_ = true;
        }
    }
    ~SmallDisk() {
        // The lazy detach works even if a file on the disk is still open. Each test declares its
        // TempDir before the disk, so the disk is unmounted before the folder around it is
        // destroyed.
        if (mounted_) umount2(dir_.c_str(), MNT_DETACH);
    }
    // A copy would unmount the same folder a second time.
    SmallDisk(const SmallDisk &) = delete;
    SmallDisk &operator=(const SmallDisk &) = delete;
    bool mounted() const { return mounted_; }
    const std::string &why_not() const { return why_; }
    std::string file(const std::string &name) const { return dir_ + "/" + name; }

    // Returns -1 when the query fails, which never equals a requested page count, so leave_free()
    // then reports failure.
    long free_pages() const {
        struct statvfs s;
        return statvfs(dir_.c_str(), &s) == 0 ? static_cast<long>(s.f_bavail) : -1;
    }
    // Fills the disk with one file until exactly pages pages are left.
    bool leave_free(long pages) {
        // Writes until the disk refuses, then cuts the filler back by the wanted amount. If 60
        // blocks fitted and 3 pages are wanted, the size is 245760, keep is 233472, and 57 blocks
        // remain.
        const std::string filler = file("filler");
        int fd = open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd < 0) return false;
        std::vector<char> block(kPage, 'x');
        off_t size = 0;
        // Ends at the first short or failed write. A partial block is not counted in size, so the
        // truncation below removes it as well.
        while (write(fd, block.data(), block.size()) == static_cast<ssize_t>(block.size()))
            size += kPage;
        // Negative when more pages are requested than could be filled; the call then returns
        // false.
        const off_t keep = size - pages * kPage;
        bool ok = keep >= 0 && ftruncate(fd, keep) == 0;
        close(fd);
        // The free space is measured again, not assumed from the arithmetic.
        return ok && free_pages() == pages;
    }
    // Runs before every leave_free(), since an output file left from the previous round would take
    // up pages. Missing files are fine: the unlink results are ignored.
    void clear() {
        unlink(file("filler").c_str());
        unlink(file("out.mrv").c_str());
    }

private:
    std::string dir_;
    bool mounted_ = false;
    std::string why_;
};

using Writer = faults::Run (*)(const std::string &);

// One way of writing the same dataset; the name only labels failures in the trace.
struct Way {
    const char *name;
    Writer write;
};

const Way kWays[] = {{"simple writer", faults::write_simple},
                     {"direct operations", faults::write_direct}};

TEST(DiskFull, EveryAmountOfFreeSpaceEitherFailsWithAMessageOrWritesTheFile) {
    mrvtest::TempDir tmp;
    const std::string mnt = tmp.file("disk");
    ASSERT_EQ(mkdir(mnt.c_str(), 0700), 0);
    SmallDisk disk(mnt);
    if (!disk.mounted()) GTEST_SKIP() << "skipped: " << disk.why_not();

    for (const Way &way : kWays) {
        SCOPED_TRACE(way.name);
        const std::string ref_path = tmp.file("reference.mrv");
        const faults::Run ref = way.write(ref_path);
        ASSERT_TRUE(ref.all_succeeded());
        const std::vector<unsigned char> reference = mrvtest::read_file(ref_path);
        // Pages the file occupies (its reserved space is a hole) and one more.
        const long needed = 2 + static_cast<long>(reference.size()) / kPage;
        // Both outcomes are counted so that the loop cannot pass by seeing only failures or only
        // successes.
        int failed_runs = 0, clean_runs = 0;
        for (long pages = 0; pages <= needed; ++pages) {
            SCOPED_TRACE("free pages: " + std::to_string(pages));
            disk.clear();
            ASSERT_TRUE(disk.leave_free(pages));
            const std::string path = disk.file("out.mrv");
            const faults::Run run = way.write(path);
            faults::expect_sound(run, path, reference);
            (run.all_succeeded() ? clean_runs : failed_runs) += 1;
            // With no page free, the very first call has to fail; with more space the failure may
            // come at any later call.
            if (pages == 0) {
                EXPECT_EQ(run.calls[0].result, 0) << "creation on a full disk succeeded";
            }
        }
        // The round with zero pages gives one failure by itself, so more than one proves that a
        // partly filled disk fails too.
        EXPECT_GT(failed_runs, 1);
        EXPECT_GE(clean_runs, 1) << "the dataset did not fit even with room to spare";
        disk.clear();
    }
}

TEST(DiskFull, GridsWrittenIntoAnUpdatedFileOnAFullDisk) {
    mrvtest::TempDir tmp;
    const std::string mnt = tmp.file("disk");
    ASSERT_EQ(mkdir(mnt.c_str(), 0700), 0);
    SmallDisk disk(mnt);
    if (!disk.mounted()) GTEST_SKIP() << "skipped: " << disk.why_not();

    const std::string ref_path = tmp.file("reference.mrv");
    ASSERT_TRUE(faults::write_direct(ref_path).all_succeeded());
    const std::vector<unsigned char> reference = mrvtest::read_file(ref_path);
    const std::string header_path = tmp.file("header.mrv");
    faults::write_header_only(header_path);
    const std::vector<unsigned char> header = mrvtest::read_file(header_path);
    // Makes sure the update still has grid data to put behind the header, so that it needs new
    // space.
    ASSERT_LT(header.size(), reference.size());

    // For a reference of 10000 bytes this is 2 + 2 = 4 pages, one more than the 3 the data can
    // touch.
    const long needed = 2 + static_cast<long>(reference.size()) / kPage;
    int failed_runs = 0;
    for (long pages = 0; pages <= needed; ++pages) {
        SCOPED_TRACE("free pages: " + std::to_string(pages));
        disk.clear();
        // The header goes onto the disk first; the grids' places stay holes.
        const std::string path = disk.file("out.mrv");
        mrvtest::write_file(path, header);
        ASSERT_TRUE(disk.leave_free(pages));
        const faults::Run run = faults::write_update(path);
        // The first recorded call is the open, so any failure counted below comes from a later
        // step.
        ASSERT_EQ(run.calls[0].result, 1) << "opening for update needs no space";
        faults::expect_sound(run, path, reference);
        failed_runs += !run.all_succeeded();
    }
    EXPECT_GT(failed_runs, 0);
    disk.clear();
}

TEST(DiskFull, NoRoomForTheFileItself) {
    mrvtest::TempDir tmp;
    const std::string mnt = tmp.file("disk");
    ASSERT_EQ(mkdir(mnt.c_str(), 0700), 0);
    // Room for the root folder and one file only.
    SmallDisk disk(mnt, ",nr_inodes=2");
    if (!disk.mounted()) GTEST_SKIP() << "skipped: " << disk.why_not();
    // Takes the one inode left beside the root folder. Creating out.mrv then fails with ENOSPC
    // although pages are still free.
    mrvtest::write_file(disk.file("filler"), {1});
    const std::string path = disk.file("out.mrv");
    for (const Way &way : kWays) {
        SCOPED_TRACE(way.name);
        const faults::Run run = way.write(path);
        // The reference is empty because no run can succeed here.
        faults::expect_sound(run, path, {});
        ASSERT_FALSE(run.calls.empty());
        EXPECT_EQ(run.calls[0].result, 0);
        EXPECT_NE(run.calls[0].out.find("Error in mrvCreateFile: open failed: " +
                                        std::string(std::strerror(ENOSPC)) + "\n"),
                  std::string::npos);
    }
}

// The plug-in through the stand-in host on a disk that fills up: the host
// receives a failure with its message, or the file is the one written on a
// sound disk.
mrvhost::Plugin *plugin() {
    // The static initializer loads the plug-in once and all callers share it. A failed load is
    // remembered as null, so the test checks for null before using it.
    static mrvhost::Plugin *p = [] {
        std::string error;
        mrvhost::Plugin *loaded = mrvhost::load_plugin(WRITEMRV_PATH, "writemrv", &error);
        if (!loaded) ADD_FAILURE() << error;
        mrvhost::set_options(loaded, {.check_arguments = true});
        return loaded;
    }();
    return p;
}

// Builds two variables with different level ranges, 4 and 3, over three time steps. Only slots 0,
// 1 and 8 are filled in; the last carries the output path.
std::array<mrvhost::Argument, mrvhost::kMaxArgs> export_args(const std::string &path) {
    std::array<mrvhost::Argument, mrvhost::kMaxArgs> args;
    for (int m = 0; m < 2; ++m) {
        mrvhost::Argument &a = args[static_cast<size_t>(m)];
        a.present = true;
        a.axes[0] = mrvhost::regular_axis(1, 40, 0.0, 1.0, "LON", "degrees_east");
        a.axes[1] = mrvhost::regular_axis(1, 30, -15.0, 1.0, "LAT", "degrees_north");
        a.axes[2] = mrvhost::regular_axis(1, 4 - m, 0.0, 1.0, "HEIGHT", "km");
        a.axes[3] = mrvhost::regular_axis(1, 3, 1.0, 1.0, "TIME", "days");
        a.axes[3].dates = {"01-JAN-1990 00:00:00", "02-JAN-1990 00:00:00", "03-JAN-1990 00:00:00"};
        a.name = m == 0 ? "TEMP" : "SALT";
        a.units = "units";
        a.allocate();
        // Values run from -100 to 150 and repeat every 251 points. As 251 is no multiple of the 40
        // longitudes, neighbouring rows differ.
        for (size_t i = 0; i < a.data.size(); ++i) a.data[i] = static_cast<float>(i % 251) - 100.0f;
    }
    args[8].present = true;
    args[8].text = path;
    return args;
}

TEST(DiskFull, ThePlugInReportsEveryFailureToTheHost) {
    mrvtest::TempDir tmp;
    const std::string mnt = tmp.file("disk");
    ASSERT_EQ(mkdir(mnt.c_str(), 0700), 0);
    SmallDisk disk(mnt);
    if (!disk.mounted()) GTEST_SKIP() << "skipped: " << disk.why_not();
    ASSERT_NE(plugin(), nullptr);

    const std::string ref_path = tmp.file("reference.mrv");
    mrvhost::Result ref;
    // The reference comes from the same plug-in and arguments on the ordinary scratch folder, and
    // must be written silently.
    std::string out =
        mrvtest::capture_stdout([&] { ref = mrvhost::evaluate(plugin(), export_args(ref_path)); });
    ASSERT_FALSE(ref.bailed_out) << ref.trimmed();
    ASSERT_EQ(out, "");
    const std::vector<unsigned char> reference = mrvtest::read_file(ref_path);

    const long needed = 2 + static_cast<long>(reference.size()) / kPage;
    int failed_runs = 0;
    for (long pages = 0; pages <= needed; ++pages) {
        SCOPED_TRACE("free pages: " + std::to_string(pages));
        disk.clear();
        ASSERT_TRUE(disk.leave_free(pages));
        const std::string path = disk.file("out.mrv");
        mrvhost::Result r;
        out = mrvtest::capture_stdout([&] { r = mrvhost::evaluate(plugin(), export_args(path)); });
        // A refusal by the host itself would not be a disk failure, so it is checked apart from
        // bailed_out.
        EXPECT_FALSE(r.host_refused) << r.trimmed();
        if (r.bailed_out) {
            ++failed_runs;
            // The host's message points at the library's lines above it.
            const std::string msg = r.trimmed();
            // The two write messages are compared by prefix, since the text after "Time step "
            // varies; rfind with position 0 matches only at the start. One of them begins with a
            // space.
            const bool known =
                msg == "(Above are mrvcreate error msgs.) Error during mrv file create." ||
                msg == "(Above are mrvclose error msgs.) Error during mrv file close." ||
                msg.rfind("Error during mrv file write.  Time step ", 0) == 0 ||
                msg.rfind(" Error during mrv file write.  Time step ", 0) == 0;
            EXPECT_TRUE(known) << msg;
            EXPECT_FALSE(out.empty()) << "the library printed no reason";
        } else {
            // Success has to be silent and byte for byte equal to the reference, so a lost write
            // cannot pass as a finished export.
            EXPECT_EQ(out, "");
            EXPECT_TRUE(mrvtest::read_file(path) == reference)
                << "the export succeeded but the file differs from one written on a sound disk";
        }
    }
    EXPECT_GT(failed_runs, 1);
    disk.clear();
}

}  // namespace
