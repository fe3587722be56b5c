// page_test.cjs - mrvview's page in a real headless browser (Debian's
// chromium driven by puppeteer-core).  For a small file of each projection 1
// to 4 it writes the page with mrvview --html, opens it from file:// with URL
// parameters, points at grid points and compares #readout with mrvdump --csv
// (value, row, column, and the places it prints) and with the library's
// grid-point routine (latitude, longitude, from make_page_fixtures), moves
// the step and the level with the keyboard and the sliders, checks missing
// points, the colour range and that named headlands lie on a drawn coastline
// within half a cell, and fails on any console error.  A screenshot goes to
// OUT/mrvview-page.png.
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
