// nc4_chunks.h - the chunks of a NetCDF-4 variable read straight from the
// file: HDF5 (the same library netCDF-C reads the file with) says once per
// variable where each chunk lies, its size and which filters it went
// through; the chunks are then read with pread, inflated (zlib), their
// bytes unshuffled, their Fletcher-32 checksums checked and their values
// put in this machine's byte order, on any thread.  Variables whose
// chunks went through a filter not undone here (szip, zstd, ...), that are
// not chunked, or that HDF5 cannot describe are left to netCDF-C.
#ifndef MRV_NC4_CHUNKS_H
#define MRV_NC4_CHUNKS_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace ncb {

// One variable's chunks: what read_chunked_box needs, fixed once made.
struct chunked_variable {
    std::string name;             // for messages
    std::vector<uint64_t> dims;   // of the dataset
    std::vector<uint64_t> chunk;  // of one chunk
    size_t value_size = 0;
    bool swap = false;  // stored in the other byte order
    // The filters in the order they were applied when the chunks were
    // written: deflate (zlib), shuffle (argument: bytes per value) and
    // Fletcher-32.
    enum filter_kind { deflate, shuffle, fletcher32 };
    struct filter {
        filter_kind kind;
        size_t bytes = 0;  // shuffle's value size
    };
    std::vector<filter> filters;
    std::vector<unsigned char> fill;  // one value in the stored byte order
    // Where each chunk of the selection lies, by its index in the chunk
    // grid (C order); a chunk not found has never been written (all fill).
    struct place {
        uint64_t address = 0, size = 0;
        unsigned mask = 0;  // bit i: filter i was skipped for this chunk
    };
    std::unordered_map<uint64_t, place> places;
    uint64_t base = 0;  // bytes before HDF5's address 0 (a user block)
};

// A NetCDF-4 file opened a second time through HDF5, on the thread that
// uses netCDF-C (HDF5 is not thread-safe); the chunk reads that follow use
// only the file descriptor.
class hdf5_chunk_index {
public:
    hdf5_chunk_index() = default;
    hdf5_chunk_index(const hdf5_chunk_index &) = delete;
    hdf5_chunk_index &operator=(const hdf5_chunk_index &) = delete;
    ~hdf5_chunk_index();
    // False when the file cannot be opened so (netCDF-C then reads it all).
    bool open(const std::string &path);
    // The chunks of the variable `name` of group `group` ("/" or "/a/b")
    // of values of value_size bytes that the box start..start+count-1 meets
    // (the box of every step to be read), or null when this variable is
    // left to netCDF-C.
    std::shared_ptr<const chunked_variable> plan(const std::string &group, const std::string &name,
                                                 size_t value_size,
                                                 const std::vector<size_t> &start,
                                                 const std::vector<size_t> &count) const;
    int fd() const { return fd_; }

private:
    int64_t file_ = -1;  // hid_t
    int fd_ = -1;
};

// The values of box start..start+count-1 of v (C order, the last index
// fastest) into `into`, in this machine's byte order; false with *why for
// a damaged chunk.  Safe on any thread at once with others.
bool read_chunked_box(const chunked_variable &v, int fd, const std::vector<size_t> &start,
                      const std::vector<size_t> &count, unsigned char *into, std::string *why);

// Fletcher-32 as HDF5 computes it (16-bit big-endian words).
uint32_t hdf5_fletcher32(const unsigned char *data, size_t size);

}  // namespace ncb

#endif
