// mrvview.js - the page that mrvview --html writes: one variable at one step
// and level of an mrv file, drawn in the grid's own rows and columns, with
// zoom and pan, colour maps, play through steps or levels, a pinned point's
// values along time and levels, and the view saved as a PNG.
//
// mrvview writes the data beside this file: data/meta.js (the dataset, the
// format's facts and the names of the grid files), data/coords.js (latitude
// and longitude of the grid points, from the library's grid-point routine:
// one per row and one per column where the grid is regular, else one per
// point), data/coast.js (coastlines already turned into fractional rows and
// columns) and the grid files that meta.js names, one per variable and step
// (or one per level of a step too large for one file), each with a stored
// record: every level's ga and gb and the packed points, as the file holds
// them (big-endian), in base64.  The page unpacks the points the way the
// library does, so every value it shows is the library's value to the bit.
// It has no projection code of its own.
"use strict";
(function () {
  const MRV = window.MRV || (window.MRV = {});
  const meta = MRV.meta;
  const $ = (id) => document.getElementById(id);
  const notes = [];    // what the page found wrong with its files or its URL
  let failure = "";    // why the grid asked for last is not shown
  const showStatus = () => { $("status").textContent = notes.concat(failure ? [failure] : []).join("; "); };
  if (!meta) {
    $("status").textContent = "data/meta.js is missing: write the page again with mrvview --html";
    return;
  }
  const fmt = meta.format;
  const MARK = Math.fround(fmt.missingMark);
  const MISSING = Math.fround(fmt.missingValue);
  const nr = meta.nr, nc = meta.nc, npts = nr * nc;

  // ---- Bytes ---------------------------------------------------------------
  function bytesOf(b64) {
    const s = atob(b64);
    const out = new Uint8Array(s.length);
    for (let i = 0; i < s.length; ++i) out[i] = s.charCodeAt(i);
    return out;
  }
  // Bytes first .. first + count - 1 of a base64 text, decoding only the
  // groups of four digits that hold them.
  function bytesAt(b64, first, count) {
    const g0 = Math.floor(first / 3), g1 = Math.floor((first + count - 1) / 3);
    const s = atob(b64.substring(4 * g0, 4 * g1 + 4));
    const out = new Uint8Array(count);
    for (let i = 0; i < count; ++i) out[i] = s.charCodeAt(first - 3 * g0 + i);
    return out;
  }
  function bigEndianFloats(b64) {
    const b = bytesOf(b64);
    const dv = new DataView(b.buffer);
    const out = new Float32Array(b.length >> 2);
    for (let i = 0; i < out.length; ++i) out[i] = dv.getFloat32(4 * i, false);
    return out;
  }
  function littleEndianDoubles(b64) {
    const b = bytesOf(b64);
    const dv = new DataView(b.buffer);
    const out = new Float64Array(b.length >> 3);
    for (let i = 0; i < out.length; ++i) out[i] = dv.getFloat64(8 * i, true);
    return out;
  }

  // ---- Unpacking, as the library does it -------------------------------------
  // One-byte codes: a level whose offset sits on the lattice at or just below
  // zero decodes a would-be zero as the small positive value aa (the format's
  // constants come in meta.js).  Arithmetic in double, rounded to a real
  // where the library rounds (Math.fround).
  function nearZeroOf(a, b) {
    if (!(a > fmt.nearZeroStep)) return { on: false, aa: 0 };
    const q = b / a, k = Math.floor(q), f = q - k;
    const aa = Math.fround(a * fmt.nearZeroFraction);
    return { on: k >= -fmt.topCode1 && k <= 0 && f < aa, aa: aa };
  }
  function byteValue(a, b, nz, code) {
    if (code === fmt.missingCode1) return MISSING;
    const v = b + a * code;
    return nz.on && Math.abs(v) < nz.aa ? nz.aa : Math.fround(v);
  }
  function byteTable(a, b) {
    const nz = nearZeroOf(a, b), table = new Float32Array(fmt.missingCode1 + 1);
    for (let code = 0; code <= fmt.missingCode1; ++code) table[code] = byteValue(a, b, nz, code);
    return table;
  }

  // Every level of one stored record (nl levels), rows fastest, then
  // columns, then levels.
  function unpack(rec, nl) {
    const ga = bigEndianFloats(rec.ga), gb = bigEndianFloats(rec.gb);
    const codes = bytesOf(rec.codes);
    const n = npts * nl;
    if (ga.length !== nl || gb.length !== nl || codes.length !== n * meta.mode)
      throw new Error("the grid file does not fit the dataset");
    const out = new Float32Array(n);
    if (meta.mode === 1) {
      for (let l = 0; l < nl; ++l) {
        const table = byteTable(ga[l], gb[l]);
        for (let i = l * npts, e = i + npts; i < e; ++i) out[i] = table[codes[i]];
      }
    } else if (meta.mode === 2) {
      const dv = new DataView(codes.buffer), missing = fmt.missingCode2;
      for (let l = 0; l < nl; ++l) {
        const a = ga[l], b = gb[l];
        for (let i = l * npts, e = i + npts; i < e; ++i) {
          const code = dv.getUint16(2 * i, false);
          out[i] = code === missing ? MISSING : Math.fround(b + a * code);
        }
      }
    } else {
      const dv = new DataView(codes.buffer);
      for (let i = 0; i < n; ++i) out[i] = dv.getFloat32(4 * i, false);
    }
    return out;
  }
  // One point (index i of level l of the record) without unpacking the rest.
  function pointOf(rec, nl, l, i) {
    const ga = bigEndianFloats(rec.ga), gb = bigEndianFloats(rec.gb), m = meta.mode;
    if (ga.length !== nl || gb.length !== nl || rec.codes.length !== 4 * Math.ceil(npts * nl * m / 3))
      throw new Error("the grid file does not fit the dataset");
    const b = bytesAt(rec.codes, (l * npts + i) * m, m), dv = new DataView(b.buffer);
    if (m === 1) return byteValue(ga[l], gb[l], nearZeroOf(ga[l], gb[l]), b[0]);
    if (m === 2) {
      const code = dv.getUint16(0, false);
      return code === fmt.missingCode2 ? MISSING : Math.fround(gb[l] + ga[l] * code);
    }
    return dv.getFloat32(0, false);
  }
  const isMissing = (x) => !(x < MARK);  // a NaN is missing too

  // ---- Places and coastlines ----------------------------------------------------
  let lat = null, lon = null, axes = false;
  if (MRV.coords === undefined) {
    notes.push("data/coords.js is missing: no latitudes and longitudes (write the page again with mrvview --html)");
  } else if (MRV.coords) {
    lat = littleEndianDoubles(MRV.coords.lat);
    lon = littleEndianDoubles(MRV.coords.lon);
    axes = MRV.coords.axes === true;
  }
  const latOf = (row, col) => (axes ? lat[row] : lat[row + nr * col]);
  const lonOf = (row, col) => (axes ? lon[col] : lon[row + nr * col]);
  if (MRV.coast === undefined)
    notes.push("data/coast.js is missing: no coastlines (write the page again with mrvview --html)");

  // ---- Loading the grid files --------------------------------------------------
  // A step is one file, or one file per level when it was too large; meta.js
  // names them.  A part is what one file holds.
  const firstStep = meta.steps[0].number, lastStep = meta.steps[meta.steps.length - 1].number;
  function partOf(vi, time, level) {
    const v = meta.vars[vi], f = v.files[time - firstStep];
    if (Array.isArray(f))
      return { file: "data/" + f[level - 1], key: v.number + "," + time + "," + level, level0: level, nl: 1 };
    return { file: "data/" + f, key: v.number + "," + time + ",0", level0: 1, nl: v.nl };
  }
  const arrived = new Map();  // part key -> the record its file handed over
  const loading = new Map();  // file -> promise of its record
  MRV.grid = function (v, t, rec) { arrived.set(v + "," + t + "," + (rec.level || 0), rec); };
  function loadRecord(part) {
    if (loading.has(part.file)) return loading.get(part.file);
    const p = new Promise((resolve, reject) => {
      const s = document.createElement("script");
      const finish = () => {
        s.remove();  // the record is all the page keeps of it
        loading.delete(part.file);
        const rec = arrived.get(part.key);
        arrived.delete(part.key);
        if (rec) resolve(rec); else reject(new Error("cannot load " + part.file));
      };
      s.onload = finish;
      s.onerror = finish;
      s.src = part.file;
      document.head.appendChild(s);
    });
    loading.set(part.file, p);
    return p;
  }

  // Unpacked parts, the most recently used last; at most cacheBytes of
  // values are kept (the one shown always is), so visiting many steps does
  // not hold them all.  The URL parameter cache sets it in MB.
  const params = new URLSearchParams(location.search);
  let cacheBytes = 256e6;
  if (params.has("cache")) {
    const mb = Number(params.get("cache"));
    if (mb > 0) cacheBytes = mb * 1e6; else notes.push("cache " + params.get("cache") + " is not a size in MB");
  }
  const cache = new Map();
  let cachedBytes = 0;
  function remember(key, values) {
    cache.set(key, values);
    cachedBytes += values.byteLength;
    for (const [k, old] of cache) {
      if (cachedBytes <= cacheBytes || k === key) break;
      cache.delete(k);
      cachedBytes -= old.byteLength;
    }
    document.documentElement.dataset.cachedBytes = String(cachedBytes);
    document.documentElement.dataset.cachedGrids = String(cache.size);
  }
  function valuesOf(part) {
    if (cache.has(part.key)) {
      const values = cache.get(part.key);
      cache.delete(part.key);
      cache.set(part.key, values);
      return Promise.resolve(values);
    }
    return loadRecord(part).then((rec) => {
      let values;
      try {
        values = unpack(rec, part.nl);
      } catch (e) {
        throw new Error(part.file + ": " + e.message);
      }
      remember(part.key, values);
      return values;
    });
  }

  // ---- Colours -------------------------------------------------------------
  // The colour maps (meta.js has them, as the pictures draw them), each at
  // nine equally spaced points, interpolated between.
  const maps = {};
  for (const m of meta.colourMaps) maps[m.name] = m;
  const grey = [128, 128, 128];
  function colourAt(name, reverse, t) {
    if (!(t >= 0)) t = 0;  // minus infinity takes the lowest colour
    if (t > 1) t = 1;
    if (reverse) t = 1 - t;
    const m = (maps[name] || meta.colourMaps[0]).colours, x = t * 8;
    const i = Math.min(7, Math.floor(x)), f = x - i;
    return [0, 1, 2].map((k) => Math.round(m[i][k] + (m[i + 1][k] - m[i][k]) * f));
  }
  function numberText(x) { return Number(x.toPrecision(6)).toString(); }
  // The shortest text that reads back as the same real, as the tools print it.
  function realText(x) {
    for (let p = 1; p < 9; ++p) {
      const s = Number(x.toPrecision(p)).toString();
      if (Math.fround(Number(s)) === x) return s;
    }
    return Number(x.toPrecision(9)).toString();
  }
  // Round numbers between lo and hi, about n of them.
  function niceTicks(lo, hi, n) {
    if (!(hi > lo)) return [];
    const raw = (hi - lo) / n, p = Math.pow(10, Math.floor(Math.log10(raw)));
    const step = [1, 2, 5, 10].map((k) => k * p).find((s) => s >= raw) || 10 * p;
    const out = [];
    for (let k = Math.ceil(lo / step); k * step <= hi; ++k) out.push(Number((k * step).toPrecision(12)));
    return out;
  }

  // ---- State and controls --------------------------------------------------------
  const map = $("map"), coast = $("coast"), bar = $("colorbar");
  const varSel = $("var"), timeIn = $("time"), levelIn = $("level"), rangeSel = $("range");
  const cmapSel = $("cmap"), reverseIn = $("reverse"), vminIn = $("vmin"), vmaxIn = $("vmax");
  const zoomIn = $("zoom"), playBtn = $("play"), speedSel = $("speed"), animateSel = $("animate");
  const view = {
    v: 0, time: firstStep, level: 1,
    values: null, key: "",         // the level shown, and its part's key and level
    zoom: 1, cr: nr / 2, cc: nc / 2,  // zoom (1 fits the window) and the grid point at the centre
    cmap: "", cmapChosen: false, pinned: null,  // a map the user chose stays for every variable
  };
  for (const m of meta.colourMaps) {
    const o = document.createElement("option");
    o.value = m.name;
    o.textContent = m.name + (m.centred ? " (0 in the middle)" : "");
    cmapSel.appendChild(o);
  }
  const names = new Map();
  meta.vars.forEach((v) => names.set(v.name, (names.get(v.name) || 0) + 1));
  meta.vars.forEach((v, i) => {
    const o = document.createElement("option");
    o.value = String(i);
    o.textContent = v.name + (v.units ? " (" + v.units + ")" : "") + (names.get(v.name) > 1 ? " [" + v.number + "]" : "");
    varSel.appendChild(o);
  });
  timeIn.min = String(firstStep);
  timeIn.max = String(lastStep);
  $("title").textContent = meta.file + ": " + meta.nr + " rows, " + meta.nc + " columns, " +
                           meta.projectionName;
  // A variable whose values lie on both sides of zero gets the diverging map.
  function defaultCmap(v) {
    const lo = v.minVal != null ? v.minVal : v.range && v.range[0];
    const hi = v.maxVal != null ? v.maxVal : v.range && v.range[1];
    const centred = meta.colourMaps.find((m) => m.centred);
    return lo < 0 && hi > 0 && centred ? centred.name : meta.colourMaps[0].name;
  }

  // The first view from the URL: var (name or number from 1), time, level,
  // cmap, reverse, range, vmin, vmax, zoom, center=ROW,COL, pin=ROW,COL.
  if (params.has("var")) {
    const want = params.get("var");
    let i = meta.vars.findIndex((v) => v.name === want);
    if (i < 0 && /^[0-9]+$/.test(want)) {
      const n = Number(want);
      i = meta.vars.findIndex((v) => v.number === n);
    }
    if (i >= 0) view.v = i; else notes.push("no variable '" + want + "'");
  }
  function numberParam(name, lo, hi, fallback) {
    if (!params.has(name)) return fallback;
    const n = Number(params.get(name));
    if (Number.isInteger(n) && n >= lo && n <= hi) return n;
    notes.push(name + " " + params.get(name) + " is not in " + lo + ".." + hi);
    return fallback;
  }
  function pairParam(name) {
    if (!params.has(name)) return null;
    const m = /^\s*([0-9.]+)\s*,\s*([0-9.]+)\s*$/.exec(params.get(name));
    const r = m && Number(m[1]), c = m && Number(m[2]);
    if (m && r >= 1 && r <= nr && c >= 1 && c <= nc) return [r, c];
    notes.push(name + " " + params.get(name) + " is not ROW,COLUMN within 1.." + nr + ", 1.." + nc);
    return null;
  }
  view.time = numberParam("time", firstStep, lastStep, firstStep);
  view.level = numberParam("level", 1, meta.vars[view.v].nl, 1);
  view.cmap = defaultCmap(meta.vars[view.v]);
  if (params.has("cmap")) {
    if (maps[params.get("cmap")]) { view.cmap = params.get("cmap"); view.cmapChosen = true; }
    else notes.push("no colour map '" + params.get("cmap") + "'");
  }
  reverseIn.checked = params.get("reverse") === "1";
  if (params.get("range") === "grid") rangeSel.value = "grid";
  for (const [name, input] of [["vmin", vminIn], ["vmax", vmaxIn]]) {
    if (!params.has(name)) continue;
    if (Number.isFinite(Number(params.get(name))) && params.get(name).trim() !== "") input.value = params.get(name);
    else notes.push(name + " " + params.get(name) + " is not a number");
  }
  if (params.has("zoom")) {
    const z = Number(params.get("zoom"));
    if (z >= 1 && z <= 64) view.zoom = z; else notes.push("zoom " + params.get("zoom") + " is not in 1..64");
  }
  const centre = pairParam("center");
  if (centre) { view.cr = centre[0] - 0.5; view.cc = centre[1] - 0.5; }
  const pin = pairParam("pin");
  if (pin) view.pinned = { row: Math.round(pin[0]) - 1, col: Math.round(pin[1]) - 1 };
  showStatus();

  // A user's minimum or maximum, or null for the automatic one.
  function userBound(input) {
    const s = input.value.trim();
    const x = Number(s);
    return s !== "" && Number.isFinite(x) ? x : null;
  }

  // The view's address: the link and the address bar (so a reload returns to it).
  function address() {
    const v = meta.vars[view.v], q = new URLSearchParams();
    q.set("var", names.get(v.name) > 1 ? String(v.number) : v.name);  // a repeated name by its number
    q.set("time", String(view.time));
    q.set("level", String(view.level));
    if (view.cmapChosen) q.set("cmap", view.cmap);
    if (reverseIn.checked) q.set("reverse", "1");
    if (rangeSel.value !== "variable") q.set("range", rangeSel.value);
    if (userBound(vminIn) !== null) q.set("vmin", vminIn.value.trim());
    if (userBound(vmaxIn) !== null) q.set("vmax", vmaxIn.value.trim());
    if (view.zoom !== 1) {
      q.set("zoom", String(Number(view.zoom.toFixed(4))));
      q.set("center", Number((view.cr + 0.5).toFixed(3)) + "," + Number((view.cc + 0.5).toFixed(3)));
    }
    if (view.pinned) q.set("pin", (view.pinned.row + 1) + "," + (view.pinned.col + 1));
    if (params.has("cache")) q.set("cache", params.get("cache"));
    return "?" + q.toString();
  }
  function updateAddress() {
    const a = address();
    $("link").setAttribute("href", a);
    try { history.replaceState(null, "", a); } catch (e) { /* the link still holds it */ }
  }

  function setControls() {
    const v = meta.vars[view.v];
    varSel.value = String(view.v);
    levelIn.min = "1";
    levelIn.max = String(v.nl);
    timeIn.value = String(view.time);
    levelIn.value = String(view.level);
    cmapSel.value = view.cmap;
    zoomIn.value = String(Number(view.zoom.toFixed(4)));
    $("timetext").textContent = view.time + " of " + meta.numTimes;
    $("leveltext").textContent = view.level + " of " + v.nl;
    const step = meta.steps[view.time - firstStep], level = v.levels[view.level - 1];
    $("varinfo").textContent = "Variable " + v.name + (v.units ? " (" + v.units + ")" : "");
    $("stepinfo").textContent = "Step " + view.time + ": " + step.date + " " + step.time;
    $("levelinfo").textContent = "Level " + view.level +
        (level ? ": " + level.value + (level.units ? " " + level.units : "") : "");
    updateAddress();
  }

  let wanted = 0;  // the latest request: an older one that arrives late is dropped
  function go(vi, time, level) {
    const changedVar = vi !== view.v;
    view.v = vi;
    view.time = Math.min(lastStep, Math.max(firstStep, time));
    view.level = Math.min(meta.vars[vi].nl, Math.max(1, level));
    if (changedVar && !view.cmapChosen) view.cmap = defaultCmap(meta.vars[vi]);
    setControls();
    const part = partOf(view.v, view.time, view.level), ticket = ++wanted;
    const shown = meta.vars[view.v].name + "," + view.time + "," + view.level;
    return valuesOf(part).then((values) => {
      if (ticket !== wanted) return;  // the user has moved on
      const base = (view.level - part.level0) * npts;
      view.values = values.subarray(base, base + npts);
      view.key = shown;
      failure = "";
      showStatus();
      paint();
      updatePlots();
    }, (e) => {
      if (ticket !== wanted) return;
      fail(e.message);
    });
  }

  // A grid that cannot be shown leaves nothing of the one before: no map,
  // no colour range, no readout.
  function fail(message) {
    view.values = null;
    view.key = "";
    failure = message;
    showStatus();
    map.dataset.shown = "";
    map.getContext("2d").clearRect(0, 0, map.width, map.height);
    bar.getContext("2d").clearRect(0, 0, bar.width, bar.height);
    bar.dataset.lo = bar.dataset.hi = "";
    bar.dataset.ticks = "[]";
    clearReadout();
    render();
  }

  // ---- Drawing ---------------------------------------------------------------
  // The grid is coloured into an image of one pixel per point, which the
  // map draws scaled, zoomed and panned at the screen's own pixel density.
  const image = document.createElement("canvas");
  image.width = nc;
  image.height = nr;
  let css = { w: 0, h: 0 };   // the map's size on the page, CSS pixels
  const BAR_CSS_WIDTH = 110;
  function layout() {
    const dpr = window.devicePixelRatio || 1;
    const top = $("stack").getBoundingClientRect().top + window.scrollY;
    const availW = Math.max(120, document.documentElement.clientWidth - 32 - BAR_CSS_WIDTH - 16);
    const availH = Math.max(120, window.innerHeight - top - 100);
    const cell = Math.max(0.1, Math.min(40, availW / nc, availH / nr));
    css = { w: Math.max(1, Math.round(nc * cell)), h: Math.max(1, Math.round(nr * cell)) };
    for (const c of [map, coast]) {
      c.style.width = css.w + "px";
      c.style.height = css.h + "px";
      c.width = Math.round(css.w * dpr);
      c.height = Math.round(css.h * dpr);
    }
    const bh = Math.max(200, css.h);
    bar.style.width = BAR_CSS_WIDTH + "px";
    bar.style.height = bh + "px";
    bar.width = Math.round(BAR_CSS_WIDTH * dpr);
    bar.height = Math.round(bh * dpr);
  }

  // Device pixels per grid cell at the current zoom, and the mapping between
  // the map's device pixels and the grid (continuous: cell k spans [k, k+1)).
  function scale() { return { x: map.width / nc * view.zoom, y: map.height / nr * view.zoom }; }
  function toGrid(xDev, yDev) {
    const s = scale();
    return { c: view.cc + (xDev - map.width / 2) / s.x, r: view.cr + (yDev - map.height / 2) / s.y };
  }
  function toDevice(r, c) {
    const s = scale();
    return { x: (c - view.cc) * s.x + map.width / 2, y: (r - view.cr) * s.y + map.height / 2 };
  }
  function clampView() {
    view.zoom = Math.min(64, Math.max(1, view.zoom));
    const hr = nr / (2 * view.zoom), hc = nc / (2 * view.zoom);
    view.cr = Math.min(nr - hr, Math.max(hr, view.cr));
    view.cc = Math.min(nc - hc, Math.max(hc, view.cc));
  }

  // The colour range of the view: the variable's or the grid's, each end
  // replaced by the user's; a diverging map with both ends automatic is made
  // symmetric, so zero takes its middle colour.
  function colourRange() {
    const v = meta.vars[view.v];
    let lo = Infinity, hi = -Infinity;
    if (rangeSel.value === "variable" && v.range) {
      lo = Math.fround(v.range[0]);  // written as the shortest text of the real
      hi = Math.fround(v.range[1]);
    } else if (view.values) {
      const vals = view.values;
      for (let i = 0; i < npts; ++i) {
        const x = vals[i];
        if (isMissing(x) || x === -Infinity) continue;  // the finite extremes
        if (x < lo) lo = x;
        if (x > hi) hi = x;
      }
    }
    const ulo = userBound(vminIn), uhi = userBound(vmaxIn);
    if (maps[view.cmap].centred && ulo === null && uhi === null && lo <= hi) {
      const m = Math.max(Math.abs(lo), Math.abs(hi));
      lo = -m;
      hi = m;
    }
    if (ulo !== null) lo = ulo;
    if (uhi !== null) hi = uhi;
    return { lo: lo, hi: hi, valid: lo <= hi };
  }

  let range = { lo: 0, hi: 0, valid: false };
  function paint() {
    if (!view.values) return;
    range = colourRange();
    const lo = range.lo, hi = range.hi, vals = view.values;
    // 256 colours of the map, looked up by position in the range.
    const lut = new Uint8Array(256 * 3);
    for (let k = 0; k < 256; ++k) lut.set(colourAt(view.cmap, reverseIn.checked, k / 255), 3 * k);
    const ctx = image.getContext("2d"), img = ctx.createImageData(nc, nr), px = img.data;
    const span = hi - lo;
    for (let row = 0; row < nr; ++row) {
      for (let col = 0; col < nc; ++col) {
        const x = vals[row + nr * col], o = 4 * (row * nc + col);
        if (isMissing(x)) {
          px[o] = grey[0]; px[o + 1] = grey[1]; px[o + 2] = grey[2];
        } else {
          // A range of one value takes the middle colour.
          let t = span > 0 ? (x - lo) / span : 0.5;
          if (!(t >= 0)) t = 0;
          if (t > 1) t = 1;
          const k = 3 * Math.round(t * 255);
          px[o] = lut[k]; px[o + 1] = lut[k + 1]; px[o + 2] = lut[k + 2];
        }
        px[o + 3] = 255;
      }
    }
    ctx.putImageData(img, 0, 0);
    drawBar();
    map.dataset.shown = view.key;
    render();
    if (pointer) readout(pointer.row, pointer.col);
  }

  function render() {
    const ctx = map.getContext("2d");
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    ctx.clearRect(0, 0, map.width, map.height);
    if (view.values) {
      const s = scale(), o = toDevice(0, 0);
      ctx.imageSmoothingEnabled = false;
      ctx.drawImage(image, 0, 0, nc, nr, o.x, o.y, nc * s.x, nr * s.y);
    }
    drawCoast();
    map.dataset.zoom = String(view.zoom);
    map.dataset.center = (view.cr + 0.5) + "," + (view.cc + 0.5);
  }

  function drawBar() {
    const ctx = bar.getContext("2d"), dpr = bar.width / BAR_CSS_WIDTH, v = meta.vars[view.v];
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    ctx.fillStyle = "#fff";
    ctx.fillRect(0, 0, bar.width, bar.height);
    ctx.setTransform(dpr, 0, 0, dpr, 0, 0);
    const h = bar.height / dpr, top = 22, bottom = h - 10, left = 2, width = 20;
    for (let y = top; y < bottom; ++y) {
      const rgb = colourAt(view.cmap, reverseIn.checked, 1 - (y - top) / (bottom - top - 1));
      ctx.fillStyle = "rgb(" + rgb.join(",") + ")";
      ctx.fillRect(left, y, width, 1);
    }
    ctx.strokeStyle = "#000";
    ctx.lineWidth = 1;
    ctx.strokeRect(left + 0.5, top + 0.5, width - 1, bottom - top - 1);
    ctx.fillStyle = "#000";
    ctx.font = "11px 'DejaVu Sans', sans-serif";
    ctx.textBaseline = "middle";
    ctx.fillText(v.units || "", left, 9);
    const lo = range.lo, hi = range.hi;
    const at = (x) => bottom - 0.5 - (x - lo) / (hi - lo) * (bottom - top - 1);
    const ticks = range.valid && hi > lo ? niceTicks(lo, hi, 6) : [];
    if (range.valid) {
      ctx.fillText(numberText(hi), left + width + 8, top);
      ctx.fillText(numberText(lo), left + width + 8, bottom - 1);
    } else {
      ctx.fillText("no valid", left + width + 8, top);
      ctx.fillText("values", left + width + 8, bottom - 1);
    }
    const gap = 14;
    for (const t of ticks) {
      const y = at(t);
      ctx.fillRect(left + width, Math.round(y), 5, 1);
      if (y - top > gap && bottom - y > gap) ctx.fillText(numberText(t), left + width + 8, y);
    }
    bar.dataset.lo = range.valid ? String(lo) : "NaN";
    bar.dataset.hi = range.valid ? String(hi) : "NaN";
    bar.dataset.ticks = JSON.stringify(ticks);
    bar.dataset.cmap = view.cmap + (reverseIn.checked ? ",reversed" : "");
  }

  function drawCoast() {
    const ctx = coast.getContext("2d"), dpr = window.devicePixelRatio || 1;
    ctx.clearRect(0, 0, coast.width, coast.height);
    if (Array.isArray(MRV.coast)) {
      ctx.strokeStyle = "#000";
      ctx.lineWidth = dpr;
      ctx.beginPath();
      for (const line of MRV.coast) {
        for (let k = 0; k + 1 < line.length; k += 2) {
          const p = toDevice(line[k] + 0.5, line[k + 1] + 0.5);
          if (k === 0) ctx.moveTo(p.x, p.y); else ctx.lineTo(p.x, p.y);
        }
      }
      ctx.stroke();
    }
    if (view.pinned) {
      const a = toDevice(view.pinned.row, view.pinned.col), b = toDevice(view.pinned.row + 1, view.pinned.col + 1);
      ctx.strokeStyle = "#f0f";
      ctx.lineWidth = 2 * dpr;
      ctx.strokeRect(a.x, a.y, Math.max(3, b.x - a.x), Math.max(3, b.y - a.y));
    }
  }

  // ---- The value under the pointer -----------------------------------------------
  let pointer = null;
  function clearReadout() {
    const out = $("readout");
    for (const k of ["row", "column", "lat", "lon", "value"]) out.dataset[k] = "";
    out.textContent = "";
  }
  function readout(row, col) {
    if (!view.values) { clearReadout(); return; }
    const v = meta.vars[view.v], out = $("readout");
    const x = view.values[row + nr * col];
    const missing = isMissing(x);
    out.dataset.row = String(row + 1);
    out.dataset.column = String(col + 1);
    out.dataset.lat = lat ? String(latOf(row, col)) : "";
    out.dataset.lon = lat ? String(lonOf(row, col)) : "";
    out.dataset.value = missing ? "NaN" : String(x);
    let text = "row " + (row + 1) + ", column " + (col + 1);
    if (lat) text += ", latitude " + latOf(row, col).toFixed(4) + ", longitude " + lonOf(row, col).toFixed(4);
    text += ": " + (missing ? "missing" : realText(x) + (v.units ? " " + v.units : ""));
    out.textContent = text;
  }
  // The grid point under a mouse event, or null outside the grid.
  function pointAt(e) {
    const r = map.getBoundingClientRect();
    const g = toGrid((e.clientX - r.left) * map.width / r.width, (e.clientY - r.top) * map.height / r.height);
    const row = Math.floor(g.r), col = Math.floor(g.c);
    if (row < 0 || row >= nr || col < 0 || col >= nc) return null;
    return { row: row, col: col };
  }

  // Drag pans, a click pins the point, the wheel zooms about the pointer.
  let drag = null;
  map.addEventListener("mousedown", (e) => {
    if (e.button !== 0) return;
    drag = { x: e.clientX, y: e.clientY, cr: view.cr, cc: view.cc, moved: false };
    e.preventDefault();
  });
  window.addEventListener("mousemove", (e) => {
    if (drag && (e.buttons & 1)) {
      const dx = e.clientX - drag.x, dy = e.clientY - drag.y;
      if (Math.abs(dx) + Math.abs(dy) > 3) drag.moved = true;
      if (drag.moved) {
        const r = map.getBoundingClientRect(), s = scale();
        view.cc = drag.cc - dx * map.width / r.width / s.x;
        view.cr = drag.cr - dy * map.height / r.height / s.y;
        clampView();
        render();
      }
    }
  });
  window.addEventListener("mouseup", (e) => {
    if (!drag) return;
    const was = drag;
    drag = null;
    if (was.moved) { updateAddress(); return; }
    const p = e.target === map ? pointAt(e) : null;
    if (p) pinPoint(p.row, p.col);
  });
  map.addEventListener("mousemove", (e) => {
    const p = pointAt(e);
    if (!p || !view.values) return;
    pointer = p;
    readout(p.row, p.col);
  });
  map.addEventListener("wheel", (e) => {
    e.preventDefault();
    const r = map.getBoundingClientRect();
    const x = (e.clientX - r.left) * map.width / r.width, y = (e.clientY - r.top) * map.height / r.height;
    zoomAbout(view.zoom * Math.pow(2, -e.deltaY / 200), x, y);
  }, { passive: false });

  // Zooms to z keeping the grid under device pixel (x, y) where it is.
  function zoomAbout(z, x, y) {
    const g = toGrid(x, y);
    view.zoom = Math.min(64, Math.max(1, z));
    const s = scale();
    view.cc = g.c - (x - map.width / 2) / s.x;
    view.cr = g.r - (y - map.height / 2) / s.y;
    clampView();
    zoomIn.value = String(Number(view.zoom.toFixed(4)));
    render();
    updateAddress();
  }
  const zoomCentre = (z) => zoomAbout(z, map.width / 2, map.height / 2);

  // ---- Play through steps or levels ------------------------------------------
  let playing = null;
  function setPlaying(on) {
    if (playing) clearTimeout(playing);
    playing = null;
    playBtn.textContent = on ? "Pause" : "Play";
    playBtn.dataset.playing = on ? "1" : "0";
    if (on) tick();
  }
  function tick() {
    playing = setTimeout(() => {
      const byLevel = animateSel.value === "level", v = meta.vars[view.v];
      const next = byLevel ? (view.level % v.nl) + 1
                           : (view.time >= lastStep ? firstStep : view.time + 1);
      const done = byLevel ? go(view.v, view.time, next) : go(view.v, next, view.level);
      done.then(() => { if (playing) tick(); });
    }, 1000 / Number(speedSel.value));
  }
  playBtn.addEventListener("click", () => setPlaying(!playing));
  speedSel.addEventListener("change", () => { if (playing) setPlaying(true); });

  // ---- The pinned point along time and along levels ------------------------------
  // Each grid file is read in turn and only the point's value kept (a grid
  // already in memory is used as it is), so a long series of a large grid
  // never holds more than one file at once.
  let plotTicket = 0;
  const plotMemo = { series: {}, profile: {} };
  function pinPoint(row, col) {
    view.pinned = { row: row, col: col };
    updateAddress();
    render();
    updatePlots();
  }
  async function pointValue(part, level, i, last) {
    if (cache.has(part.key)) return cache.get(part.key)[(level - part.level0) * npts + i];
    if (!last.rec || last.file !== part.file) {
      last.rec = await loadRecord(part);
      last.file = part.file;
    }
    return pointOf(last.rec, part.nl, level - part.level0, i);
  }
  async function updatePlots() {
    if (!view.pinned) return;
    const ticket = ++plotTicket, { row, col } = view.pinned, i = row + nr * col;
    const vi = view.v, v = meta.vars[vi], time = view.time, level = view.level;
    $("plots").hidden = false;
    // A series already read is kept while its variable, level and point stay
    // (playing through the steps reads the point's series once), and so is
    // a profile while its variable, step and point stay.
    const seriesKey = [vi, level, i].join(), profileKey = [vi, time, i].join();
    let series = plotMemo.series.key === seriesKey ? plotMemo.series.values : null;
    let profile = plotMemo.profile.key === profileKey ? plotMemo.profile.values : null;
    const last = {};
    try {
      if (!series) {
        series = [];
        for (let t = firstStep; t <= lastStep; ++t) {
          series.push(await pointValue(partOf(vi, t, level), level, i, last));
          if (ticket !== plotTicket) return;
        }
        plotMemo.series = { key: seriesKey, values: series };
      }
      if (!profile) {
        profile = [];
        for (let l = 1; l <= v.nl; ++l) {
          profile.push(await pointValue(partOf(vi, time, l), l, i, last));
          if (ticket !== plotTicket) return;
        }
        plotMemo.profile = { key: profileKey, values: profile };
      }
    } catch (e) {
      notes.push("the pinned point: " + e.message);
      showStatus();
      return;
    }
    const labelsT = meta.steps.map((s) => "step " + s.number + " (" + s.date + " " + s.time + ")");
    const labelsL = v.levels.map((lv, k) => "level " + (k + 1) + (lv ? " (" + lv.value + (lv.units ? " " + lv.units : "") + ")" : ""));
    drawPlot($("series"), series, labelsT, time - firstStep, "along time at level " + level);
    drawPlot($("profile"), profile, labelsL, level - 1, "along levels at step " + time);
    for (const c of [$("series"), $("profile")]) {
      c.dataset.row = String(row + 1);
      c.dataset.column = String(col + 1);
      c.dataset.variable = v.name;
    }
    $("series").dataset.level = String(level);
    $("profile").dataset.time = String(time);
  }
  const PLOT = { w: 320, h: 180, left: 56, right: 10, top: 22, bottom: 24 };
  function drawPlot(c, values, labels, current, title) {
    const dpr = window.devicePixelRatio || 1, v = meta.vars[view.v];
    c.style.width = PLOT.w + "px";
    c.style.height = PLOT.h + "px";
    c.width = Math.round(PLOT.w * dpr);
    c.height = Math.round(PLOT.h * dpr);
    c.dataset.values = "[" + values.map((x) => (isMissing(x) ? "NaN" : String(x))).join(",") + "]";
    c.plot = { values: values, labels: labels };
    const ctx = c.getContext("2d");
    ctx.setTransform(dpr, 0, 0, dpr, 0, 0);
    ctx.fillStyle = "#fff";
    ctx.fillRect(0, 0, PLOT.w, PLOT.h);
    ctx.fillStyle = "#000";
    ctx.font = "11px 'DejaVu Sans', sans-serif";
    ctx.fillText(v.name + " at row " + (view.pinned.row + 1) + ", column " + (view.pinned.col + 1) + ", " + title, 4, 13);
    const ok = values.filter((x) => !isMissing(x) && Number.isFinite(x));
    const x0 = PLOT.left, x1 = PLOT.w - PLOT.right, y0 = PLOT.top, y1 = PLOT.h - PLOT.bottom;
    ctx.strokeStyle = "#888";
    ctx.strokeRect(x0 + 0.5, y0 + 0.5, x1 - x0, y1 - y0);
    if (!ok.length) { ctx.fillText("no valid values", x0 + 8, (y0 + y1) / 2); return; }
    let lo = Math.min(...ok), hi = Math.max(...ok);
    if (!(hi > lo)) { lo -= 1; hi += 1; }
    const X = (k) => x0 + (values.length > 1 ? k / (values.length - 1) : 0.5) * (x1 - x0);
    const Y = (x) => y1 - (x - lo) / (hi - lo) * (y1 - y0);
    c.plot.X = X;
    ctx.fillText(numberText(hi), 2, y0 + 4);
    ctx.fillText(numberText(lo), 2, y1);
    ctx.fillText("1", x0, y1 + 14);
    ctx.fillText(String(values.length), x1 - 14, y1 + 14);
    ctx.strokeStyle = "#c00";
    ctx.beginPath();
    let pen = false;
    values.forEach((x, k) => {
      if (isMissing(x) || !Number.isFinite(x)) { pen = false; return; }
      if (pen) ctx.lineTo(X(k), Y(x)); else ctx.moveTo(X(k), Y(x));
      pen = true;
    });
    ctx.stroke();
    ctx.fillStyle = "#c00";
    values.forEach((x, k) => { if (!isMissing(x) && Number.isFinite(x)) ctx.fillRect(X(k) - 1.5, Y(x) - 1.5, 3, 3); });
    ctx.strokeStyle = "#00f";
    ctx.beginPath();
    ctx.moveTo(X(current), y0);
    ctx.lineTo(X(current), y1);
    ctx.stroke();
  }
  // The number under the pointer on a plot.
  for (const id of ["series", "profile"]) {
    $(id).addEventListener("mousemove", (e) => {
      const c = e.currentTarget, p = c.plot;
      if (!p || !p.X) return;
      const r = c.getBoundingClientRect(), x = e.clientX - r.left;
      let best = 0;
      for (let k = 1; k < p.values.length; ++k) if (Math.abs(p.X(k) - x) < Math.abs(p.X(best) - x)) best = k;
      const val = p.values[best], units = meta.vars[view.v].units;
      $("plotinfo").textContent = p.labels[best] + ": " +
          (isMissing(val) ? "missing" : realText(val) + (units ? " " + units : ""));
    });
  }

  // ---- Export ------------------------------------------------------------------
  // The view as a PNG: the title above, the map (with its coastlines) and
  // its colour bar, at the screen's pixel density.
  function exportCanvas() {
    const dpr = window.devicePixelRatio || 1, pad = Math.round(10 * dpr), titleH = Math.round(44 * dpr);
    const out = document.createElement("canvas");
    out.width = pad + map.width + pad + bar.width + pad;
    out.height = titleH + Math.max(map.height, bar.height) + pad;
    const ctx = out.getContext("2d");
    ctx.fillStyle = "#fff";
    ctx.fillRect(0, 0, out.width, out.height);
    ctx.fillStyle = "#000";
    ctx.font = Math.round(13 * dpr) + "px 'DejaVu Sans', sans-serif";
    ctx.fillText($("title").textContent, pad, Math.round(17 * dpr));
    ctx.fillText([$("varinfo").textContent, $("stepinfo").textContent, $("levelinfo").textContent].join(", "),
                 pad, Math.round(36 * dpr));
    ctx.drawImage(map, pad, titleH);
    ctx.drawImage(coast, pad, titleH);
    ctx.drawImage(bar, pad + map.width + pad, titleH);
    return { canvas: out, mapX: pad, mapY: titleH };
  }
  $("export").addEventListener("click", () => {
    const e = exportCanvas(), btn = $("export");
    btn.dataset.width = String(e.canvas.width);
    btn.dataset.height = String(e.canvas.height);
    btn.dataset.mapX = String(e.mapX);
    btn.dataset.mapY = String(e.mapY);
    e.canvas.toBlob((blob) => {
      const a = document.createElement("a"), v = meta.vars[view.v];
      a.href = URL.createObjectURL(blob);
      a.download = meta.file.replace(/\.mrv$/, "") + "_" + v.name + "_t" + view.time + "_l" + view.level + ".png";
      document.body.appendChild(a);
      a.click();
      a.remove();
      setTimeout(() => URL.revokeObjectURL(a.href), 10000);
      btn.dataset.saved = a.download;
    }, "image/png");
  });

  // ---- Controls --------------------------------------------------------------
  varSel.addEventListener("change", () => go(Number(varSel.value), view.time, view.level));
  timeIn.addEventListener("input", () => go(view.v, Number(timeIn.value), view.level));
  levelIn.addEventListener("input", () => go(view.v, view.time, Number(levelIn.value)));
  const recolour = () => { updateAddress(); if (view.values) paint(); };
  rangeSel.addEventListener("change", recolour);
  cmapSel.addEventListener("change", () => { view.cmap = cmapSel.value; view.cmapChosen = true; recolour(); });
  reverseIn.addEventListener("change", recolour);
  vminIn.addEventListener("input", recolour);
  vmaxIn.addEventListener("input", recolour);
  zoomIn.addEventListener("change", () => {
    const z = Number(zoomIn.value);
    if (z >= 1) zoomCentre(z); else zoomIn.value = String(view.zoom);
  });
  // Keys: left and right for the step, up and down for the level, + and -
  // to zoom, 0 to fit.  A focused control keeps its own keys (a slider its
  // arrows, a field its digits).
  document.addEventListener("keydown", (e) => {
    const t = e.target;
    if (t instanceof HTMLSelectElement || t instanceof HTMLInputElement || t instanceof HTMLTextAreaElement ||
        e.ctrlKey || e.metaKey || e.altKey) return;
    const moves = { ArrowLeft: [-1, 0], ArrowRight: [1, 0], ArrowUp: [0, 1], ArrowDown: [0, -1] };
    const m = moves[e.key];
    if (m) {
      e.preventDefault();
      go(view.v, view.time + m[0], view.level + m[1]);
    } else if (e.key === "+" || e.key === "=") {
      zoomCentre(view.zoom * 2);
    } else if (e.key === "-") {
      zoomCentre(view.zoom / 2);
    } else if (e.key === "0") {
      view.zoom = 1;
      clampView();
      zoomIn.value = "1";
      render();
      updateAddress();
    }
  });
  window.addEventListener("resize", () => { layout(); if (view.values) paint(); else render(); });

  layout();
  clampView();
  go(view.v, view.time, view.level);
})();
