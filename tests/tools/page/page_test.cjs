// page_test.cjs - mrvview's page in a real headless browser (Debian's
// chromium driven by puppeteer-core).  For a small file of each projection 1
// to 4 it writes the page with mrvview --html, opens it from file:// with URL
// parameters, points at grid points and compares #readout with mrvdump --csv
// (value, row, column, and the places it prints) and with the library's
// grid-point routine (latitude, longitude, from make_page_fixtures), moves
// the step and the level with the keyboard and the sliders, checks missing
// points, the colour range and that named headlands lie on a drawn coastline
// within half a cell, and fails on any console error.  A screenshot goes to
// OUT/mrvview-page.png.  On two more files it drives the controls: the
// arrows of a focused slider, zoom (+, the wheel, a drag, 0) against the
// point under the pointer, the address bar and a reload, a pixel ratio of 2,
// the diverging colours about zero, reversal and the user's range, a link to
// a variable whose name repeats, play and pause, the pinned point's values
// along time and levels against mrvdump --csv, the saved PNG (decoded here)
// against the map, the bounded cache, a grid file that cannot load, a
// missing coords.js, and a file written one grid file per level; a
// screenshot of the pinned plots goes to OUT/mrvview-page-controls.png.
//
// node page_test.cjs --mrvview P --mrvdump P --fixtures P --coast SHP --out DIR --npm DIR
// Exit status 77 (skipped) when chromium or puppeteer-core is missing, unless
// MRV_REQUIRE_BROWSER=1, when that is a failure.
"use strict";
const { execFileSync, spawnSync } = require("child_process");
const fs = require("fs");
const path = require("path");

const args = {};
for (let i = 2; i + 1 < process.argv.length; i += 2) args[process.argv[i].replace(/^--/, "")] = process.argv[i + 1];
for (const k of ["mrvview", "mrvdump", "fixtures", "coast", "out", "npm"])
  if (!args[k]) { console.error("page_test: --" + k + " is missing"); process.exit(2); }

function unavailable(what) {
  if (process.env.MRV_REQUIRE_BROWSER === "1") {
    console.error("page_test: " + what + " (./dev test installs it)");
    process.exit(1);
  }
  console.log("page_test: skipped: " + what + " (./dev test installs it)");
  process.exit(77);
}
function onPath(name) {
  for (const d of (process.env.PATH || "").split(":")) {
    const p = path.join(d, name);
    try { fs.accessSync(p, fs.constants.X_OK); return p; } catch (e) { /* next */ }
  }
  return null;
}
const chromium = process.env.MRV_CHROMIUM || onPath("chromium");
if (!chromium) unavailable("no chromium on PATH (Debian chromium)");
let puppeteer;
try {
  puppeteer = require(path.join(path.resolve(args.npm), "node_modules", "puppeteer-core"));
} catch (e) {
  unavailable("no puppeteer-core in " + args.npm);
}
if (!fs.existsSync(args.coast)) unavailable("no coastline file " + args.coast + " (Debian python-cartopy-data)");

const failures = [];
function check(ok, what) {
  if (!ok) failures.push(what);
  return ok;
}

// ---- What the tools say ------------------------------------------------------
// The latitude and longitude of each point of the last dump, as it printed them.
let places = new Map();
function dumpCsv(file, v, t, l) {
  const out = execFileSync(args.mrvdump, ["--csv", "-v", v, "-t", String(t), "-l", String(l), file],
                           { encoding: "utf8" });
  const lines = out.trim().split("\n");
  const head = lines.shift().split(",");
  const col = (n) => head.indexOf(n);
  const points = new Map();
  places = new Map();
  for (const line of lines) {
    const f = line.split(",");
    points.set(f[col("row")] + "," + f[col("column")], f[col("value")]);
    places.set(f[col("row")] + "," + f[col("column")], [f[col("latitude")], f[col("longitude")]]);
  }
  return points;
}
// Equal as reals: the dump prints the shortest text of a real, the page the
// real itself as a double.
function sameReal(csvText, pageText) {
  if (csvText === "NaN" || pageText === "NaN") return csvText === pageText;
  return Math.fround(Number(csvText)) === Number(pageText);
}

// ---- The browser ------------------------------------------------------------------
async function main() {
  const scratch = path.resolve(args.out);
  fs.rmSync(scratch, { recursive: true, force: true });
  fs.mkdirSync(scratch, { recursive: true });
  execFileSync(args.fixtures, [scratch]);
  const expect = JSON.parse(fs.readFileSync(path.join(scratch, "expect.json"), "utf8"));

  const flags = ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update", "--disable-sync",
                 "--user-data-dir=" + fs.mkdtempSync(path.join(scratch, "profile-"))];
  if (process.getuid?.() === 0) flags.push("--no-sandbox");
  const browser = await puppeteer.launch({ executablePath: chromium, headless: true, args: flags });
  try {
    let first = true;
    for (const f of expect.files) await checkFile(browser, scratch, f, first && "mrvview-page.png"),
      first = false;
    await checkControls(browser, scratch, expect.features);
    await checkDeep(browser, scratch, expect.deep);
    await checkWide(browser, scratch, expect.wide);
  } finally {
    await browser.close();
  }
}

