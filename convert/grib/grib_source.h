// grib_source.h - the GRIB source reader: a GRIB file (or a block of
// memory holding one) described in CF terms for the dataset builder, and
// its fields decoded with ecCodes one step at a time.
//
// Messages are indexed in memory by variable, level and validity time, in
// whatever order the file holds them.  A variable is one shortName on one
// kind of level (isobaricInhPa and isobaricInPa are one kind, in hPa); its
// levels are those of its messages, its steps the validity times of the
// selection.  Ensemble members are never mixed: one is chosen, or a file
// of several is refused.  Grids: regular_ll, rotated_ll, polar_stereographic and
// lambert, each axis in the message's own scanning order; any other grid is
// refused by name.
#ifndef MRV_GRIB_SOURCE_H
#define MRV_GRIB_SOURCE_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "grib_index.h"
#include "source.h"

namespace ncb::grib {

// The value that stands for a missing point in the values handed over
// (single precision values).
constexpr float missing_mark = 1.0e35f;

// Why a grid type cannot be converted, with a hint; empty for the four
// grid types that can.
std::string unsupported_grid(const std::string &grid_type);

class grib_reader final : public source_reader {
public:
    grib_reader();
    ~grib_reader() override;
    grib_reader(const grib_reader &) = delete;
    grib_reader &operator=(const grib_reader &) = delete;

    // Opens and indexes a GRIB file; false with *why: system with its
    // errno when the system refuses, not_this_format for a file that holds
    // no GRIB message (or a folder), damaged for a message that cannot be
    // read (cut short, without its end mark, refused by ecCodes).
    bool open(const std::string &path, refusal *why);
    bool open(const std::string &path, std::string *why) {
        return text_only(why, [&](refusal *r) { return open(path, r); });
    }
    // The same over `size` bytes at `data`, which stay valid while the
    // reader is used.
    bool open_memory(const void *data, size_t size, refusal *why);
    bool open_memory(const void *data, size_t size, std::string *why) {
        return text_only(why, [&](refusal *r) { return open_memory(data, size, r); });
    }

    // Refused as usage: a variable, member, range or step the file does not
    // have; as cannot_represent: what an mrv file cannot hold (a grid of
    // another kind, mixed forecasts, repeated fields).
    bool describe(const source_request &request, dataset *out, refusal *why) override;
    bool read_step(size_t v, size_t s, void *into, refusal *why) override;
    using source_reader::describe;  // and the overloads with a plain text
    using source_reader::read_step;

    // Threads that decode the levels of one step (1: on the caller's thread).
    void set_threads(unsigned n) { threads_ = n ? n : 1; }
    // The ensemble member to convert (-1: none chosen, and a file of more
    // than one member is refused by describe()).
    void set_member(long m) { member_ = m; }

    const file_index &index() const { return index_; }
    // What describe() noticed that is no reason to skip: variables with
    // messages for only some of their grids (the others are missing values).
    const std::vector<std::string> &notes() const { return notes_; }

private:
    struct chosen;  // one described variable and where its messages lie
    bool fetch(const message &m, std::vector<unsigned char> *buf, refusal *why) const;
    bool decode(const message &m, const chosen &c, float *out, std::vector<unsigned char> *buf,
                std::vector<double> *scratch, refusal *why) const;

    std::string path_;
    int fd_ = -1;
    const unsigned char *memory_ = nullptr;
    uint64_t size_ = 0;
    file_index index_;
    std::vector<chosen> chosen_;
    std::vector<std::string> notes_;
    unsigned threads_ = 1;
    long member_ = -1;
};

}  // namespace ncb::grib

#endif
