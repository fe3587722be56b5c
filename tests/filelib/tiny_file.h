// tiny_file.h - one tiny dataset and the exact bytes of its file, assembled
// item by item, for the tests of the writer interfaces.
#ifndef MRV_TEST_TINY_FILE_H
#define MRV_TEST_TINY_FILE_H

#include <string>
#include <vector>

#include "mrv.h"
#include "test_support.h"

namespace mrvtest {

// The file of one 2 x 2 grid of one level: values 0, 127, 254 and a missing
// point.  The grid's spread is 254, so ga = 254 / 254 = 1 and gb = 0, and the
// codes are the values themselves, 255 for the missing point.
struct Tiny {
    int32_t time = 123456, date = 99365, lowlev = 2;
    std::string name = "pt";
    std::string units = "K";
    float grid[4] = {0.0f, 127.0f, 254.0f, 1.0e35f};  // (0,0) (1,0) (0,1) (1,1)
    float proj[MAXPROJARGS] = {};
    float vert[MAXVERTARGS] = {};
    Tiny() {
        proj[0] = 60.0f;
        proj[1] = -30.0f;
        proj[2] = 0.5f;
        proj[3] = 0.25f;
        vert[0] = 1.0f;
        vert[1] = 2.0f;
    }
};

inline std::vector<unsigned char> expected_tiny_file(const Tiny &t) {
    Bytes b;
    b.i4(0x4D52560A).i4(0);
    b.i4(1000).i4(10).text("4.3", 10);
    b.i4(1001).i4(4).i4(1);
    b.i4(1002).i4(4).i4(1);
    b.i4(1003).i4(14).i4(0).text(t.name, 10);
    b.i4(1015).i4(24).i4(0).text(t.units, 20);
    b.i4(1010).i4(8).i4(0).i4(t.time);
    b.i4(1011).i4(8).i4(0).i4(t.date);
    b.i4(1004).i4(4).i4(2);
    b.i4(1005).i4(4).i4(2);
    b.i4(1007).i4(8).i4(0).i4(1);
    b.i4(1008).i4(8).i4(0).i4(t.lowlev);
    b.i4(1012).i4(8).i4(0).f4(0.0f);
    b.i4(1013).i4(8).i4(0).f4(254.0f);
    b.i4(1014).i4(4).i4(1);
    b.i4(2000).i4(4).i4(1);
    b.i4(2100).i4(408).i4(101);
    for (float x : t.vert) b.f4(x);
    b.i4(3000).i4(4).i4(1);
    b.i4(3100).i4(404).i4(100);
    for (float x : t.proj) b.f4(x);
    b.i4(9999).i4(10000);
    EXPECT_EQ(b.b.size(), 1096u);
    b.zeros(10000);
    b.f4(1.0f).f4(0.0f);  // ga, gb
    b.u1(0).u1(127).u1(254).u1(255);
    return b.b;
}

}  // namespace mrvtest

#endif