async function checkFile(browser, scratch, f, screenshot) {
  const file = path.join(scratch, f.file), dir = path.join(scratch, f.file.replace(/\.mrv$/, ""));
  const made = spawnSync(args.mrvview, ["--html", dir, "--coast", args.coast, file], { encoding: "utf8" });
  if (!check(made.status === 0, f.file + ": mrvview --html failed: " + made.stderr)) return;
  check(made.stdout === dir + "/index.html\n", f.file + ": mrvview said " + JSON.stringify(made.stdout));

  const page = await browser.newPage();
  await page.setViewport({ width: 980, height: 720 });
  const errors = [];
  page.on("console", (m) => { if (m.type() === "error") errors.push(m.text()); });
  page.on("pageerror", (e) => errors.push(String(e)));
  page.on("requestfailed", (r) => errors.push("request failed: " + r.url()));
  const url = "file://" + dir + "/index.html";

  async function shown(v, t, l) {
    const want = v + "," + t + "," + l;
    try {
      await page.waitForFunction((w) => document.getElementById("map").dataset.shown === w,
                                 { timeout: 10000 }, want);
      return true;
    } catch (e) {
      const got = await page.$eval("#map", (m) => m.dataset.shown);
      return check(false, f.file + ": the page shows " + got + ", not " + want);
    }
  }
  async function hover(row, col) {
    const box = await page.$eval("#map", (m) => {
      const r = m.getBoundingClientRect();
      return { x: r.left, y: r.top, w: r.width, h: r.height };
    });
    const cw = box.w / f.nc, ch = box.h / f.nr;
    await page.mouse.move(box.x + (col - 0.5) * cw, box.y + (row - 0.5) * ch);
    return page.$eval("#readout", (r) => ({ ...r.dataset, text: r.textContent }));
  }
  // Every expected point against the dump and the grid-point routine.
  async function checkPoints(v, t, l) {
    const csv = dumpCsv(path.join(scratch, f.file), v, t, l);
    for (const p of f.points) {
      const r = await hover(p.row, p.column);
      const where = f.file + " " + v + " step " + t + " level " + l + " row " + p.row + " column " + p.column;
      check(r.row === String(p.row) && r.column === String(p.column),
            where + ": readout at row " + r.row + " column " + r.column);
      const want = csv.get(p.row + "," + p.column);
      check(want !== undefined && sameReal(want, r.value),
            where + ": value " + r.value + ", mrvdump says " + want);
      check(Number(r.lat) === p.lat && Number(r.lon) === p.lon,
            where + ": at " + r.lat + ", " + r.lon + ", the routine says " + p.lat + ", " + p.lon);
      // The dump prints them as reals.
      const [dlat, dlon] = places.get(p.row + "," + p.column) || [];
      check(Math.fround(Number(dlat)) === Math.fround(p.lat) && Math.fround(Number(dlon)) === Math.fround(p.lon),
            where + ": mrvdump places it at " + dlat + ", " + dlon);
    }
    return csv;
  }

  // The first view from the URL; the missing patch of temp's lowest level.
  await page.goto(url + "?var=temp&time=1&level=1");
  if (!(await shown("temp", 1, 1))) return;
  const csv = await checkPoints("temp", 1, 1);
  check(csv.get("3,4") === "NaN", f.file + ": the fixture has no missing point at row 3, column 4");
  check((await hover(3, 4)).value === "NaN", f.file + ": a missing point does not read NaN");
  const colour = (row, col) => page.$eval("#map", (m, r, c, nr, nc) => {
    const x = Math.floor((c - 0.5) * m.width / nc), y = Math.floor((r - 0.5) * m.height / nr);
    return Array.from(m.getContext("2d").getImageData(x, y, 1, 1).data.slice(0, 3)).join(",");
  }, row, col, f.nr, f.nc);
  check((await colour(3, 4)) === "128,128,128", f.file + ": a missing point is not grey");
  check((await colour(4, 6)) !== "128,128,128", f.file + ": a valid point is grey");
  const info = await page.$eval("#info", (e) => e.textContent);
  check(/2024-02-29 00:00:00/.test(info) && /Level 1: 0 km/.test(info) && /temp \(K\)/.test(info),
        f.file + ": the view says " + JSON.stringify(info));

  // Colours fixed per variable over all steps and levels, or per grid.
  let lo = Infinity, hi = -Infinity;
  for (let t = 1; t <= 3; ++t)
    for (let l = 1; l <= 3; ++l)
      for (const x of dumpCsv(path.join(scratch, f.file), "temp", t, l).values())
        if (x !== "NaN") { lo = Math.min(lo, Math.fround(Number(x))); hi = Math.max(hi, Math.fround(Number(x))); }
  let bar = await page.$eval("#colorbar", (b) => ({ ...b.dataset }));
  check(Number(bar.lo) === lo && Number(bar.hi) === hi,
        f.file + ": the variable's colours run " + bar.lo + ".." + bar.hi + ", its values " + lo + ".." + hi);
  await page.select("#range", "grid");
  const vals = [...csv.values()].filter((x) => x !== "NaN").map((x) => Math.fround(Number(x)));
  bar = await page.$eval("#colorbar", (b) => ({ ...b.dataset }));
  check(Number(bar.lo) === Math.min(...vals) && Number(bar.hi) === Math.max(...vals),
        f.file + ": the grid's colours run " + bar.lo + ".." + bar.hi);
  await page.select("#range", "variable");

  // Named headlands on a drawn coastline, within half a cell.
  const cell = await page.$eval("#coast", (c) => c.width) / f.nc;
  check(cell >= 8, f.file + ": cells of " + cell + " pixels are too small to tell");
  for (const c of f.coast) {
    const inside = c.row >= 0 && c.row <= f.nr - 1 && c.column >= 0 && c.column <= f.nc - 1;
    if (!check(inside, f.file + ": " + c.name + " lies outside the grid")) continue;
    const hit = await page.$eval("#coast", (cv, x, y, half) => {
      const d = cv.getContext("2d").getImageData(Math.round(x - half), Math.round(y - half),
                                                 Math.round(2 * half), Math.round(2 * half)).data;
      for (let i = 3; i < d.length; i += 4) if (d[i] > 0) return true;
      return false;
    }, (c.column + 0.5) * cell, (c.row + 0.5) * cell, cell / 2);
    check(hit, f.file + ": no coastline within half a cell of " + c.name);
  }

  // The step and the level with the arrows, then with the sliders.
  await page.focus("#map").catch(() => {});
  await page.keyboard.press("ArrowRight");
  await page.keyboard.press("ArrowUp");
  if (await shown("temp", 2, 2)) await checkPoints("temp", 2, 2);
  await page.$eval("#time", (e) => { e.value = "3"; e.dispatchEvent(new Event("input")); });
  await page.$eval("#level", (e) => { e.value = "3"; e.dispatchEvent(new Event("input")); });
  if (await shown("temp", 3, 3)) await checkPoints("temp", 3, 3);
  // The link to the view shows the same view.
  const link = await page.$eval("#link", (a) => a.href);
  await page.goto(link);
  if (await shown("temp", 3, 3)) await checkPoints("temp", 3, 3);
  const info3 = await page.$eval("#info", (e) => e.textContent);
  check(/2024-03-01 12:00:00/.test(info3) && /Level 3: 1 km/.test(info3),
        f.file + ": step 3, level 3 says " + JSON.stringify(info3));
  // The moving patch: missing at step 2 where step 1 was not.
  await page.$eval("#level", (e) => { e.value = "1"; e.dispatchEvent(new Event("input")); });
  await page.$eval("#time", (e) => { e.value = "2"; e.dispatchEvent(new Event("input")); });
  if (await shown("temp", 2, 1)) {
    check((await hover(5, 4)).value === "NaN", f.file + ": step 2's missing point does not read NaN");
    check((await hover(3, 4)).value !== "NaN", f.file + ": step 1's missing point stays missing at step 2");
  }

  // Other variables, chosen by number in a link; ice is 0 in the west,
  // where one-byte grids give back a tiny positive value.
  await page.goto(url + "?var=2&time=3&level=1");
  if (await shown("ssh", 3, 1)) await checkPoints("ssh", 3, 1);
  await page.goto(url + "?var=3&time=2");
  if (await shown("ice", 2, 1)) {
    const ice = await checkPoints("ice", 2, 1);
    check(Number(ice.get("1,1")) < 1e-3, f.file + ": ice is not 0 at row 1, column 1");
  }

  if (screenshot) {
    await page.goto(url + "?var=temp&time=1&level=1");
    if (await shown("temp", 1, 1)) {
      await hover(Math.round(f.nr / 2), Math.round(f.nc / 2));
      await page.screenshot({ path: path.join(scratch, screenshot), fullPage: true });
    }
  }
  for (const e of errors) check(false, f.file + ": console: " + e);
  await page.close();
}

