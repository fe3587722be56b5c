// mrvview_page.h - mrvview --html: a page that shows an mrv file in a web
// browser, opened from disk with no server.
#ifndef MRV_MRVVIEW_PAGE_H
#define MRV_MRVVIEW_PAGE_H

#include "mrv.h"

namespace mrvpage {

struct options {
    const char *dir = nullptr;     // where the page goes
    int var = -1;                  // the one variable (0-based), or -1 for all
    int step = -1;                 // the one step (0-based), or -1 for all
    const char *coast = nullptr;   // coastline shapefile, or null for none
    bool coast_given = false;      // named by the user: a failure to read it fails
    double max_megabytes = 256.0;  // of grid data, before base64
};

// Writes DIR/index.html, DIR/mrvview.js and DIR/data/ for the dataset v read
// from path; prints its errors as tool and returns an exit status.
int write_page(const char *tool, mrvstruct *v, const char *path, const options &o);

}  // namespace mrvpage

#endif
