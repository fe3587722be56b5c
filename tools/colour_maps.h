// colour_maps.h - the colour maps of mrvview's pictures and of its page (the
// page gets them in its meta.js), each sampled at nine equally spaced
// points and interpolated between.
#ifndef MRV_COLOUR_MAPS_H
#define MRV_COLOUR_MAPS_H

namespace mrvcolour {

// Viridis.
constexpr unsigned char viridis[9][3] = {{68, 1, 84},    {71, 45, 123},  {59, 82, 139},
                                         {44, 114, 142}, {33, 144, 140}, {39, 173, 129},
                                         {93, 200, 99},  {170, 220, 50}, {253, 231, 37}};
// Blue to white to red, white at the middle (zero on a centred range).
constexpr unsigned char diverging[9][3] = {{33, 102, 172},  {67, 147, 195},  {146, 197, 222},
                                           {209, 229, 240}, {247, 247, 247}, {253, 219, 199},
                                           {244, 165, 130}, {214, 96, 77},   {178, 24, 43}};

struct named_map {
    const char *name;
    const unsigned char (*table)[3];
    bool centred;  // an automatic range is made symmetric about zero
};
constexpr named_map maps[] = {{"viridis", viridis, false}, {"diverging", diverging, true}};

}  // namespace mrvcolour

#endif
