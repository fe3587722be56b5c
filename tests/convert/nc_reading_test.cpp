// nc_reading_test.cpp - nc2mrv run as a program on NetCDF files whose
// values it reads straight from the file: classic files cut short (an
// interrupted download) are refused before anything is written, and
// NetCDF-4 files of every chunking, filter and byte order are exported
// with the values netCDF-C reads.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <string>
#include <vector>

#include "nc_test_support.h"

using nctest::mrv_file;
using nctest::run_result;

namespace {

// A file of `steps` steps of a 6 x 8 grid of 'ta' on time (a record
// variable when `records`), with 'ps' fixed in time after it.
std::string stepped_cdl(int steps, bool records) {
    std::string cdl = "netcdf cut {\ndimensions:\n  time = ";
    cdl += records ? "UNLIMITED" : std::to_string(steps);
    cdl += " ; lat = 6 ; lon = 8 ;\nvariables:\n"
           "  double time(time) ; time:units = \"days since 2000-01-01\" ;\n"
           "  float lat(lat) ; lat:units = \"degrees_north\" ;\n"
           "  float lon(lon) ; lon:units = \"degrees_east\" ;\n"
           "  float ps(lat, lon) ; ps:units = \"Pa\" ;\n"
           "  float ta(time, lat, lon) ; ta:units = \"K\" ;\ndata:\n  time = ";
    for (int t = 0; t < steps; ++t) cdl += (t ? ", " : "") + std::to_string(t);
    cdl += " ;\n  lat = 0, 1, 2, 3, 4, 5 ;\n  lon = 0, 1, 2, 3, 4, 5, 6, 7 ;\n  ps = ";
    for (int i = 0; i < 48; ++i) cdl += (i ? ", " : "") + std::to_string(100000 + i);
    cdl += " ;\n  ta = ";
    for (int i = 0; i < 48 * steps; ++i) cdl += (i ? ", " : "") + std::to_string(200 + i % 97);
    cdl += " ;\n}\n";
    return cdl;
}

off_t size_of(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

}  // namespace

// netCDF-C hands zeros for values past the end of a classic file; the
// file is refused instead, naming the step and the byte where it ends, on
// each classic format, for record and fixed-size variables alike.
TEST(Nc2mrvReading, AClassicFileCutShortIsRefusedNamingTheStepAndTheByte) {
    struct cut_case {
        const char *kind;
        bool records;
        off_t cut;  // bytes taken off the end
        const char *says;
    };
    // ta's last step holds 192 bytes: 150 of them cut is 80 % of it.
    const cut_case cases[] = {
        {"classic", true, 150, "step 5 of 5 of 'ta' lies past it"},
        {"64-bit offset", true, 150, "step 5 of 5 of 'ta' lies past it"},
        {"cdf5", true, 150, "step 5 of 5 of 'ta' lies past it"},
        {"classic", true, 200 + 150, "step 4 of 5 of 'ta' lies past it"},
        {"classic", false, 150, "the values of 'ta' lie past it"},
        // Every record and half of 'ps' before them: the first value past
        // the end is named.
        {"classic", true, 5 * 200 + 96, "the values of 'ps' lie past it"},
        {"64-bit offset", false, 1, "the values of 'ta' lie past it"},
    };
    for (const cut_case &c : cases) {
        SCOPED_TRACE(std::string(c.kind) + (c.records ? " records" : " fixed") + " cut " +
                     std::to_string(c.cut));
        mrvtest::TempDir dir;
        const std::string whole =
            nctest::cdl_to_nc(dir, stepped_cdl(5, c.records), "whole.nc", c.kind);
        // The whole file is exported: the check refuses only what is cut.
        const run_result w = nctest::nc2mrv({whole, "-o", dir.file("whole.mrv"), "-v", "ta"});
        ASSERT_EQ(w.status, 0) << w.err;
        {
            mrv_file m(dir.file("whole.mrv"));
            ASSERT_NE(m.v, nullptr);
            ASSERT_EQ(m.v->NumTimes, 5);
            const std::vector<float> g = m.grid(4, 0);
            for (float x : g) EXPECT_GE(x, 199.0f);
        }
        unlink(dir.file("whole.mrv").c_str());
        const std::string cut = dir.file("cut.nc");
        {
            std::vector<unsigned char> b = mrvtest::read_file(whole);
            ASSERT_GT(b.size(), static_cast<size_t>(c.cut));
            b.resize(b.size() - static_cast<size_t>(c.cut));
            mrvtest::write_file(cut, b);
        }
        const off_t ends = size_of(cut);
        for (const char *var : {"ta", "ps"}) {
            const run_result r = nctest::nc2mrv({cut, "-o", dir.file("cut.mrv"), "-v", var});
            EXPECT_EQ(r.status, 1) << r.err;
            EXPECT_NE(r.err.find("cut.nc: the file ends early, at byte " + std::to_string(ends) +
                                 ": " + c.says),
                      std::string::npos)
                << r.err;
            EXPECT_EQ(nctest::files_in(dir.path()),
                      (std::vector<std::string>{"cut.nc", "whole.nc"}));
        }
    }
}

// ---------------------------------------------------------------------------
// NetCDF-4 chunks read straight from the file.

#include <netcdf.h>

#include <cstring>
#include <random>

#include "nc_source.h"

namespace {

// One NetCDF-4 file of a variable 'ta'(time, lev, lat, lon) written through
// netCDF-C with the chunking and filters asked for.
struct nc4_case {
    const char *label;
    nc_type type;
    size_t chunk[4];  // time, lev, lat, lon
    int deflate;      // level, 0 for none
    bool shuffle, fletcher;
    int endian;         // NC_ENDIAN_NATIVE, _LITTLE or _BIG
    size_t written;     // steps written (the others' chunks never are)
    const char *group;  // "" for the root group
    bool clash;         // a dimension named 'ta' too
    bool unlimited;     // time the unlimited dimension
};

constexpr size_t nt = 5, nz = 4, ny = 7, nx = 9;

void check(int status, const char *what) {
    ASSERT_EQ(status, NC_NOERR) << what << ": " << nc_strerror(status);
}

size_t type_size(nc_type t) {
    size_t n = 0;
    nc_inq_type(NC_GLOBAL, t, nullptr, &n);
    return n;
}

int text_att(int g, int v, const char *name, const std::string &text) {
    return nc_put_att_text(g, v, name, text.size(), text.c_str());
}

void write_case(const std::string &path, const nc4_case &c) {
    int root, g;
    check(nc_create(path.c_str(), NC_NETCDF4 | NC_CLOBBER, &root), "create");
    g = root;
    std::string rest = c.group;
    while (!rest.empty()) {
        const size_t slash = rest.find('/');
        const std::string part = rest.substr(0, slash);
        rest = slash == std::string::npos ? "" : rest.substr(slash + 1);
        int sub;
        check(nc_def_grp(g, part.c_str(), &sub), "group");
        g = sub;
    }
    int dt, dz, dy, dx, dclash;
    check(nc_def_dim(g, "time", c.unlimited ? NC_UNLIMITED : nt, &dt), "time");
    check(nc_def_dim(g, "lev", nz, &dz), "lev");
    check(nc_def_dim(g, "lat", ny, &dy), "lat");
    check(nc_def_dim(g, "lon", nx, &dx), "lon");
    if (c.clash) check(nc_def_dim(g, "ta", 3, &dclash), "ta");
    int vt, vz, vy, vx, v;
    check(nc_def_var(g, "time", NC_DOUBLE, 1, &dt, &vt), "time var");
    check(text_att(g, vt, "units", "days since 2000-01-01"), "units");
    check(nc_def_var(g, "lev", NC_DOUBLE, 1, &dz, &vz), "lev var");
    check(text_att(g, vz, "units", "Pa"), "units");
    check(text_att(g, vz, "positive", "down"), "positive");
    check(nc_def_var(g, "lat", NC_FLOAT, 1, &dy, &vy), "lat var");
    check(text_att(g, vy, "units", "degrees_north"), "units");
    check(nc_def_var(g, "lon", NC_FLOAT, 1, &dx, &vx), "lon var");
    check(text_att(g, vx, "units", "degrees_east"), "units");
    const int dims[4] = {dt, dz, dy, dx};
    check(nc_def_var(g, "ta", c.type, 4, dims, &v), "ta");
    check(nc_def_var_chunking(g, v, NC_CHUNKED, c.chunk), "chunking");
    if (c.deflate || c.shuffle)
        check(nc_def_var_deflate(g, v, c.shuffle ? 1 : 0, c.deflate ? 1 : 0, c.deflate), "deflate");
    if (c.fletcher) check(nc_def_var_fletcher32(g, v, NC_FLETCHER32), "fletcher32");
    check(nc_def_var_endian(g, v, c.endian), "endian");
    check(nc_enddef(root), "enddef");
    std::vector<double> t(nt), z(nz);
    std::vector<float> y(ny), x(nx);
    for (size_t i = 0; i < nt; ++i) t[i] = static_cast<double>(i);
    for (size_t i = 0; i < nz; ++i) z[i] = 100000.0 - 20000.0 * static_cast<double>(i);
    for (size_t i = 0; i < ny; ++i) y[i] = -30.0f + 10.0f * static_cast<float>(i);
    for (size_t i = 0; i < nx; ++i) x[i] = 5.0f * static_cast<float>(i);
    const size_t t0 = 0, tn = nt;
    check(nc_put_vara_double(g, vt, &t0, &tn, t.data()), "time values");
    check(nc_put_var_double(g, vz, z.data()), "lev values");
    check(nc_put_var_float(g, vy, y.data()), "lat values");
    check(nc_put_var_float(g, vx, x.data()), "lon values");
    // Any bits for integers; finite values of every magnitude for floats.
    const size_t size = type_size(c.type), n = c.written * nz * ny * nx;
    std::vector<unsigned char> data(n * size);
    std::mt19937 rng(7);
    for (size_t i = 0; i < n; ++i) {
        if (c.type == NC_FLOAT) {
            const float f = std::ldexp(static_cast<float>(rng() % 2000) - 1000.0f,
                                       static_cast<int>(rng() % 40) - 20);
            std::memcpy(&data[i * size], &f, size);
        } else if (c.type == NC_DOUBLE) {
            const double d =
                std::ldexp(static_cast<double>(rng()) - 2e9, static_cast<int>(rng() % 80) - 40);
            std::memcpy(&data[i * size], &d, size);
        } else {
            for (size_t b = 0; b < size; ++b)
                data[i * size + b] = static_cast<unsigned char>(rng());
        }
    }
    if (n) {
        const size_t start[4] = {0, 0, 0, 0}, count[4] = {c.written, nz, ny, nx};
        check(nc_put_vara(g, v, start, count, data.data()), "ta values");
    }
    check(nc_close(root), "close");
}

// Each step of 'ta' through the reader beside netCDF-C's own reading of
// the same hyperslab, byte for byte.
void compare_steps(const std::string &path, const nc4_case &c, const ncb::source_request &req) {
    std::string why;
    const std::string group = std::string("/") + c.group;
    std::unique_ptr<ncb::source_reader> reader = ncb::open_netcdf_source(path, group, &why);
    ASSERT_TRUE(reader) << why;
    ncb::dataset d;
    ASSERT_TRUE(reader->describe(req, &d, &why)) << why;
    ASSERT_EQ(d.variables.size(), 1u);
    const ncb::source_variable &sv = d.variables[0];
    const size_t size = ncb::value_size(sv.type);
    ASSERT_EQ(size, type_size(c.type));
    int root, g, v;
    ASSERT_EQ(nc_open(path.c_str(), NC_NOWRITE, &root), NC_NOERR);
    ASSERT_EQ(nc_inq_grp_full_ncid(root, group.c_str(), &g), NC_NOERR);
    ASSERT_EQ(nc_inq_varid(g, "ta", &v), NC_NOERR);
    size_t start[4], count[4];
    const size_t full[4] = {nx, ny, nz, nt};
    for (int a = 0; a < 3; ++a) {
        const ncb::index_range &r = req.range[a];
        start[3 - a] = r.set ? r.lo - 1 : 0;
        count[3 - a] = r.set ? r.hi - r.lo + 1 : full[a];
    }
    count[0] = 1;
    const size_t t_first = req.range[3].set ? req.range[3].lo - 1 : 0;
    ASSERT_EQ(sv.elements, count[1] * count[2] * count[3]);
    std::vector<unsigned char> mine(sv.elements * size), theirs(sv.elements * size);
    for (size_t s = 0; s < sv.t.times.size(); ++s) {
        SCOPED_TRACE("step " + std::to_string(s));
        start[0] = t_first + s * req.stride_t;
        std::fill(mine.begin(), mine.end(), 0xa5);
        ASSERT_TRUE(reader->read_step(0, s, mine.data(), &why)) << why;
        ASSERT_EQ(nc_get_vara(g, v, start, count, theirs.data()), NC_NOERR);
        EXPECT_EQ(std::memcmp(mine.data(), theirs.data(), mine.size()), 0);
    }
    nc_close(root);
}

const nc4_case nc4_cases[] = {
    {"one step per chunk, zlib 4 and shuffle",
     NC_FLOAT,
     {1, nz, ny, nx},
     4,
     true,
     false,
     NC_ENDIAN_NATIVE,
     nt,
     "",
     false,
     false},
    {"one step per chunk, deflate alone, big-endian",
     NC_DOUBLE,
     {1, nz, ny, nx},
     1,
     false,
     false,
     NC_ENDIAN_BIG,
     nt,
     "",
     false,
     false},
    {"one step per chunk, shuffled bytes",
     NC_BYTE,
     {1, nz, ny, nx},
     9,
     true,
     false,
     NC_ENDIAN_NATIVE,
     nt,
     "",
     false,
     false},
    {"edge chunks over several steps",
     NC_FLOAT,
     {2, 3, 4, 5},
     1,
     true,
     false,
     NC_ENDIAN_NATIVE,
     nt,
     "",
     false,
     false},
    {"big-endian doubles, deflate alone",
     NC_DOUBLE,
     {3, 1, 7, 2},
     9,
     false,
     false,
     NC_ENDIAN_BIG,
     nt,
     "",
     false,
     false},
    {"shuffled shorts, Fletcher-32",
     NC_SHORT,
     {1, 2, 3, 9},
     2,
     true,
     true,
     NC_ENDIAN_NATIVE,
     nt,
     "",
     false,
     false},
    {"Fletcher-32 alone, big-endian ints",
     NC_INT,
     {1, 4, 7, 9},
     0,
     false,
     true,
     NC_ENDIAN_BIG,
     nt,
     "",
     false,
     false},
    {"no filter, little-endian 64-bit integers",
     NC_INT64,
     {2, 2, 2, 2},
     0,
     false,
     false,
     NC_ENDIAN_LITTLE,
     nt,
     "",
     false,
     false},
    {"bytes, shuffle of one-byte values",
     NC_UBYTE,
     {1, nz, 5, 4},
     6,
     true,
     false,
     NC_ENDIAN_NATIVE,
     nt,
     "",
     false,
     false},
    {"steps never written",
     NC_FLOAT,
     {1, nz, 4, nx},
     3,
     true,
     false,
     NC_ENDIAN_NATIVE,
     2,
     "",
     false,
     false},
    {"in a group, its name a dimension's too",
     NC_USHORT,
     {1, 3, 7, 4},
     5,
     true,
     false,
     NC_ENDIAN_BIG,
     nt,
     "g1/g2",
     true,
     false},
    {"unlimited time, fewer steps than the dimension",
     NC_FLOAT,
     {1, nz, ny, nx},
     4,
     true,
     false,
     NC_ENDIAN_NATIVE,
     nt,
     "",
     false,
     true},
};

}  // namespace

// Whatever the chunks' shape, filters and byte order, the values each step
// hands are netCDF-C's, on the whole grid and on a region and a stride
// that cut chunks apart.
TEST(Nc4Chunks, EveryStepHoldsNetcdfsValuesBitForBit) {
    for (const nc4_case &c : nc4_cases) {
        SCOPED_TRACE(c.label);
        mrvtest::TempDir dir;
        const std::string path = dir.file("c.nc");
        write_case(path, c);
        if (c.unlimited) {
            // Another variable takes the unlimited dimension further than
            // 'ta' goes: its last steps are fill values.
            int id, g, dims[1];
            ASSERT_EQ(nc_open(path.c_str(), NC_WRITE, &id), NC_NOERR);
            g = id;
            ASSERT_EQ(nc_inq_dimid(g, "time", dims), NC_NOERR);
            int tv;
            ASSERT_EQ(nc_inq_varid(g, "time", &tv), NC_NOERR);
            const size_t at = nt, one = 1;
            const double later = 9.0;
            ASSERT_EQ(nc_put_vara_double(g, tv, &at, &one, &later), NC_NOERR);
            ASSERT_EQ(nc_close(id), NC_NOERR);
        }
        ncb::source_request whole;
        whole.names = {"ta"};
        compare_steps(path, c, whole);
        ncb::source_request part = whole;
        part.range[0] = {true, 2, 8};
        part.range[1] = {true, 3, 5};
        part.range[2] = {true, 2, 3};
        part.range[3] = {true, 2, 5};
        part.stride_t = 2;
        compare_steps(path, c, part);
    }
}

// The same steps through nc2mrv from a NetCDF-4 copy (zlib 4, shuffle, a
// chunk per step, as nccopy -d4 -s -c writes it) and from the classic file
// give the same mrv file, byte for byte.
TEST(Nc2mrvReading, ANetcdf4CopyGivesTheClassicFilesGrids) {
    mrvtest::TempDir dir;
    const std::string classic = nctest::cdl_to_nc(dir, stepped_cdl(5, true), "c.nc", "classic");
    for (const char *chunks : {"time/1,lat/6,lon/8", "time/2,lat/5,lon/3"}) {
        SCOPED_TRACE(chunks);
        const std::string nc4 = dir.file("z.nc");
        const run_result z =
            nctest::run(NCCOPY_PATH, {"-k", "nc4", "-d4", "-s", "-c", chunks, classic, nc4});
        ASSERT_EQ(z.status, 0) << z.err;
        const run_result a = nctest::nc2mrv({classic, "-o", dir.file("c.mrv")});
        const run_result b = nctest::nc2mrv({nc4, "-o", dir.file("z.mrv")});
        ASSERT_EQ(a.status, 0) << a.err;
        ASSERT_EQ(b.status, 0) << b.err;
        const std::vector<unsigned char> ca = mrvtest::read_file(dir.file("c.mrv")),
                                         cb = mrvtest::read_file(dir.file("z.mrv"));
        EXPECT_FALSE(ca.empty());
        EXPECT_TRUE(ca == cb);
    }
}

// A chunk whose bytes were changed fails its checksum: nc2mrv refuses the
// file naming the variable and where the chunk lies, and writes nothing.
TEST(Nc2mrvReading, AChunkFailingItsChecksumIsRefused) {
    mrvtest::TempDir dir;
    const std::string path = dir.file("f.nc");
    nc4_case c{"", NC_INT, {1, nz, ny, nx}, 0, false, true, NC_ENDIAN_BIG, nt, "", false, false};
    write_case(path, c);
    // Step 2's values, found by the first ones written (big-endian ints).
    std::vector<unsigned char> b = mrvtest::read_file(path), step(nz * ny * nx * 4);
    {
        int id, v;
        ASSERT_EQ(nc_open(path.c_str(), NC_NOWRITE, &id), NC_NOERR);
        ASSERT_EQ(nc_inq_varid(id, "ta", &v), NC_NOERR);
        const size_t start[4] = {1, 0, 0, 0}, count[4] = {1, nz, ny, nx};
        std::vector<int> values(nz * ny * nx);
        ASSERT_EQ(nc_get_vara_int(id, v, start, count, values.data()), NC_NOERR);
        nc_close(id);
        for (size_t i = 0; i < values.size(); ++i)
            for (int k = 0; k < 4; ++k)
                step[4 * i + static_cast<size_t>(k)] =
                    static_cast<unsigned char>(static_cast<uint32_t>(values[i]) >> (24 - 8 * k));
    }
    const auto at = std::search(b.begin(), b.end(), step.begin(), step.end());
    ASSERT_NE(at, b.end());
    at[17] ^= 0x40;
    mrvtest::write_file(path, b);
    const run_result r = nctest::nc2mrv({path, "-o", dir.file("f.mrv")});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("f.nc: cannot read 'ta': its chunk at byte " +
                         std::to_string(at - b.begin()) + " fails its Fletcher-32 checksum"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(nctest::files_in(dir.path()), (std::vector<std::string>{"f.nc"}));
}

#include "nc4_chunks.h"

// A deflated chunk whose bytes were changed is refused naming the variable
// and the chunk's byte, whether it is inflated straight into the step (the
// chunk is the whole step) or cut to a region; nothing is written.
TEST(Nc2mrvReading, ADamagedDeflatedChunkIsRefused) {
    const struct {
        const char *label;
        bool shuffle;
        std::vector<std::string> region;
    } cases[] = {
        {"shuffled, the whole step", true, {}},
        {"deflate alone, the whole step", false, {}},
        {"shuffled, a region", true, {"--x", "2:5", "--y", "3:6"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        mrvtest::TempDir dir;
        const std::string path = dir.file("d.nc");
        nc4_case k{"", NC_FLOAT, {1, nz, ny, nx}, 5,    c.shuffle, false, NC_ENDIAN_NATIVE,
                   nt, "",       false,           false};
        write_case(path, k);
        // Where step 3's chunk lies, as the reader finds it.
        uint64_t address = 0, size = 0;
        {
            ncb::hdf5_chunk_index index;
            ASSERT_TRUE(index.open(path));
            std::shared_ptr<const ncb::chunked_variable> v =
                index.plan("/", "ta", 4, {2, 0, 0, 0}, {1, nz, ny, nx});
            ASSERT_TRUE(v);
            ASSERT_EQ(v->places.size(), 1u);
            address = v->base + v->places.begin()->second.address;
            size = v->places.begin()->second.size;
        }
        std::vector<unsigned char> b = mrvtest::read_file(path);
        ASSERT_LE(address + size, b.size());
        for (uint64_t i = size / 3; i < size / 3 + 8; ++i) b[address + i] ^= 0x5a;
        mrvtest::write_file(path, b);
        std::vector<std::string> args = {path, "-o", dir.file("d.mrv")};
        args.insert(args.end(), c.region.begin(), c.region.end());
        const run_result r = nctest::nc2mrv(args);
        EXPECT_EQ(r.status, 1);
        const std::string said =
            "d.nc: cannot read 'ta': its chunk at byte " + std::to_string(address);
        EXPECT_NE(r.err.find(said), std::string::npos) << r.err;
        EXPECT_TRUE(r.err.find("cannot be inflated") != std::string::npos ||
                    r.err.find("inflates to another size") != std::string::npos)
            << r.err;
        EXPECT_EQ(nctest::files_in(dir.path()), (std::vector<std::string>{"d.nc"}));
    }
}
