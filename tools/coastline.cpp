// coastline.cpp - shapefile rings projected onto a grid for mrvview's page.
#include "coastline.h"

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "mrv.h"

namespace mrvcoast {

namespace {

// The shapefile's own numbers: its magic word, the size of its header and
// of a record's header, and the shape types read here.
constexpr int32_t shp_magic = 9994;
constexpr size_t shp_header = 100;
constexpr size_t record_header = 8;
constexpr int32_t shape_null = 0, shape_polyline = 3, shape_polygon = 5;
// The biggest coastline file accepted: the finest GSHHS level is far smaller.
constexpr long largest_file = 512L << 20;

// Shapefiles mix byte orders: the magic word and the record lengths are big-endian, the other
// values read here little-endian. Each byte is widened to unsigned before shifting, because a byte
// of 128 or more shifted by 24 would overflow a signed int.
int32_t big32(const unsigned char *p) {
    return int32_t(uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 |
                   uint32_t(p[3]));
}
int32_t little32(const unsigned char *p) {
    return int32_t(uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 |
                   uint32_t(p[0]));
}
// Builds the bits from the highest byte down, so the result does not depend on the host's byte
// order, and p needs no alignment.
double little_double(const unsigned char *p) {
    uint64_t u = 0;
    for (int i = 7; i >= 0; --i) u = u << 8 | p[i];
    double d;
    std::memcpy(&d, &u, sizeof d);
    return d;
}

bool read_all(const std::string &path, std::vector<unsigned char> *bytes, std::string *why) {
    std::FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) {
        *why = std::strerror(errno);
        return false;
    }
    bool ok = std::fseek(f, 0, SEEK_END) == 0;
    // A failed seek leaves size at -1, which fails the range test below and is reported as
    // unreadable rather than too large.
    long size = ok ? std::ftell(f) : -1;
    ok = ok && size >= 0 && size <= largest_file && std::fseek(f, 0, SEEK_SET) == 0;
    if (ok) {
        bytes->resize(size_t(size));
        // An empty file counts as read, since data() may then be null; read_shapefile refuses it
        // for being shorter than the header.
        ok = size == 0 || std::fread(bytes->data(), 1, bytes->size(), f) == bytes->size();
    }
    std::fclose(f);
    if (!ok) *why = size > largest_file ? "too large for a coastline file" : "cannot read it";
    return ok;
}

}  // namespace

// Rings are appended as they are decoded and *rings is not cleared first, so after a failure it
// may already hold the rings that came before the damage.
bool read_shapefile(const std::string &path, std::vector<ring> *rings, std::string *why) {
    std::vector<unsigned char> b;
    if (!read_all(path, &b, why)) return false;
    if (b.size() < shp_header || big32(b.data()) != shp_magic) {
        *why = "not a shapefile";
        return false;
    }
    const int32_t type = little32(&b[32]);
    if (type != shape_polygon && type != shape_polyline) {
        *why = "a shapefile of shape type " + std::to_string(type) + ", not of lines or polygons";
        return false;
    }
    size_t pos = shp_header;
    // Fewer than 8 bytes left over at the end cannot hold a record header and are ignored.
    while (pos + record_header <= b.size()) {
        // The length counts 16-bit words and leaves out the record's own header: 64 words mean 128
        // bytes of content. The loop condition keeps start within the file, so the subtraction
        // below cannot wrap.
        const int64_t words = big32(&b[pos + 4]);
        const size_t start = pos + record_header;
        if (words < 0 || uint64_t(words) * 2 > b.size() - start) {
            *why = "damaged record at byte " + std::to_string(pos);
            return false;
        }
        const size_t len = size_t(words) * 2;
        const unsigned char *c = &b[start];
        // Moved on before the null-shape test, so that its continue reaches the next record; later
        // messages therefore work out the offset from start.
        pos = start + len;
        if (len < 4) {
            *why = "damaged record at byte " + std::to_string(start - record_header);
            return false;
        }
        const int32_t shape = little32(c);
        if (shape == shape_null) continue;
        // A record: its type, bounding box (4 doubles), part and point counts,
        // the first point of each part, then the points (x, y).
        if (shape != type || len < 44) {
            *why = "damaged record at byte " + std::to_string(start - record_header);
            return false;
        }
        const int64_t nparts = little32(c + 36), npoints = little32(c + 40);
        // Done in 64 bits so that huge counts cannot wrap. One part of 5 points needs 44 + 4 + 80
        // = 128 bytes.
        if (nparts < 0 || npoints < 0 ||
            44 + 4 * uint64_t(nparts) + 16 * uint64_t(npoints) > uint64_t(len)) {
            *why = "damaged record at byte " + std::to_string(start - record_header);
            return false;
        }
        const unsigned char *pts = c + 44 + 4 * nparts;
        for (int64_t p = 0; p < nparts; ++p) {
            const int64_t first = little32(c + 44 + 4 * p);
            // A part ends where the next begins, the last at npoints: starts 0 and 5 with 9 points
            // give points 0-4 and 5-8.
            const int64_t end = p + 1 < nparts ? little32(c + 44 + 4 * (p + 1)) : npoints;
            if (first < 0 || end < first || end > npoints) {
                *why = "damaged record at byte " + std::to_string(start - record_header);
                return false;
            }
            ring r;
            r.reserve(size_t(2 * (end - first)));
            for (int64_t k = first; k < end; ++k) {
                r.push_back(little_double(pts + 16 * k));
                r.push_back(little_double(pts + 16 * k + 8));
            }
            // Four numbers are two points, the least that make a line.
            if (r.size() >= 4) rings->push_back(std::move(r));
        }
    }
    return true;
}

