// fuzz_netcdf.cpp - any bytes opened as a NetCDF file, from memory
// (nc_open_mem) and from a file on disk (where the reader of our own finds
// a classic file's layout and reads whole steps with pread, and reads a
// NetCDF-4 file's chunks itself: pread, zlib, shuffle, Fletcher-32), and run
// through the NetCDF bridge's source reader and dataset builder, as nc2mrv
// runs them; the first step of every variable kept is read and decoded
// into a grid of exactly its size.  No mrv file is written.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "builder.h"
#include "decode.h"
#include "fuzz_common.h"
#include "nc_source.h"

namespace {

void quiet(const char *, void *) {}

// The largest step read: the builder bounds the grid, but a variable may
// have dimensions of one point only in between.
constexpr size_t max_step_bytes = size_t(64) << 20;

// The reader's description built into a file's descriptor, and the first
// step of each variable kept read and decoded.
void run_reader(ncb::source_reader &reader) {
    std::string why;
    ncb::dataset d;
    if (!reader.describe(ncb::source_request(), &d, &why)) return;
    ncb::build_options bo;
    ncb::build_plan plan;
    if (!ncb::build_dataset(d, bo, &plan, &why)) return;
    const mrvstruct *v = plan.desc.get();
    for (size_t m = 0; m < plan.vars.size(); ++m) {
        const ncb::variable_plan &p = plan.vars[m];
        const ncb::source_variable &sv = d.variables[p.source];
        const size_t width = ncb::value_size(sv.type);
        if (sv.elements == 0 || sv.elements > max_step_bytes / width) continue;
        std::unique_ptr<unsigned char[]> raw(new unsigned char[sv.elements * width]);
        if (!reader.read_step(p.source, 0, raw.get(), &why)) continue;
        const size_t points =
            static_cast<size_t>(v->Nr) * static_cast<size_t>(v->Nc) * static_cast<size_t>(v->Nl[m]);
        std::unique_ptr<float[]> grid(new float[points]);
        ncb::decode_grid(sv.type, raw.get(), sv.rules, p.place, grid.get(),
                         ncb::decode_table(sv.type, sv.rules));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    mrvfuzz::quiet_stdout();
    mrvSetMessageHandler(quiet, nullptr);
    std::string why;
    {
        // netCDF-C may keep the pointer while the file is open; the copy is
        // ours to hand over.
        std::vector<unsigned char> copy(data, data + size);
        std::unique_ptr<ncb::source_reader> reader =
            ncb::open_netcdf_memory(copy.data(), copy.size(), &why);
        if (reader) run_reader(*reader);
    }
    const std::string path = mrvfuzz::put_input("in.nc", data, size);
    std::unique_ptr<ncb::source_reader> reader = ncb::open_netcdf_source(path, &why);
    if (reader) run_reader(*reader);
    return 0;
}