// ---- The page's controls ----------------------------------------------------------
// Every value of one variable as mrvdump --csv prints it (all steps and
// levels, or those asked): "step,level,row,column" -> text.
function dumpAll(file, v, extra) {
  const out = execFileSync(args.mrvdump, ["--csv", "-v", v, ...(extra || []), file],
                           { encoding: "utf8", maxBuffer: 1 << 30 });
  const lines = out.trim().split("\n");
  const head = lines.shift().split(",");
  const [is, il, ir, ic, iv] = ["step", "level", "row", "column", "value"].map((n) => head.indexOf(n));
  const m = new Map();
  for (const line of lines) {
    const f = line.split(",");
    m.set(f[is] + "," + f[il] + "," + f[ir] + "," + f[ic], f[iv]);
  }
  return m;
}

// A PNG file's size and pixels (8-bit RGB or RGBA, not interlaced, as
// browsers write them), decoded here so that the test trusts no browser.
function decodePng(buf) {
  const zlib = require("zlib");
  if (buf.length < 8 || buf.readUInt32BE(0) !== 0x89504e47 || buf.readUInt32BE(4) !== 0x0d0a1a0a)
    throw new Error("not a PNG file");
  let pos = 8, width = 0, height = 0, depth = 0, type = 0, interlace = 0;
  const idat = [];
  while (pos + 8 <= buf.length) {
    const len = buf.readUInt32BE(pos), kind = buf.toString("ascii", pos + 4, pos + 8);
    const data = buf.subarray(pos + 8, pos + 8 + len);
    if (kind === "IHDR") {
      width = data.readUInt32BE(0);
      height = data.readUInt32BE(4);
      depth = data[8];
      type = data[9];
      interlace = data[12];
    } else if (kind === "IDAT") {
      idat.push(data);
    } else if (kind === "IEND") {
      break;
    }
    pos += 12 + len;
  }
  if (depth !== 8 || (type !== 6 && type !== 2) || interlace !== 0)
    throw new Error("a PNG of depth " + depth + ", type " + type + ", interlace " + interlace);
  const bpp = type === 6 ? 4 : 3, stride = width * bpp;
  const raw = zlib.inflateSync(Buffer.concat(idat));
  if (raw.length !== height * (stride + 1)) throw new Error("PNG data of " + raw.length + " bytes");
  const px = Buffer.alloc(height * stride);
  for (let y = 0; y < height; ++y) {
    const filter = raw[y * (stride + 1)], line = y * (stride + 1) + 1;
    for (let x = 0; x < stride; ++x) {
      const a = x >= bpp ? px[y * stride + x - bpp] : 0;
      const b = y ? px[(y - 1) * stride + x] : 0;
      const c = x >= bpp && y ? px[(y - 1) * stride + x - bpp] : 0;
      let v = raw[line + x];
      if (filter === 1) v += a;
      else if (filter === 2) v += b;
      else if (filter === 3) v += (a + b) >> 1;
      else if (filter === 4) {
        const p = a + b - c, pa = Math.abs(p - a), pb = Math.abs(p - b), pc = Math.abs(p - c);
        v += pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
      }
      px[y * stride + x] = v & 255;
    }
  }
  return { width, height, pixel: (x, y) => Array.from(px.subarray((y * width + x) * bpp, (y * width + x) * bpp + 3)).join(",") };
}

