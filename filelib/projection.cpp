// projection.cpp - where the grid points of projections 0 to 4 lie, and back.
//
// The arguments of each projection and the conventions (longitudes among the
// arguments grow westward, rows and columns from 0 at the north-west corner,
// km on a sphere of MRV_EARTH_RADIUS_KM) are described in docs/format.md,
// "Projections and grid points".  All arithmetic is in double.
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "private/internal.h"

namespace {

constexpr double pi = 3.14159265358979323846;
constexpr double deg = pi / 180.0;

// The arguments one projection uses, checked once and with what the formulas
// derive from them, so that every point of a grid is computed the same way.
struct plane {
    int projection;
    double a[7];   // the arguments used, as doubles
    double n, rf;  // Lambert conformal: cone constant and earth radius times F
};

bool finite_all(const double *a, int count) {
    for (int i = 0; i < count; ++i)
        if (!std::isfinite(a[i])) return false;
    return true;
}

bool is_latitude(double x) { return x >= -90.0 && x <= 90.0; }

// Longitude in degrees brought into [-180, 180).
double wrap_lon(double x) {
    double w = std::fmod(x + 180.0, 360.0);
    if (w < 0.0) w += 360.0;
    w -= 180.0;
    return w >= 180.0 ? w - 360.0 : w;  // fmod and the sums may round up to 180
}

// The offset d in degrees reduced modulo 360 to the sign of the increment, so
// that the column it gives is the smallest non-negative one; an offset within
// column_slack of a full circle counts as 0, so that column 0 comes back as 0
// and not as a full circle's worth of columns through rounding.
constexpr double column_slack = 1e-9;  // degrees
double column_offset(double d, double increment) {
    const double w = std::fmod(increment > 0.0 ? d : -d, 360.0);  // now count eastward
    double e = w < 0.0 ? w + 360.0 : w;
    if (e >= 360.0 - column_slack) e -= 360.0;
    return increment > 0.0 ? e : -e;
}

bool prepare(int projection, const float *args, plane *p) {
    static const int used[5] = {4, 4, 6, 5, 7};
    if (args == nullptr || projection < 0 || projection > 4) return false;
    p->projection = projection;
    p->n = p->rf = 0.0;
    const int count = used[projection];
    for (int i = 0; i < 7; ++i) p->a[i] = i < count ? static_cast<double>(args[i]) : 0.0;
    if (!finite_all(p->a, count)) return false;
    const double *a = p->a;
    switch (projection) {
        case 0:
        case 1: return a[2] != 0.0 && a[3] != 0.0;
        case 2: {
            // Standard latitudes strictly inside the poles, where the cone exists.
            if (!(std::fabs(a[0]) < 90.0 && std::fabs(a[1]) < 90.0) || a[5] == 0.0) return false;
            const double p1 = a[0] * deg, p2 = a[1] * deg;
            double n;
            if (std::fabs(a[0] - a[1]) < 1e-9) {
                n = std::sin(p1);
            } else {
                const double t = std::log(std::tan(pi / 4 + p2 / 2) / std::tan(pi / 4 + p1 / 2));
                if (t == 0.0) return false;
                n = std::log(std::cos(p1) / std::cos(p2)) / t;
            }
            // n is 0 for an equator or two latitudes mirrored about it: no cone.
            if (!std::isfinite(n) || std::fabs(n) < 1e-12) return false;
            const double f = std::cos(p1) * std::pow(std::tan(pi / 4 + p1 / 2), n) / n;
            if (!std::isfinite(f) || f == 0.0) return false;
            p->n = n;
            p->rf = MRV_EARTH_RADIUS_KM * f;
            return true;
        }
        case 3: return is_latitude(a[0]) && a[4] != 0.0;
        default:  // 4
            return a[2] != 0.0 && a[3] != 0.0 && is_latitude(a[4]);
    }
}

// Rotated equidistant: the point (rlat, rlon east) of the rotated sphere,
// whose point (0, 0) lies at the centre (clat, clon east) and which is turned
// counter-clockwise by `rotation` degrees about it, and back.
void rotated_to_geographic(double rlat, double rlon, double clat, double clon, double rotation,
                           double *lat, double *lon) {
    const double a = rlat * deg, b = rlon * deg;
    double x = std::cos(a) * std::cos(b), y = std::cos(a) * std::sin(b), z = std::sin(a);
    const double r = rotation * deg, c = clat * deg;
    const double y1 = y * std::cos(r) - z * std::sin(r), z1 = y * std::sin(r) + z * std::cos(r);
    y = y1;
    const double x2 = x * std::cos(c) - z1 * std::sin(c), z2 = x * std::sin(c) + z1 * std::cos(c);
    x = x2;
    z = z2 > 1.0 ? 1.0 : (z2 < -1.0 ? -1.0 : z2);
    *lat = std::asin(z) / deg;
    *lon = wrap_lon(std::atan2(y, x) / deg + clon);
}

void geographic_to_rotated(double lat, double lon, double clat, double clon, double rotation,
                           double *rlat, double *rlon) {
    const double a = lat * deg, b = (lon - clon) * deg;
    const double x = std::cos(a) * std::cos(b), y = std::cos(a) * std::sin(b), z = std::sin(a);
    const double r = rotation * deg, c = clat * deg;
    const double x1 = x * std::cos(c) + z * std::sin(c), z1 = -x * std::sin(c) + z * std::cos(c);
    const double y2 = y * std::cos(r) + z1 * std::sin(r), z2 = -y * std::sin(r) + z1 * std::cos(r);
    const double zc = z2 > 1.0 ? 1.0 : (z2 < -1.0 ? -1.0 : z2);
    *rlat = std::asin(zc) / deg;
    *rlon = std::atan2(y2, x1) / deg;
}

// Forward: a prepared projection gives a point for every finite row and column.
void grid_point(const plane &p, double row, double column, double *lat, double *lon) {
    const double *a = p.a;
    switch (p.projection) {
        case 0:
        case 1:
            *lat = a[0] - row * a[2];
            *lon = wrap_lon(column * a[3] - a[1]);
            return;
        case 2: {
            const double x = (column - a[3]) * a[5];
            const double y = (a[2] - row) * a[5];  // north is up, rows grow southward
            const double s = p.n > 0 ? 1.0 : -1.0;
            const double rho = s * std::hypot(x, y);
            if (rho == 0.0) {  // the pole itself: any longitude, the central one here
                *lat = s * 90.0;
                *lon = wrap_lon(-a[4]);
                return;
            }
            const double theta = std::atan2(s * x, -s * y);
            *lat = (2 * std::atan(std::pow(p.rf / rho, 1 / p.n)) - pi / 2) / deg;
            *lon = wrap_lon(-a[4] + theta / p.n / deg);
            return;
        }
        case 3: {
            const double x = (column - a[3]) * a[4];
            const double y = (a[2] - row) * a[4];
            const double rho = std::hypot(x, y);
            if (rho == 0.0) {
                *lat = a[0];
                *lon = wrap_lon(-a[1]);
                return;
            }
            const double p1 = a[0] * deg;
            const double c = 2 * std::atan(rho / (2 * MRV_EARTH_RADIUS_KM));
            double s = std::cos(c) * std::sin(p1) + y * std::sin(c) * std::cos(p1) / rho;
            s = s > 1.0 ? 1.0 : (s < -1.0 ? -1.0 : s);
            *lat = std::asin(s) / deg;
            const double l = std::atan2(x * std::sin(c), rho * std::cos(p1) * std::cos(c) -
                                                             y * std::sin(p1) * std::sin(c));
            *lon = wrap_lon(-a[1] + l / deg);
            return;
        }
        default:
            rotated_to_geographic(a[0] - row * a[2], -a[1] + column * a[3], a[4], -a[5], a[6], lat,
                                  lon);
            return;
    }
}

bool grid_place(const plane &p, double lat, double lon, double *row, double *column) {
    const double *a = p.a;
    double r, c;
    switch (p.projection) {
        case 0:
        case 1:
            r = (a[0] - lat) / a[2];
            c = column_offset(lon + a[1], a[3]) / a[3];
            break;
        case 2: {
            const double s = p.n > 0 ? 1.0 : -1.0;
            if (lat == -s * 90.0) return false;  // the far pole lies at infinity
            if (lat == s * 90.0) {               // the cone's apex
                r = a[2];
                c = a[3];
                break;
            }
            const double tn = std::pow(std::tan(pi / 4 + lat * deg / 2), p.n);
            if (!(tn > 0.0) || !std::isfinite(tn)) return false;
            const double rho = p.rf / tn;
            const double theta = p.n * wrap_lon(lon + a[4]) * deg;
            c = a[3] + rho * std::sin(theta) / a[5];
            r = a[2] + rho * std::cos(theta) / a[5];
            break;
        }
        case 3: {
            const double p1 = a[0] * deg, ph = lat * deg, dl = (lon + a[1]) * deg;
            const double den =
                1 + std::sin(p1) * std::sin(ph) + std::cos(p1) * std::cos(ph) * std::cos(dl);
            if (!(den > 1e-12)) return false;  // the point opposite the centre
            const double k = 2 * MRV_EARTH_RADIUS_KM / den;
            const double x = k * std::cos(ph) * std::sin(dl);
            const double y =
                k * (std::cos(p1) * std::sin(ph) - std::sin(p1) * std::cos(ph) * std::cos(dl));
            c = a[3] + x / a[4];
            r = a[2] - y / a[4];
            break;
        }
        default: {
            double rlat, rlon;
            geographic_to_rotated(lat, lon, a[4], -a[5], a[6], &rlat, &rlon);
            r = (a[0] - rlat) / a[2];
            c = column_offset(rlon + a[1], a[3]) / a[3];
            break;
        }
    }
    if (!std::isfinite(r) || !std::isfinite(c)) return false;
    *row = r;
    *column = c;
    return true;
}

}  // namespace

