// page_files.h - the files of mrvview's page (tools/page/), embedded in
// mrvview when it is built, so the program writes them wherever it runs.
#ifndef MRV_PAGE_FILES_H
#define MRV_PAGE_FILES_H

namespace mrvpage {

struct page_file {
    const char *name;  // within the page's folder
    const char *text;
};
extern const page_file page_files[];
extern const int page_file_count;

}  // namespace mrvpage

#endif