// A page of a file, opened in its own tab; console errors are collected
// unless the test breaks the page's files on purpose.
async function openTab(browser, viewport) {
  const page = await browser.newPage();
  await page.setViewport(viewport || { width: 1000, height: 800 });
  const errors = [];
  page.on("console", (m) => { if (m.type() === "error") errors.push(m.text()); });
  page.on("pageerror", (e) => errors.push(String(e)));
  page.on("requestfailed", (r) => errors.push("request failed: " + r.url()));
  return { page, errors };
}
async function waitShown(page, want, what) {
  try {
    await page.waitForFunction((w) => document.getElementById("map").dataset.shown === w, { timeout: 10000 }, want);
    return true;
  } catch (e) {
    const got = await page.$eval("#map", (m) => m.dataset.shown);
    return check(false, what + ": the page shows " + JSON.stringify(got) + ", not " + want);
  }
}
async function mapBox(page) {
  return page.$eval("#map", (m) => {
    const r = m.getBoundingClientRect();
    return { x: r.left, y: r.top, w: r.width, h: r.height, dw: m.width, dh: m.height };
  });
}
// The readout with the pointer at (x, y) CSS pixels from the map's corner.
async function hoverAt(page, x, y) {
  const b = await mapBox(page);
  await page.mouse.move(b.x + x, b.y + y);
  return page.$eval("#readout", (r) => ({ ...r.dataset, text: r.textContent }));
}
// The map's colour at (x, y) CSS pixels from its corner, and whether a
// coastline covers it there.
async function colourAt(page, x, y) {
  return page.evaluate((x, y) => {
    const m = document.getElementById("map"), c = document.getElementById("coast");
    const r = m.getBoundingClientRect();
    const px = Math.floor(x * m.width / r.width), py = Math.floor(y * m.height / r.height);
    const d = m.getContext("2d").getImageData(px, py, 1, 1).data;
    const k = c.getContext("2d").getImageData(px, py, 1, 1).data;
    return { rgb: [d[0], d[1], d[2]], alpha: d[3], coast: k[3] > 0, x: px, y: py };
  }, x, y);
}
const blur = (page) => page.evaluate(() => document.activeElement && document.activeElement.blur());
const setValue = (page, sel, value, kind) =>
  page.$eval(sel, (e, v, k) => { e.value = v; e.dispatchEvent(new Event(k)); }, value, kind || "input");
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
// Values of a pinned plot: numbers, NaN for a missing point.
const plotValues = (text) => JSON.parse(text.replace(/NaN/g, "null")).map((x) => (x === null ? NaN : x));
function sameValues(got, want) {
  return got.length === want.length && got.every((x, k) => (Number.isNaN(x) ? want[k] === "NaN" : want[k] !== "NaN" && Math.fround(Number(want[k])) === x));
}

