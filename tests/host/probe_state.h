// probe_state.h - what the test tells the probe plug-in to do and what the
// probe saw of the host.  The probe module and the test are built by the same
// compiler with the same options, so they share this record directly: the
// test reaches the probe's one instance through the probe_state() entry.
#ifndef MRV_TESTS_HOST_PROBE_STATE_H
#define MRV_TESTS_HOST_PROBE_STATE_H

#include <array>
#include <string>
#include <vector>

struct ProbeCoordQuery {
    int iarg, axis, lo, hi;
    std::vector<double> got;  // hi - lo + 1 values
};

struct ProbeDateQuery {
    int iarg;
    std::vector<double> t;
    size_t width;
    std::string got;  // t.size() * width characters, then the guard
};

// Every text a query fills is fetched into a buffer longer than its width,
// prefilled with kGuard, so that the characters after the width show whether
// the host wrote beyond it.
constexpr char kGuard = '#';
constexpr size_t kGuardLen = 8;

struct ProbeState {
    // ----- what the test asks for
    std::string desc = "Probe function for the host tests";
    bool bad_registration = false;  // out-of-range numbers in init
    bool query_in_init = false;
    bool bail_in_init = false, bail_in_work_size = false, bail_in_compute = false;
    bool bail_twice = false;  // a second bail-out with second_text
    std::string bail_text, second_text;
    std::array<bool, 2> set_work{true, true};
    std::array<std::array<int, 4>, 2> work_lo{{{1, 1, 1, 1}, {1, 1, 1, 1}}};
    std::array<std::array<int, 4>, 2> work_hi{{{1, 1, 1, 1}, {1, 1, 1, 1}}};
    std::vector<ProbeCoordQuery> coord_queries;
    std::vector<ProbeDateQuery> date_queries;
    size_t axis_name_width = 16, axis_units_width = 16;
    size_t name_width = 24, title_width = 128, units_width = 32, string_width = 160;
    bool wrong_id = false;        // one query with an id not the host's
    bool write_argument = false;  // change V1's first element
    bool write_result = false;

    // ----- what the probe saw
    int init_calls = 0, work_size_calls = 0, compute_calls = 0;
    int init_id = 0;
    std::array<int, 36> init_lo{}, init_hi{}, init_incr{};
    std::array<int, 36> ws_lo{}, ws_hi{}, ws_incr{};  // in work size
    std::array<int, 36> lo{}, hi{}, incr{};           // in compute
    std::array<float, 9> bad{};
    float bad_result = 0.0f;
    std::array<int, 200> mem{};
    std::array<std::vector<float>, 9> data;             // each argument, whole
    std::array<const float *, 9> arg_pointers{};        // each argument's array
    bool pointers_distinct = false;                     // the twelve arrays do not overlap
    std::array<size_t, 2> work_written{};               // elements written
    std::array<size_t, 2> work_address{};               // where each work array starts
    std::array<std::string, 9> axis_names, axis_units;  // with the guard
    std::array<std::array<int, 4>, 9> backward{}, modulo{}, regular{};
    std::array<std::string, 9> arg_name, arg_title, arg_units, arg_string;
};

#endif
