// toolkit.h - what the command-line tools share: library messages kept off
// standard output, opening a file with a clean one-line error, reading one
// stored grid, texts, numbers, dates and coordinates.  The tools link the
// library's objects statically and ask it, through its narrow tool header,
// where a grid lies and whether a descriptor's shape can hold grids.
#ifndef MRV_TOOLKIT_H
#define MRV_TOOLKIT_H

#include <getopt.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "mrv.h"
#include "options.h"
#include "friends/tool_access.h"

namespace mrvtool {

// ---- Library messages ---------------------------------------------------
// The library prints its diagnostics on standard output; the tools keep that
// for data.  While one of these lives, the library's messages come to it
// instead, one per line.  One at a time: its end restores printing.
class library_messages {
public:
    library_messages();
    ~library_messages();
    library_messages(const library_messages &) = delete;
    library_messages &operator=(const library_messages &) = delete;
    // The messages so far, each followed by a newline.
    const std::string &text() const { return text_; }

private:
    static void receive(const char *message, void *user);
    std::string text_;
};
// The messages on one line: lines joined with "; ", long lists shortened.
std::string one_line(const std::string &messages);

// ---- Options --------------------------------------------------------------
// A tool's name and help text and its own opte one-line error and returns
// null.  The header's own messages (a verification that failed, unknown
// items, a newer version) go to *messages when given, else to standard error
// as a warning.  The error's text (without the tool and file) also goes to
// *reason when given.
mrvstruct *open_dataset(const char *tool, const char *path, std::string *messages,
                        std::string *reason = nullptr);
// Closes and releases a dataset from open_dataset (null is accepted).
void close_dataset(mrvstruct *v);
// A header that the reader accepted may still hold counts that no grid can
// have; grids are read only from a dataset that passes this.  Prints the
// error (its text also to *reason when given) and returns false otherwise.
bool check_layout(const char *tool, const char *path, const mrvstruct *v,
                  std::string *reason = nullptr);

// The byte just behind the stored record of (time, var), both 0-based and
// in range, of a dataset that passed check_layout.
int64_t record_end(const mrvstruct *v, int time, int var);
// The byte just behind the last stored record: the size of a whole file.
int64_t grids_end(const mrvstruct *v);

// One stored grid: the per-level ga and gb, the packed points and the
// unpacked values (rows fastest, then columns, then levels).
struct grid_record {
    int nr = 0, nc = 0, nl = 0, mode = 0;
    bool exact = false;  // values come back as written: no packing step
    std::unique_ptr<float[]> ga, gb, values;
    std::unique_ptr<unsigned char[]> codes;
    size_t points() const { return size_t(nr) * size_t(nc) * size_t(nl); }
    float value(int row, int col, int lev) const {
        return values[size_t(row) + size_t(nr) * (size_t(col) + size_t(nc) * size_t(lev))];
    }
};
// Reads and unpacks the grid of (time, var), both 0-based, of a dataset that
// passed check_layout.  On failure returns false with the reason in *why.
bool read_record(mrvstruct *v, int time, int var, grid_record *r, std::string *why);
// The packing step of one level: ga for 1- and 2-byte grids, 0 where the
// values come back exactly (4-byte grids, and grids whose every level holds
// one value, which store that value itself in ga).
double packing_step(const grid_record &r, int lev);

// ---- Values and texts ---------------------------------------------------
// A value at or above the missing mark (or a NaN) is a missing point.
inline bool is_missing(float x) { return !(x < MRV_MISSING_MARK); }
// Shortest text that reads back as the same real.
std::string real_text(float x);
// A grid value as text: the real, or missing_text for a missing point.
std::string value_text(float x, const std::string &missing_text);
// A fixed-width field as a terminated text (the field may lack a NUL).
std::string field_text(const char *field, size_t width);
// Appends s to out as a JSON string (bytes above 127 taken as Latin-1).
void json_string(std::string *out, const std::string &s);
// Appends x as a JSON number, or null when it is not finite.
void json_real(std::string *out, float x);

// ---- Numbers on the command line: options.h ------------------------------
// A variable by exact name first, else by 1-based number; -1 when none.
int find_variable(const mrvstruct *v, const char *arg);

// ---- Choices of steps, levels and variables -------------------------------
// Numbers chosen on the command line, each option value a list: "3", "1,3,5",
// ranges "2:4", and "last" (the count itself).  Every value given is kept,
// in the order given, repeats dropped.  Refused, with *why: a bad item, or a
// number above count ("step 9 out of range (the file has 4)" with `what`).
// With chosen null the values are only checked.
bool choose_numbers(const std::vector<std::string> &values, int count, const char *what,
                    const char *count_noun, std::vector<int> *chosen, std::string *why);
// Steps whose date lies within "LO[:HI]" (each "YYYY-MM-DD" or
// "YYYY-MM-DDTHH:MM:SS"; a date alone spans its day; no HI, LO's day or
// instant alone), added to *chosen (0-based, in file order).  Refused with
// *why: a bad range, or no step within it.  With v null the range is only
// checked.
bool choose_dates(const mrvstruct *v, const std::string &range, std::vector<int> *chosen,
                  std::string *why);
// Variables by name or number, each option value one name or a list of
// them ("T,S"); a value that is itself a name is taken whole.
bool choose_variables(const mrvstruct *v, const std::vector<std::string> &values,
                      std::vector<int> *chosen, std::string *why);

// ---- Dates, levels and coordinates --------------------------------------
// "YYYY-MM-DD" of a YYDDD date and "HH:MM:SS" of an HHMMSS time.
std::string date_text(int yyddd);
std::string time_text(int hhmmss);
// Number of levels in use: the largest LowLev + Nl (kept within the arrays).
int levels_in_use(const mrvstruct *v);
// The coordinate of absolute level k, with its unit ("" for generic, "km",
// "mb"); false when the vertical system defines none.
bool level_value(const mrvstruct *v, int k, float *value, const char **unit);
const char *vertical_name(int system);
const char *projection_name(int projection);
// How many of VertArgs and ProjArgs the system or projection uses.
int vertical_arg_count(const mrvstruct *v);
int projection_arg_count(int projection);
// Latitude and longitude (degrees east, within [-180, 180)) of grid point
// (row, col), 0-based, from the library's grid-point routine: false when the
// projection's arguments place no point.  Projection 0's arguments are read
// as degrees, as projection 1's.
bool point_coordinates(const mrvstruct *v, int row, int col, float *lat, float *lon);
// Whether the latitude depends on the row only and the longitude on the
// column only (projections 0 and 1), so rows and columns can be labelled.
inline bool rows_are_latitudes(const mrvstruct *v) {
    return v->Projection == 0 || v->Projection == 1;
}

}  // namespace mrvtool

#endif