async function checkControls(browser, scratch, f) {
  const file = path.join(scratch, f.file), dir = path.join(scratch, "features");
  const made = spawnSync(args.mrvview, ["--html", dir, "--coast", args.coast, file], { encoding: "utf8" });
  if (!check(made.status === 0, f.file + ": mrvview --html failed: " + made.stderr)) return;
  const url = "file://" + dir + "/index.html";
  const temp = dumpAll(file, "1"), ssh = dumpAll(file, "ssh"), twin = dumpAll(file, "3");
  const { page, errors } = await openTab(browser);
  const what = (s) => f.file + ": " + s;

  // A focused slider keeps its arrows; elsewhere left and right move the
  // step, up and down the level.
  await page.goto(url + "?var=temp&time=1&level=1");
  if (!(await waitShown(page, "temp,1,1", what("start")))) return;
  await page.focus("#level");
  await page.keyboard.press("ArrowRight");
  await waitShown(page, "temp,1,2", what("ArrowRight on the level slider"));
  await page.focus("#time");
  await page.keyboard.press("ArrowRight");
  await waitShown(page, "temp,2,2", what("ArrowRight on the step slider"));
  await blur(page);
  await page.keyboard.press("ArrowUp");
  await waitShown(page, "temp,2,3", what("ArrowUp on the page"));

  // Zoom: + doubles about the centre, the wheel zooms about the pointer,
  // a drag pans, 0 fits; the address bar follows and a reload returns.
  await page.goto(url + "?var=temp&time=1&level=1");
  if (!(await waitShown(page, "temp,1,1", what("zoom")))) return;
  const box = await mapBox(page);
  const x = 0.31 * box.w, y = 0.57 * box.h, c = x / box.w * f.nc, r = y / box.h * f.nr;
  const at1 = await hoverAt(page, x, y);
  check(at1.row === String(Math.floor(r) + 1) && at1.column === String(Math.floor(c) + 1),
        what("at zoom 1 the pointer reads row " + at1.row + " column " + at1.column));
  await blur(page);
  await page.keyboard.press("+");
  check((await page.$eval("#zoom", (e) => e.value)) === "2", what("+ does not zoom to 2"));
  const c2 = f.nc / 2 + (c - f.nc / 2) / 2, r2 = f.nr / 2 + (r - f.nr / 2) / 2;
  const at2 = await hoverAt(page, x, y);
  check(at2.row === String(Math.floor(r2) + 1) && at2.column === String(Math.floor(c2) + 1),
        what("zoomed by + the pointer reads row " + at2.row + " column " + at2.column + ", not " +
             (Math.floor(r2) + 1) + ", " + (Math.floor(c2) + 1)));
  await page.mouse.wheel({ deltaY: -200 });
  await page.waitForFunction(() => document.getElementById("zoom").value === "4", { timeout: 5000 })
    .catch(() => check(false, what("the wheel does not zoom to 4")));
  const at4 = await hoverAt(page, x, y);
  check(at4.row === at2.row && at4.column === at2.column,
        what("the wheel moved the point under the pointer from " + at2.row + "," + at2.column + " to " + at4.row + "," + at4.column));
  const search = await page.evaluate(() => location.search);
  check(/[?&]zoom=4(&|$)/.test(search) && /[?&]center=/.test(search), what("the address bar says " + search));
  await page.goto(url + search);
  if (await waitShown(page, "temp,1,1", what("reload at zoom 4"))) {
    check((await page.$eval("#zoom", (e) => e.value)) === "4", what("a reload loses the zoom"));
    const again = await hoverAt(page, x, y);
    check(again.row === at4.row && again.column === again.column && again.column === at4.column,
          what("a reload moves the view: " + again.row + "," + again.column));
  }
  // Drag two columns' width to the right: the map moves with the pointer.
  const cellCss = box.w / f.nc * 4;
  await page.mouse.move(box.x + box.w / 2, box.y + box.h / 2);
  await page.mouse.down();
  await page.mouse.move(box.x + box.w / 2 + 2 * cellCss, box.y + box.h / 2, { steps: 5 });
  await page.mouse.up();
  const dragged = await hoverAt(page, x, y);
  check(dragged.row === at4.row && dragged.column === String(Number(at4.column) - 2),
        what("after a drag of two columns the pointer reads " + dragged.row + "," + dragged.column));
  check((await page.$eval("#series", (e) => e.dataset.row)) === "", what("a drag pinned a point"));
  await blur(page);
  await page.keyboard.press("0");
  const fit = await hoverAt(page, x, y);
  check(fit.row === at1.row && fit.column === at1.column, what("0 does not fit the map again"));

  // Sharp at a device pixel ratio of 2: the canvas has twice the pixels and
  // each cell's pixels are its own colour.
  {
    const hi = await openTab(browser, { width: 1000, height: 800, deviceScaleFactor: 2 });
    await hi.page.goto(url + "?var=temp&time=1&level=1");
    if (await waitShown(hi.page, "temp,1,1", what("device pixel ratio 2"))) {
      const b2 = await mapBox(hi.page);
      check(b2.dw === Math.round(2 * b2.w) && b2.dh === Math.round(2 * b2.h),
            what("at a pixel ratio of 2 the map is " + b2.dw + "x" + b2.dh + " for " + b2.w + "x" + b2.h));
      for (const [row, col] of [[3, 4], [10, 20], [17, 2]]) {
        const cw = b2.w / f.nc, ch = b2.h / f.nr;
        const mid = await colourAt(hi.page, (col - 0.5) * cw, (row - 0.5) * ch);
        const edge = await colourAt(hi.page, (col - 0.8) * cw, (row - 0.2) * ch);
        const one = await colourAt(page, (col - 0.5) * box.w / f.nc, (row - 0.5) * box.h / f.nr);
        if (mid.coast || edge.coast || one.coast) continue;
        check(mid.rgb.join() === edge.rgb.join() && mid.rgb.join() === one.rgb.join(),
              what("row " + row + " column " + col + " at ratio 2 is " + mid.rgb + " and " + edge.rgb + ", at 1 " + one.rgb));
      }
    }
    for (const e of hi.errors) check(false, what("console: " + e));
    await hi.page.close();
  }

  // Colours: diverging about zero by default for a variable on both sides
  // of zero, reversal, the user's minimum and maximum, ticks between the ends.
  check((await page.$eval("#cmap", (e) => e.value)) === "viridis", what("temp's colours are not viridis"));
  await page.goto(url + "?var=ssh&time=1");
  if (await waitShown(page, "ssh,1,1", what("ssh"))) {
    check((await page.$eval("#cmap", (e) => e.value)) === "diverging", what("ssh's colours are not diverging"));
    const bar = await page.$eval("#colorbar", (b) => ({ ...b.dataset }));
    const lo = Number(bar.lo), hi = Number(bar.hi);
    check(lo === -hi && hi > 0, what("the diverging range " + bar.lo + ".." + bar.hi + " is not centred on zero"));
    const ticks = JSON.parse(bar.ticks);
    check(ticks.length >= 2 && ticks.every((t) => t >= lo && t <= hi) && ticks.includes(0),
          what("the colour bar's ticks " + bar.ticks));
    const b = await mapBox(page);
    let signs = 0;
    for (let row = 1; row <= f.nr; row += 3) {
      for (let col = 1; col <= f.nc; col += 2) {
        const v = Number(ssh.get("1,1," + row + "," + col));
        const k = await colourAt(page, (col - 0.5) * b.w / f.nc, (row - 0.5) * b.h / f.nr);
        if (k.coast) continue;
        const [red, , blue] = k.rgb;
        if (Math.abs(v) > 0.15 * hi) {
          check(v > 0 ? red > blue : blue > red, what("ssh " + v + " at " + row + "," + col + " is coloured " + k.rgb));
          ++signs;
        } else if (Math.abs(v) < 0.01 * hi) {
          check(k.rgb.every((x) => x >= 235), what("ssh " + v + " near zero is coloured " + k.rgb));
        }
      }
    }
    check(signs >= 20, what("only " + signs + " points of ssh checked for their side of zero"));
    await page.click("#reverse");
    const rev = await colourAt(page, 0.5 * b.w / f.nc, 0.5 * b.h / f.nr);
    const v11 = Number(ssh.get("1,1,1,1"));
    if (!rev.coast && Math.abs(v11) > 0.15 * hi)
      check(v11 > 0 ? rev.rgb[2] > rev.rgb[0] : rev.rgb[0] > rev.rgb[2], what("reversed, ssh " + v11 + " is coloured " + rev.rgb));
    check((await page.$eval("#colorbar", (e) => e.dataset.cmap)) === "diverging,reversed", what("the reversal is not on the bar"));
    await page.type("#vmin", "-0.5");
    await page.type("#vmax", "0.25");
    const user = await page.$eval("#colorbar", (e) => ({ ...e.dataset }));
    check(user.lo === "-0.5" && user.hi === "0.25", what("the user's range gives " + user.lo + ".." + user.hi));
    const link = await page.$eval("#link", (a) => a.href);
    check(/vmin=-0.5/.test(link) && /vmax=0.25/.test(link) && /reverse=1/.test(link),
          what("the link " + link));
    await page.goto(link);
    if (await waitShown(page, "ssh,1,1", what("the link with colours"))) {
      const kept = await page.evaluate(() => [document.getElementById("vmin").value, document.getElementById("vmax").value,
        document.getElementById("cmap").value, document.getElementById("reverse").checked, document.getElementById("colorbar").dataset.lo]);
      check(JSON.stringify(kept) === JSON.stringify(["-0.5", "0.25", "diverging", true, "-0.5"]), what("the link keeps " + JSON.stringify(kept)));
    }
  }

  // A map the user chose stays when the variable changes; the default
  // follows the variable otherwise.
  await page.goto(url + "?var=ssh&time=1");
  if (await waitShown(page, "ssh,1,1", what("ssh, default map"))) {
    await page.select("#var", "0");
    await waitShown(page, "temp,1,1", what("temp after ssh"));
    check((await page.$eval("#cmap", (e) => e.value)) === "viridis", what("temp after ssh is not viridis"));
    await page.select("#cmap", "diverging");
    await page.select("#var", "2");
    await waitShown(page, "temp,1,1", what("the second temp after a chosen map"));
    check((await page.$eval("#cmap", (e) => e.value)) === "diverging", what("a chosen map does not stay"));
    check(/[?&]cmap=diverging(&|$)/.test(await page.evaluate(() => location.search)), what("the address lacks the chosen map"));
  }

  // Two variables named temp: the link names the second by its number.
  await page.goto(url + "?var=temp&time=2&level=1");
  if (await waitShown(page, "temp,2,1", what("the first temp"))) {
    check(/[?&]var=1(&|$)/.test(await page.$eval("#link", (a) => a.getAttribute("href"))), what("the first temp's link does not say var=1"));
    await page.select("#var", "2");
    await waitShown(page, "temp,2,1", what("the second temp"));
    const link = await page.$eval("#link", (a) => a.href);
    check(/[?&]var=3(&|$)/.test(link), what("the second temp's link " + link));
    await page.goto(link);
    if (await waitShown(page, "temp,2,1", what("the second temp's link"))) {
      const b = await mapBox(page);
      const got = await hoverAt(page, 4.5 * b.w / f.nc, 2.5 * b.h / f.nr);
      check(sameReal(twin.get("2,1,3,5"), got.value), what("the second temp's link reads " + got.value + ", mrvdump -v 3 says " + twin.get("2,1,3,5")));
    }
  }

  // Play through the steps and pause; then through the levels.
  await page.goto(url + "?var=temp&time=1&level=1");
  if (await waitShown(page, "temp,1,1", what("play"))) {
    await page.select("#speed", "10");
    await page.click("#play");
    await waitShown(page, "temp,2,1", what("playing, step 2"));
    await waitShown(page, "temp,3,1", what("playing, step 3"));
    await page.click("#play");
    const paused = await page.$eval("#map", (m) => m.dataset.shown);
    await sleep(500);
    check((await page.$eval("#map", (m) => m.dataset.shown)) === paused, what("pause does not stop at " + paused));
    const t = paused.split(",")[1];
    await page.select("#animate", "level");
    await page.click("#play");
    await waitShown(page, "temp," + t + ",2", what("playing through levels"));
    await page.click("#play");
  }

  // A click pins the point: its values along time and levels, as mrvdump
  // prints them (row 6, column 8 is missing at step 3, and at level 4 of step 1).
  await page.goto(url + "?var=temp&time=1&level=1");
  if (await waitShown(page, "temp,1,1", what("pin"))) {
    const b = await mapBox(page);
    await page.mouse.click(b.x + 7.5 * b.w / f.nc, b.y + 5.5 * b.h / f.nr);
    const pinned = async (level, time) => {
      try {
        await page.waitForFunction((l, t) => {
          const s = document.getElementById("series"), p = document.getElementById("profile");
          return s.dataset.row === "6" && s.dataset.level === l && p.dataset.time === t;
        }, { timeout: 10000 }, String(level), String(time));
      } catch (e) {
        return check(false, what("no pinned plots at level " + level + ", step " + time));
      }
      const s = await page.$eval("#series", (e) => ({ ...e.dataset }));
      const p = await page.$eval("#profile", (e) => ({ ...e.dataset }));
      check(s.column === "8" && p.row === "6" && p.column === "8", what("pinned at " + s.row + "," + s.column));
      const wantS = [], wantP = [];
      for (let t = 1; t <= f.nt; ++t) wantS.push(temp.get(t + "," + level + ",6,8"));
      for (let l = 1; l <= 6; ++l) wantP.push(temp.get(time + "," + l + ",6,8"));
      check(sameValues(plotValues(s.values), wantS), what("along time " + s.values + ", mrvdump says " + wantS));
      check(sameValues(plotValues(p.values), wantP), what("along levels " + p.values + ", mrvdump says " + wantP));
      return true;
    };
    if (await pinned(1, 1)) {
      check(/[?&]pin=6%2C8(&|$)/.test(await page.evaluate(() => location.search)), what("the address bar lacks the pin"));
      await setValue(page, "#level", "2");
      await pinned(2, 1);
      await setValue(page, "#time", "4");
      await pinned(2, 4);
      const sb = await page.$eval("#series", (e) => { e.scrollIntoView(); const r = e.getBoundingClientRect(); return { x: r.left, y: r.top, w: r.width, h: r.height }; });
      await page.mouse.move(sb.x + sb.w - 12, sb.y + sb.h / 2);
      const said = await page.$eval("#plotinfo", (e) => e.textContent);
      const shownValue = said.replace(/^step 5 \(2024-03-01 00:00:00\): (.*) K$/, "$1");
      check(shownValue !== said && Math.fround(Number(shownValue)) === Math.fround(Number(temp.get("5,2,6,8"))),
            what("the series under the pointer says " + JSON.stringify(said)));
      await page.evaluate(() => window.scrollTo(0, 0));
      await page.screenshot({ path: path.join(scratch, "mrvview-page-controls.png"), fullPage: true });
    }
  }

  // The view as a PNG: the size it says, the map's pixels where the map is.
  {
    const downloads = fs.mkdtempSync(path.join(scratch, "png-"));
    const cdp = await page.target().createCDPSession();
    await cdp.send("Browser.setDownloadBehavior", { behavior: "allow", downloadPath: downloads });
    await page.goto(url + "?var=temp&time=2&level=1");
    if (await waitShown(page, "temp,2,1", what("export"))) {
      await page.click("#export");
      let png = null;
      for (let k = 0; k < 100 && !png; ++k) {
        const done = fs.readdirSync(downloads).filter((n) => n.endsWith(".png"));
        if (done.length) png = path.join(downloads, done[0]); else await sleep(100);
      }
      if (check(png, what("no PNG was saved"))) {
        await sleep(200);
        const ex = await page.$eval("#export", (e) => ({ ...e.dataset }));
        check(path.basename(png) === ex.saved && ex.saved === "features_temp_t2_l1.png", what("the PNG is named " + path.basename(png)));
        let img = null;
        try { img = decodePng(fs.readFileSync(png)); } catch (e) { check(false, what("the PNG does not decode: " + e.message)); }
        if (img) {
          const b = await mapBox(page);
          check(img.width === Number(ex.width) && img.height === Number(ex.height) &&
                img.width > b.dw && img.height > b.dh, what("the PNG is " + img.width + "x" + img.height + ", the view " + ex.width + "x" + ex.height));
          let compared = 0;
          for (const [row, col] of [[2, 3], [8, 12], [15, 25], [19, 29], [5, 18]]) {
            const k = await colourAt(page, (col - 0.5) * b.w / f.nc, (row - 0.5) * b.h / f.nr);
            if (k.coast) continue;
            const got = img.pixel(Number(ex.mapX) + k.x, Number(ex.mapY) + k.y);
            check(got === k.rgb.join(","), what("the PNG has " + got + " at row " + row + " column " + col + ", the map " + k.rgb));
            ++compared;
          }
          check(compared >= 3, what("only " + compared + " points of the PNG compared"));
        }
      }
    }
    await cdp.detach();
  }

  // A bounded cache: with room for one grid, visiting every step keeps one.
  await page.goto(url + "?var=temp&time=1&level=1&cache=0.01");
  if (await waitShown(page, "temp,1,1", what("cache"))) {
    for (let t = 2; t <= f.nt; ++t) {
      await setValue(page, "#time", String(t));
      await waitShown(page, "temp," + t + ",1", what("cache step " + t));
    }
    const held = await page.evaluate(() => ({ ...document.documentElement.dataset }));
    check(held.cachedGrids === "1" && held.cachedBytes === String(f.nr * f.nc * 6 * 4),
          what("with room for one grid the page holds " + held.cachedGrids + " (" + held.cachedBytes + " bytes)"));
    await setValue(page, "#time", "1");
    if (await waitShown(page, "temp,1,1", what("cache, back to step 1"))) {
      const b = await mapBox(page);
      const got = await hoverAt(page, 9.5 * b.w / f.nc, 4.5 * b.h / f.nr);
      check(sameReal(temp.get("1,1,5,10"), got.value), what("step 1 loaded again reads " + got.value));
    }
  }
  await page.goto(url + "?var=temp&time=1&level=1");
  if (await waitShown(page, "temp,1,1", what("default cache"))) {
    for (let t = 2; t <= f.nt; ++t) {
      await setValue(page, "#time", String(t));
      await waitShown(page, "temp," + t + ",1", what("default cache step " + t));
    }
    const held = await page.evaluate(() => document.documentElement.dataset.cachedGrids);
    check(held === String(f.nt), what("the default cache holds " + held + " of " + f.nt + " small grids"));
  }
  for (const e of errors) check(false, what("console: " + e));
  await page.close();

  // Broken pages: a grid file that cannot load leaves no map or readout of
  // the step before; a missing coords.js says so.
  const broken = path.join(scratch, "features_broken");
  fs.cpSync(dir, broken, { recursive: true });
  fs.rmSync(path.join(broken, "data", "v01_t003.js"));
  fs.rmSync(path.join(broken, "data", "coords.js"));
  const bt = await openTab(browser);
  await bt.page.goto("file://" + broken + "/index.html?var=temp&time=2&level=1");
  if (await waitShown(bt.page, "temp,2,1", what("broken page"))) {
    check(/data\/coords\.js is missing/.test(await bt.page.$eval("#status", (e) => e.textContent)),
          what("a missing coords.js is not said"));
    const b = await mapBox(bt.page);
    const before = await hoverAt(bt.page, 3.5 * b.w / f.nc, 3.5 * b.h / f.nr);
    check(before.value !== "" && before.lat === "", what("the broken page reads " + JSON.stringify(before)));
    await setValue(bt.page, "#time", "3");
    try {
      await bt.page.waitForFunction(() => /cannot load data\/v01_t003\.js/.test(document.getElementById("status").textContent), { timeout: 10000 });
    } catch (e) {
      check(false, what("a grid file that cannot load is not said"));
    }
    const left = await bt.page.evaluate(() => {
      const m = document.getElementById("map"), r = document.getElementById("readout");
      const d = m.getContext("2d").getImageData(0, 0, m.width, m.height).data;
      let drawn = 0;
      for (let i = 3; i < d.length; i += 4) if (d[i]) ++drawn;
      return { shown: m.dataset.shown, value: r.dataset.value, text: r.textContent, drawn: drawn,
               lo: document.getElementById("colorbar").dataset.lo, time: document.getElementById("time").value };
    });
    check(left.shown === "" && left.value === "" && left.text === "" && left.drawn === 0 && left.lo === "" && left.time === "3",
          what("after a grid that cannot load the page keeps " + JSON.stringify(left)));
    await setValue(bt.page, "#time", "4");
    await waitShown(bt.page, "temp,4,1", what("the step after a broken one"));
    check((await bt.page.$eval("#status", (e) => e.textContent)).indexOf("v01_t003") < 0, what("the old failure stays said"));
  }
  await bt.page.close();
}

