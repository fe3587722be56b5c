// grib_index.h - the ecCodes side of the GRIB reader: one pass over a GRIB
// file (or a block of memory) that records, for every message, where it
// lies and what it means (variable, level, validity time, grid), kept in
// memory only; no index file is ever written.  GRIB1 and GRIB2 messages
// may be mixed and come in any order.
#ifndef MRV_GRIB_INDEX_H
#define MRV_GRIB_INDEX_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "bridge_messages.h"
#include "calendar.h"

namespace ncb::grib {

// The kinds of level a message can stand on.
enum class level_family {
    single,    // surface, mean sea level: one level without a value of its own
    pressure,  // isobaricInhPa (hPa) and isobaricInPa (Pa)
    height,    // heightAboveGround, heightAboveSea (m)
    depth,     // depthBelowSea (m, positive down)
    generic,   // hybrid and every other level type: the level's number
};

// A message's horizontal grid as the GRIB keys give it; every angle in
// degrees, lengths in metres.
struct grid_desc {
    std::string type;     // gridType: regular_ll, rotated_ll, polar_stereographic, lambert, ...
    long ni = 0, nj = 0;  // points along a row (i) and along a column (j)
    bool i_negative = false, j_positive = false, j_consecutive = false, alternate_rows = false;
    double lat_first = 0, lon_first = 0, lat_last = 0, lon_last = 0;
    double di = 0, dj = 0;                            // latitude-longitude increments
    double sp_lat = 0, sp_lon = 0, angle = 0;         // rotated: the southern pole, rotation
    double lad = 0, lov = 0, latin1 = 0, latin2 = 0;  // projected grids
    double dx = 0, dy = 0;
    bool south_pole = false;                // projected: the projection's centre is the south pole
    double radius = 0;                      // of the spherical earth, 0 when the earth is oblate
    double major_axis = 0, minor_axis = 0;  // of an oblate earth (m), as ecCodes gives them
    bool operator==(const grid_desc &o) const;
};

// One message of the file.
struct message {
    size_t number = 0;    // 1 for the file's first message
    uint64_t offset = 0;  // of its first byte, "GRIB"
    size_t length = 0;    // bytes
    int edition = 0;
    std::string short_name, name, units;
    long param_id = 0;
    std::string level_type;  // typeOfLevel
    level_family family = level_family::generic;
    double level = 0;  // in the level type's own unit (hPa, Pa, m, a number)
    civil valid;       // validity date and time (reference time + step)
    size_t grid = 0;   // index into file_index::grids
    // The ensemble member (perturbation number; the control forecast is
    // member 0), -1 for a message that is not an ensemble member.
    long member = -1;
    // The field is a statistic over a period (an accumulation, a mean, an
    // extreme: ecCodes' stepType is not "instant"), valid at its end.
    bool time_range = false;
    std::string step_type;  // ecCodes' stepType: instant, accum, avg, max, ...
};

struct file_index {
    std::vector<grid_desc> grids;   // distinct grids, in order of first use
    std::vector<message> messages;  // in file order
};

// The family of a typeOfLevel.
level_family family_of(const std::string &level_type);

// Reads n bytes at an offset of the input into out; false on failure (errno
// saying why, when it is the system's).
using byte_reader = std::function<bool(uint64_t offset, size_t n, unsigned char *out)>;

// Finds every message of an input of `size` bytes and records it in *out.
// Bytes between messages are passed over, and so is text ahead of the
// first message that merely holds the word "GRIB".  A message whose length
// runs past the end of the input, that does not end in "7777", of an
// unknown edition, or that ecCodes cannot read refuses the whole input,
// with *why naming the message and its byte offset (damaged; system with
// the read's errno when a read fails); so does an input without any GRIB
// message (not_this_format).  The messages' boundaries are found in one
// pass; what they mean is read by `threads` threads (read must then be
// safe to call from several threads at once).
bool index_messages(uint64_t size, const byte_reader &read, file_index *out, refusal *why,
                    unsigned threads = 1);

// The message this thread hands to ecCodes now (its number from 1 and its
// byte offset), for the assertion handler below.
void hold_message(size_t number, uint64_t offset);

// ecCodes stops the process with an assertion on some damaged data
// sections instead of returning an error.  From this call on, such an
// assertion, on whatever thread, prints "TOOL: INPUT: message N (byte B)
// cannot be decoded: ecCodes stops on its damaged data (TEXT)", removes
// the guarded temporary output (output_file.h) and ends the program with
// status 1; it never returns into ecCodes.  For programs, not for hosts
// of the reader that must live on.
void refuse_on_eccodes_assertion(const std::string &input);

// ecCodes prints its own diagnostics on standard error; while one of these
// lives they are dropped (the reader reports every failure itself).
struct quiet_eccodes {
    quiet_eccodes();
    ~quiet_eccodes();
    quiet_eccodes(const quiet_eccodes &) = delete;
    quiet_eccodes &operator=(const quiet_eccodes &) = delete;
};

}  // namespace ncb::grib

#endif