extern "C" {

int mrvGridLatLon(int projection, const float *args, double row, double column, double *lat,
                  double *lon) {
    plane p;
    if (lat == nullptr || lon == nullptr || !std::isfinite(row) || !std::isfinite(column) ||
        !prepare(projection, args, &p))
        return 0;
    double la, lo;
    grid_point(p, row, column, &la, &lo);
    if (!std::isfinite(la) || !std::isfinite(lo)) return 0;
    *lat = la;
    *lon = lo;
    return 1;
}

int mrvLatLonToGrid(int projection, const float *args, double lat, double lon, double *row,
                    double *column) {
    plane p;
    if (row == nullptr || column == nullptr || !is_latitude(lat) || !std::isfinite(lon) ||
        !prepare(projection, args, &p))
        return 0;
    return grid_place(p, lat, lon, row, column) ? 1 : 0;
}

int mrvGridLatLonArray(int projection, const float *args, int nr, int nc, double *lat,
                       double *lon) {
    plane p;
    if (lat == nullptr || lon == nullptr || nr < 1 || nc < 1 ||
        static_cast<uint64_t>(nr) * static_cast<uint64_t>(nc) > SIZE_MAX / sizeof(double) ||
        !prepare(projection, args, &p))
        return 0;
    const size_t rows = static_cast<size_t>(nr);
    for (int c = 0; c < nc; ++c)
        for (int r = 0; r < nr; ++r) {
            const size_t k = static_cast<size_t>(r) + rows * static_cast<size_t>(c);
            grid_point(p, r, c, &lat[k], &lon[k]);
        }
    return 1;
}

}  // extern "C"