// A deep file of reals written one grid file per level: a step loads one
// level's file, minus infinity leaves the grid's colour range finite, and
// the pinned plots read each file in turn without keeping its grid.
async function checkDeep(browser, scratch, f) {
  const file = path.join(scratch, f.file), dir = path.join(scratch, "deep");
  const made = spawnSync(args.mrvview, ["--html", dir, file], { encoding: "utf8" });
  if (!check(made.status === 0, f.file + ": mrvview --html failed: " + made.stderr)) return;
  const what = (s) => f.file + ": " + s;
  const { page, errors } = await openTab(browser);
  const requested = [];
  page.on("request", (r) => { const n = r.url().replace(/.*\//, ""); if (/^v\d/.test(n)) requested.push(n); });
  const loaded = async () => requested.slice();
  // Sequential colours: the grid's own range, not one made symmetric.
  await page.goto("file://" + dir + "/index.html?var=cur&time=1&level=1&range=grid&cmap=viridis");
  if (!(await waitShown(page, "cur,1,1", what("start")))) return;
  check(JSON.stringify(await loaded()) === JSON.stringify(["v01_t001_l001.js"]), what("step 1 loaded " + JSON.stringify(await loaded())));
  const level1 = dumpAll(file, "cur", ["-t", "1", "-l", "1"]);
  let lo = Infinity, hi = -Infinity;
  for (const v of level1.values()) {
    const x = Math.fround(Number(v));
    if (Number.isFinite(x)) { lo = Math.min(lo, x); hi = Math.max(hi, x); }
  }
  check([...level1.values()].includes("-inf"), what("the fixture has no minus infinity"));
  const bar = await page.$eval("#colorbar", (b) => ({ ...b.dataset }));
  check(Number(bar.lo) === lo && Number(bar.hi) === hi, what("the grid's colours run " + bar.lo + ".." + bar.hi + ", its finite values " + lo + ".." + hi));
  await setValue(page, "#time", "2");
  if (await waitShown(page, "cur,2,1", what("step 2"))) {
    check(JSON.stringify(await loaded()) === JSON.stringify(["v01_t001_l001.js", "v01_t002_l001.js"]), what("step 2 loaded " + JSON.stringify(await loaded())));
    const b = await mapBox(page);
    await page.mouse.click(b.x + 99.5 * b.w / f.nc, b.y + 39.5 * b.h / f.nr);
    try {
      await page.waitForFunction(() => document.getElementById("profile").dataset.row === "40", { timeout: 30000 });
      const s = plotValues(await page.$eval("#series", (e) => e.dataset.values));
      const p = plotValues(await page.$eval("#profile", (e) => e.dataset.values));
      check(await page.$eval("#profile", (e) => e.dataset.column === "100"), what("pinned elsewhere"));
      const want = [dumpAll(file, "cur", ["-t", "1", "-l", "1"]).get("1,1,40,100"), dumpAll(file, "cur", ["-t", "2", "-l", "1"]).get("2,1,40,100")];
      check(sameValues(s, want), what("along time " + JSON.stringify(s) + ", mrvdump says " + want));
      check(p.length === f.nl, what("along levels " + p.length + " values"));
      for (const l of [1, 2, 37, 99, 100]) {
        const w = dumpAll(file, "cur", ["-t", "2", "-l", String(l)]).get("2," + l + ",40,100");
        check(sameValues([p[l - 1]], [w]), what("level " + l + " reads " + p[l - 1] + ", mrvdump says " + w));
      }
      const held = await page.evaluate(() => document.documentElement.dataset.cachedGrids);
      check(held === "2", what("after the pinned plots the page holds " + held + " grids, not the 2 it showed"));
    } catch (e) {
      check(false, what("no pinned plots: " + e.message));
    }
  }
  for (const e of errors) check(false, what("console: " + e));
  await page.close();
}

// The largest grid fits a small window: no sideways scrolling, and the
// point under the pointer is still the dump's.
async function checkWide(browser, scratch, f) {
  const file = path.join(scratch, f.file), dir = path.join(scratch, "wide");
  const made = spawnSync(args.mrvview, ["--html", dir, file], { encoding: "utf8" });
  if (!check(made.status === 0, f.file + ": mrvview --html failed: " + made.stderr)) return;
  const what = (s) => f.file + ": " + s;
  const { page, errors } = await openTab(browser, { width: 800, height: 600 });
  await page.goto("file://" + dir + "/index.html");
  if (await waitShown(page, "z,1,1", what("start"))) {
    const fit = await page.evaluate(() => {
      const r = document.getElementById("colorbar").getBoundingClientRect();
      return { scroll: document.documentElement.scrollWidth, width: document.documentElement.clientWidth, right: r.right };
    });
    check(fit.scroll <= fit.width && fit.right <= fit.width, what("in an 800-pixel window the page is " + fit.scroll + " wide, its colour bar ends at " + fit.right));
    const csv = dumpAll(file, "z");
    // Cells are smaller than a pixel here: each point is looked at zoomed
    // in about it (the view stays within the grid, so the corners are not
    // in its middle; the map says where its middle is).
    for (const [row, col] of [[1, 1], [200, 400], [400, 800], [123, 654]]) {
      await page.goto("file://" + dir + "/index.html?zoom=8&center=" + row + "," + col);
      if (!(await waitShown(page, "z,1,1", what("zoomed to " + row + "," + col)))) continue;
      const b = await mapBox(page);
      const [cr, cc] = (await page.$eval("#map", (m) => m.dataset.center)).split(",").map(Number);
      const cw = b.w / f.nc * 8, ch = b.h / f.nr * 8;
      const got = await hoverAt(page, b.w / 2 + (col - cc) * cw, b.h / 2 + (row - cr) * ch);
      check(got.row === String(row) && got.column === String(col) && sameReal(csv.get("1,1," + row + "," + col), got.value),
            what("at row " + row + " column " + col + " the page reads " + JSON.stringify(got)));
    }
  }
  for (const e of errors) check(false, what("console: " + e));
  await page.close();
}

main().then(() => {
  if (failures.length) {
    for (const m of failures) console.error("FAILED: " + m);
    process.exit(1);
  }
  console.log("page_test: every check passed; screenshot in " + path.join(path.resolve(args.out), "mrvview-page.png"));
}, (e) => {
  console.error("page_test: " + (e && e.stack || e));
  process.exit(1);
});
