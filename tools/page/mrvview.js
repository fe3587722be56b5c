// mrvview.js - the page that mrvview --html writes: one variable at one step
// and level of an mrv file, drawn in the grid's own rows and columns.
//
// mrvview writes the data beside this file: data/meta.js (the dataset and
// the format's facts), data/coords.js (latitude and longitude of every grid
// point, from the library's grid-point routine), data/coast.js (coastlines
// already turned into fractional rows and columns) and one data/vNN_tNNN.js
// per variable and step with the stored record: each level's ga and gb and
// the packed points, as the file holds them (big-endian), in base64.  The
// page unpacks the points the way the library does, so every value it shows
// is the library's value to the bit.  It has no projection code of its own.
"use strict";
(function () {
  const MRV = window.MRV || (window.MRV = {});
  const meta = MRV.meta;
  const $ = (id) => document.getElementById(id);
  const status = (text) => { $("status").textContent = text; };
  if (!meta) {
    status("data/meta.js is missing: write the page again with mrvview --html");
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
  // One-byte codes: a level's 256 values.  A level whose offset sits on the
  // lattice at or just below zero decodes a would-be zero as the small
  // positive value aa.  Arithmetic in double, rounded to a real where the
  // library rounds (Math.fround).
  function byteTable(a, b) {
    const top = fmt.topCode1, missing = fmt.missingCode1;
    let nearZero = false, aa = 0;
    if (a > 1.0e-10) {
      const q = b / a, k = Math.floor(q), f = q - k;
      aa = Math.fround(a * 1.0e-6);
      nearZero = k >= -top && k <= 0 && f < aa;
    }
    const table = new Float32Array(missing + 1);
    for (let code = 0; code < missing; ++code) {
      const v = b + a * code;
      table[code] = nearZero && Math.abs(v) < aa ? aa : Math.fround(v);
    }
    table[missing] = MISSING;
    return table;
  }

  // Every level of one stored record, rows fastest, then columns, then levels.
  function unpack(rec, nl) {
    const ga = bigEndianFloats(rec.ga), gb = bigEndianFloats(rec.gb);
    const codes = bytesOf(rec.codes);
    const n = npts * nl;
    if (ga.length !== nl || gb.length !== nl || codes.length !== n * meta.mode)
      throw new Error("a grid file does not fit the dataset");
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
  const isMissing = (x) => !(x < MARK);  // a NaN is missing too

  // ---- Loading the grid files --------------------------------------------------
  const records = new Map();  // "var,step" -> the record object of its file
  const waiting = new Map();  // "var,step" -> callbacks
  MRV.grid = function (v, t, rec) { records.set(v + "," + t, rec); };
  function gridFile(v, t) {
    return "data/v" + String(v).padStart(2, "0") + "_t" + String(t).padStart(3, "0") + ".js";
  }
  function load(v, t, done) {
    const key = v + "," + t;
    if (records.has(key)) { done(records.get(key)); return; }
    if (waiting.has(key)) { waiting.get(key).push(done); return; }
    waiting.set(key, [done]);
    const s = document.createElement("script");
    const finish = () => {
      const calls = waiting.get(key) || [];
      waiting.delete(key);
      const rec = records.get(key);
      if (!rec) status("cannot load " + gridFile(v, t));
      else for (const c of calls) c(rec);
    };
    s.onload = finish;
    s.onerror = finish;
    s.src = gridFile(v, t);
    document.head.appendChild(s);
  }

  // ---- Colours -------------------------------------------------------------
  // Viridis at nine equally spaced points, interpolated between.
  const viridis = [[68, 1, 84], [71, 45, 123], [59, 82, 139], [44, 114, 142], [33, 144, 140],
                   [39, 173, 129], [93, 200, 99], [170, 220, 50], [253, 231, 37]];
  const grey = [128, 128, 128];
  function colourAt(t) {
    if (!(t >= 0)) t = 0;
    if (t > 1) t = 1;
    const x = t * 8;
    const i = Math.min(7, Math.floor(x));
    const f = x - i;
    return [0, 1, 2].map((k) => Math.round(viridis[i][k] + (viridis[i + 1][k] - viridis[i][k]) * f));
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

  // ---- State and controls --------------------------------------------------------
  const firstStep = meta.steps[0].number, lastStep = meta.steps[meta.steps.length - 1].number;
  const stepOf = (number) => meta.steps[number - firstStep];
  const cell = Math.max(2, Math.min(40, Math.floor(720 / Math.max(nr, nc))));
  const map = $("map"), coast = $("coast");
  map.width = coast.width = nc * cell;
  map.height = coast.height = nr * cell;
  const lat = MRV.coords ? littleEndianDoubles(MRV.coords.lat) : null;
  const lon = MRV.coords ? littleEndianDoubles(MRV.coords.lon) : null;

  const view = { v: 0, time: firstStep, level: 1, values: null, key: "" };
  const varSel = $("var"), timeIn = $("time"), levelIn = $("level"), rangeSel = $("range");
  meta.vars.forEach((v, i) => {
    const o = document.createElement("option");
    o.value = String(i);
    o.textContent = v.name + (v.units ? " (" + v.units + ")" : "");
    varSel.appendChild(o);
  });
  timeIn.min = String(firstStep);
  timeIn.max = String(lastStep);
  $("title").textContent = meta.file + ": " + meta.nr + " rows, " + meta.nc + " columns, " +
                           meta.projectionName;

  // The first view from the URL: var (name or number from 1), time, level.
  const params = new URLSearchParams(location.search);
  const notes = [];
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
  view.time = numberParam("time", firstStep, lastStep, firstStep);
  view.level = numberParam("level", 1, meta.vars[view.v].nl, 1);
  if (notes.length) status(notes.join("; "));

  function setControls() {
    const v = meta.vars[view.v];
    varSel.value = String(view.v);
    levelIn.min = "1";
    levelIn.max = String(v.nl);
    timeIn.value = String(view.time);
    levelIn.value = String(view.level);
    $("timetext").textContent = view.time + " of " + meta.numTimes;
    $("leveltext").textContent = view.level + " of " + v.nl;
    const link = "?var=" + encodeURIComponent(v.name) + "&time=" + view.time + "&level=" + view.level;
    $("link").setAttribute("href", link);
  }

  function go(v, time, level) {
    view.v = v;
    view.time = Math.min(lastStep, Math.max(firstStep, time));
    view.level = Math.min(meta.vars[v].nl, Math.max(1, level));
    setControls();
    const vv = meta.vars[view.v], want = view.v + "," + view.time;
    load(vv.number, view.time, (rec) => {
      if (view.v + "," + view.time !== want) return;  // the user has moved on
      if (view.key !== want) {
        try {
          view.values = unpack(rec, vv.nl);
        } catch (e) {
          status(gridFile(vv.number, view.time) + ": " + e.message);
          return;
        }
        view.key = want;
      }
      draw();
    });
  }

  // ---- Drawing ---------------------------------------------------------------
  function draw() {
    const v = meta.vars[view.v], lev = view.level - 1, base = lev * npts;
    const vals = view.values;
    let lo = Infinity, hi = -Infinity;
    if (rangeSel.value === "variable" && v.range) {
      lo = Math.fround(v.range[0]);  // written as the shortest text of the real
      hi = Math.fround(v.range[1]);
    } else {
      for (let i = base; i < base + npts; ++i) {
        const x = vals[i];
        if (isMissing(x)) continue;
        if (x < lo) lo = x;
        if (x > hi) hi = x;
      }
    }
    const anyValid = lo <= hi;
    const ctx = map.getContext("2d");
    const img = ctx.createImageData(map.width, map.height);
    const px = img.data, W = map.width;
    for (let row = 0; row < nr; ++row) {
      for (let col = 0; col < nc; ++col) {
        const x = vals[base + row + nr * col];
        // A range of one value takes the middle colour.
        const rgb = isMissing(x) ? grey : colourAt(hi > lo ? (x - lo) / (hi - lo) : 0.5);
        for (let y = row * cell; y < (row + 1) * cell; ++y) {
          for (let xx = col * cell; xx < (col + 1) * cell; ++xx) {
            const o = 4 * (y * W + xx);
            px[o] = rgb[0]; px[o + 1] = rgb[1]; px[o + 2] = rgb[2]; px[o + 3] = 255;
          }
        }
      }
    }
    ctx.putImageData(img, 0, 0);

    const bar = $("colorbar"), bctx = bar.getContext("2d");
    bar.height = Math.max(200, map.height);
    for (let y = 0; y < bar.height; ++y) {
      const rgb = colourAt(1 - y / (bar.height - 1));
      bctx.fillStyle = "rgb(" + rgb.join(",") + ")";
      bctx.fillRect(0, y, bar.width, 1);
    }
    bar.dataset.lo = anyValid ? String(lo) : "NaN";
    bar.dataset.hi = anyValid ? String(hi) : "NaN";
    $("range-hi").textContent = anyValid ? numberText(hi) : "no valid";
    $("range-lo").textContent = anyValid ? numberText(lo) : "values";
    $("range-units").textContent = v.units;

    const step = stepOf(view.time), level = v.levels[lev];
    $("varinfo").textContent = "Variable " + v.name + (v.units ? " (" + v.units + ")" : "");
    $("stepinfo").textContent = "Step " + view.time + ": " + step.date + " " + step.time;
    $("levelinfo").textContent = "Level " + view.level +
        (level ? ": " + level.value + (level.units ? " " + level.units : "") : "");
    map.dataset.shown = v.name + "," + view.time + "," + view.level;
    if (pointer) readout(pointer.row, pointer.col);
  }

  function drawCoast() {
    const ctx = coast.getContext("2d");
    ctx.clearRect(0, 0, coast.width, coast.height);
    if (!Array.isArray(MRV.coast)) return;
    ctx.strokeStyle = "#000";
    ctx.lineWidth = 1;
    ctx.beginPath();
    for (const line of MRV.coast) {
      for (let k = 0; k + 1 < line.length; k += 2) {
        const x = (line[k + 1] + 0.5) * cell, y = (line[k] + 0.5) * cell;
        if (k === 0) ctx.moveTo(x, y); else ctx.lineTo(x, y);
      }
    }
    ctx.stroke();
  }

  // ---- The value under the pointer -----------------------------------------------
  let pointer = null;
  function readout(row, col) {
    const v = meta.vars[view.v], out = $("readout");
    const x = view.values[(view.level - 1) * npts + row + nr * col];
    const i = row + nr * col;
    const missing = isMissing(x);
    out.dataset.row = String(row + 1);
    out.dataset.column = String(col + 1);
    out.dataset.lat = lat ? String(lat[i]) : "";
    out.dataset.lon = lon ? String(lon[i]) : "";
    out.dataset.value = missing ? "NaN" : String(x);
    let text = "row " + (row + 1) + ", column " + (col + 1);
    if (lat) text += ", latitude " + lat[i].toFixed(4) + ", longitude " + lon[i].toFixed(4);
    text += ": " + (missing ? "missing" : realText(x) + (v.units ? " " + v.units : ""));
    out.textContent = text;
  }
  map.addEventListener("mousemove", (e) => {
    if (!view.values) return;
    const r = map.getBoundingClientRect();
    const col = Math.floor((e.clientX - r.left) / cell), row = Math.floor((e.clientY - r.top) / cell);
    if (row < 0 || row >= nr || col < 0 || col >= nc) return;
    pointer = { row: row, col: col };
    readout(row, col);
  });

  varSel.addEventListener("change", () => go(Number(varSel.value), view.time, view.level));
  timeIn.addEventListener("input", () => go(view.v, Number(timeIn.value), view.level));
  levelIn.addEventListener("input", () => go(view.v, view.time, Number(levelIn.value)));
  rangeSel.addEventListener("change", () => { if (view.values) draw(); });
  // Arrows: left and right for the step, up and down for the level (a
  // selector keeps its own arrows).
  document.addEventListener("keydown", (e) => {
    if (e.target instanceof HTMLSelectElement) return;
    const moves = { ArrowLeft: [-1, 0], ArrowRight: [1, 0], ArrowUp: [0, 1], ArrowDown: [0, -1] };
    const m = moves[e.key];
    if (!m) return;
    e.preventDefault();
    go(view.v, view.time + m[0], view.level + m[1]);
  });

  drawCoast();
  go(view.v, view.time, view.level);
})();
