// dataset_fixture.h - a valid descriptor for the file tests, filled field by
// field, owned by a unique_ptr that releases it.
#ifndef MRV_TEST_DATASET_FIXTURE_H
#define MRV_TEST_DATASET_FIXTURE_H

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "mrv.h"

namespace mrvtest {

struct Freer {
    void operator()(mrvstruct *v) const { mrvFreeStruct(v); }
};
using Desc = std::unique_ptr<mrvstruct, Freer>;

// nr x nc points, one level count per variable (named V0, V1, ...), numtimes
// daily steps from 1996 day 1 at noon, equally spaced km levels, a 1-degree
// latitude-longitude grid from 50N 10W.
inline Desc make_desc(int nr, int nc, int mode, const std::vector<int> &levels, int numtimes) {
    Desc v(mrvNewStruct());
    mrvInitStruct(v.get());
    v->NumTimes = numtimes;
    v->NumVars = static_cast<int>(levels.size());
    v->Nr = nr;
    v->Nc = nc;
    v->CompressMode = mode;
    for (size_t i = 0; i < levels.size(); ++i) {
        v->Nl[i] = levels[i];
        const std::string name = "V" + std::to_string(i);
        std::memcpy(v->VarName[i], name.c_str(), name.size() + 1);
    }
    for (int t = 0; t < numtimes; ++t) {
        v->DateStamp[t] = 96001 + t;
        v->TimeStamp[t] = 120000;
    }
    v->VerticalSystem = 1;
    v->VertArgs[0] = 0.0f;
    v->VertArgs[1] = 1.0f;
    v->Projection = 1;
    v->ProjArgs[0] = 50.0f;
    v->ProjArgs[1] = -10.0f;
    v->ProjArgs[2] = 1.0f;
    v->ProjArgs[3] = 1.0f;
    return v;
}

}  // namespace mrvtest

#endif