std::vector<polyline> project_rings(const std::vector<ring> &rings, int projection,
                                    const float *args, int nr, int nc) {
    std::vector<polyline> out;
    // Lines are kept within a cell around the grid; a step longer than half
    // the grid crosses its seam (longitude 180 on a global grid, say).
    const double seam = 0.5 * (nr > nc ? nr : nc);
    // One bit for each side of the grid. If two points share a bit, both lie beyond the same side
    // and the step between them cannot touch the grid. A step that only passes a corner may share
    // none and is kept.
    auto outcode = [&](double row, double col) {
        return (row < -1.0 ? 1 : 0) | (row > nr ? 2 : 0) | (col < -1.0 ? 4 : 0) |
               (col > nc ? 8 : 0);
    };
    for (const ring &r : rings) {
        polyline line;
        bool have_prev = false;
        double prow = 0, pcol = 0;
        // Ends the current line and empties the buffer for the next one; with nothing gathered it
        // does no harm.
        auto flush = [&]() {
            if (line.size() >= 4) out.push_back(line);
            line.clear();
        };
        double plon = 0, plat = 0;
        for (size_t k = 0; k + 1 < r.size(); k += 2) {
            const double lon = r[k], lat = r[k + 1];
            // Edges along the frame of a world map (the date line, the south
            // pole) close a polygon such as Antarctica's but are no coast.
            const bool frame =
                have_prev && ((std::fabs(lon) >= 180.0 && std::fabs(plon) >= 180.0) ||
                              (lat <= -89.99 && plat <= -89.99));
            plon = lon;
            plat = lat;
            double row, col;
            // The order matters: row and col have no value until the call succeeds, so they are
            // tested only after it.
            const bool placed = !frame && mrvLatLonToGrid(projection, args, lat, lon, &row, &col) &&
                                std::isfinite(row) && std::isfinite(col);
            if (!placed) {
                flush();
                have_prev = false;
                continue;
            }
            if (have_prev) {
                // On a grid of 181 rows and 360 columns seam is 180, so a step from column 359.5
                // to 0.5 is a jump and breaks the line.
                const bool jump = std::fabs(row - prow) > seam || std::fabs(col - pcol) > seam;
                const bool outside = (outcode(prow, pcol) & outcode(row, col)) != 0;
                if (jump || outside) {
                    flush();
                } else {
                    // A line starts with the point before its first kept step, even one outside
                    // the grid, so that it reaches the edge instead of starting short of it.
                    if (line.empty()) {
                        line.push_back(prow);
                        line.push_back(pcol);
                    }
                    line.push_back(row);
                    line.push_back(col);
                }
            }
            // Kept after a jump or an outside step too, so the next step starts from this point.
            prow = row;
            pcol = col;
            have_prev = true;
        }
        // No closing edge is added: a ring comes out closed only if its last point repeats its
        // first.
        flush();
    }
    return out;
}

}  // namespace mrvcoast
