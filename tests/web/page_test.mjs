// Drives the web page in the system's Chromium and holds it against the
// command line:
//   node page_test.mjs WEB_DIR FWGUI SAMPLE_IMAGE OUT_DIR
// The page is served from 127.0.0.1 and opened at desktop (1280x900) and
// phone (390x844) width, then from disk, then with no Web Worker (the page
// runs the codec itself). Every file it hands back is downloaded for real
// and compared with what `fwgui -e` and `fwgui -i` write; every refusal with
// the command line's message, and every warning and range the page shows
// with the command line's. OUT_DIR receives the screenshots
// page-{desktop,phone}-{extract,inject,damaged,refused}.png.
import { execFileSync, spawnSync } from "node:child_process";
import crypto from "node:crypto";
import fs from "node:fs";
import http from "node:http";
import os from "node:os";
import path from "node:path";
import puppeteer from "puppeteer-core";

const [webDir, fwgui, sample, outDir] = process.argv.slice(2);
fs.mkdirSync(outDir, { recursive: true });
const scratch = fs.mkdtempSync(path.join(os.tmpdir(), "fwgui-page-"));
let passed = 0;
let failed = 0;

function check(condition, what) {
  if (condition) {
    passed += 1;
    console.log("ok    " + what);
  } else {
    failed += 1;
    console.log("FAIL  " + what);
  }
}

// ---- The files, and what the command line makes of them ----------------

const file = (name, bytes) => {
  const where = path.join(scratch, name);
  if (bytes !== undefined)
    fs.writeFileSync(where, bytes);
  return where;
};
const read = (where) => fs.readFileSync(where);
const sha256 = (bytes) => crypto.createHash("sha256").update(bytes).digest("hex");

// Runs fwgui on copies (the image is changed in place) and gives what it
// wrote, or its message for a refusal, its warnings and its result line;
// options come first.
function cli(image, mode, other, options = []) {
  const work = fs.mkdtempSync(path.join(scratch, "cli-"));
  const copy = path.join(work, path.basename(image));
  fs.copyFileSync(image, copy);
  const out = mode === "-e" ? path.join(work, "gui.bin") : other;
  const run = spawnSync(fwgui, [...options, copy, mode, out], { encoding: "utf8" });
  const lines = run.stderr.split("\n").filter(Boolean);
  const failure = run.status === 0 ? null : lines[0].replace(/^fwgui: [^:]*: /, "");
  return {
    failure,
    warnings: lines.filter((l) => l.includes(": warning: ")).map((l) => l.replace(/^.*?: warning: /, "")),
    bytes: run.status !== 0 ? null : read(mode === "-e" ? out : copy),
    result: run.stdout.trim(),
  };
}

const image = file("firmware.bin", read(sample));
const cliGui = cli(image, "-e").bytes;
const edited = Buffer.from(cliGui);
for (let i = 64; i < 4096; i += 7)
  edited[i] ^= 0x5a;
file("edited.bin", edited);
const cliImage = cli(image, "-i", file("edited.bin")).bytes;

// One flipped bit inside the block: it still decodes, to the wrong data.
const flipped = Buffer.from(read(sample));
flipped[0x2000 + 30000] ^= 1;
file("flipped.bin", flipped);
const cliFlipped = cli(file("flipped.bin"), "-e");

// Two bytes of data in the blank space after the block, blank between
// them, and GUI data whose block grows over both.
const busy = Buffer.from(read(sample));
busy[0x2000 + 65928 + 3000] = 0x42;
busy[0x2000 + 65928 + 6000] = 0x43;
file("busy.bin", busy);
const noisy = Buffer.from(cliGui);
for (let i = 0, x = 1; i < 20000; i++, x = (x * 1103515245 + 12345) >>> 0)
  noisy[i] = x >>> 24;
file("noisy.bin", noisy);
const cliGrown = cli(file("busy.bin"), "-i", file("noisy.bin"));
// The stretches the command line's warning names, as [from, to).
const growth = cliGrown.warnings.find((w) => w.includes(" overwrites ")) ?? "";
const overwritten = [...growth.replace(/: it may be.*/, "").matchAll(/0x([0-9a-f]+)(?:-0x([0-9a-f]+))?/g)]
  .map(([, from, last]) => [parseInt(from, 16), parseInt(last ?? from, 16) + 1]);

// The image cut short inside its block: refused for extract and inject
// alike.
file("truncated.bin", read(sample).subarray(0, 0x2000 + 30000));

// GUI data whose exact block the console could not read, where the
// smallest block is one it reads.
file("zeros.bin", Buffer.alloc(100000));

// GUI data that starts like a picture or an archive: the command line warns.
const pictureLike = [
  ["picture.png", Buffer.from("89504e470d0a1a0a", "hex")],
  ["archive.zip", Buffer.from("504b0304", "hex")],
].map(([name, magic]) => {
  const where = file(name.replace(".", "-gui."), Buffer.concat([magic, edited.subarray(magic.length)]));
  return { where, ...cli(image, "-i", where) };
});

// The slot blanked: nothing to extract, room to inject.
const blank = Buffer.from(read(sample));
blank.fill(0xff, 0x2000);
file("blank.bin", blank);

// A large image (its read takes a while), and a sparse file far over the
// size limit, which must be refused unread.
const large = Buffer.alloc(192 << 20, 0xff);
read(sample).copy(large);
file("large.bin", large);
fs.closeSync(fs.openSync(file("huge.bin"), "w"));
fs.truncateSync(file("huge.bin"), 3 * 2 ** 30);

const png = Buffer.from("89504e470d0a1a0a0000000d4948445200000010000000100802000000909168360000001d49444154" +
                        "789c63fccf801f30e1514ca34e1a85000000ffff030043c4030d7b1a4cc40000000049454e44ae426082", "hex");
file("picture.png", png);

// ---- The page ----------------------------------------------------------

const types = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css" };
const server = http.createServer((request, response) => {
  const name = path.basename(new URL(request.url, "http://x").pathname) || "index.html";
  const where = path.join(webDir, name);
  if (!types[path.extname(name)] || !fs.existsSync(where)) {
    response.writeHead(404).end();
    return;
  }
  response.writeHead(200, { "Content-Type": types[path.extname(name)] }).end(fs.readFileSync(where));
});
await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
const httpUrl = "http://127.0.0.1:" + server.address().port + "/index.html";
const fileUrl = "file://" + path.resolve(webDir, "index.html");

const browser = await puppeteer.launch({
  executablePath: process.env.CHROMIUM || "/usr/bin/chromium",
  headless: true,
  args: ["--no-sandbox", "--disable-gpu", "--disable-background-networking", "--disable-component-update",
         "--no-first-run"],
});
const browserSession = await browser.target().createCDPSession();
const requests = [];
const failures = [];

async function open(url, viewport, { noWorker } = {}) {
  const page = await browser.newPage();
  page.on("request", (request) => requests.push(request.url()));
  page.on("response", (response) => { if (response.status() >= 400) failures.push(response.url()); });
  page.on("pageerror", (error) => failures.push("page error: " + error.message));
  if (noWorker)
    await page.evaluateOnNewDocument(() => { delete window.Worker; });
  await page.setViewport(viewport);
  await page.goto(url);
  await page.waitForSelector("body[data-ready]", { timeout: 30000 });
  return page;
}

// Helpers that answer null, not throw, where the page lacks what they look for.
const text = (page, selector) => page.$eval(selector, (e) => e.textContent).catch(() => null);
const className = (page, selector) => page.$eval(selector, (e) => e.className).catch(() => null);
const shown = (page, selector) =>
  page.$eval(selector, (e) => e.checkVisibility()).catch(() => false);
// The page scrolls an error into view a frame after it shows it (once the
// map below has been laid out), so this waits a moment for it.
const inView = (page, selector) =>
  page.waitForFunction((selector) => {
    const e = document.querySelector(selector);
    const box = e?.getBoundingClientRect();
    return e?.checkVisibility() && box.top >= 0 && box.bottom <= innerHeight + 1;
  }, { timeout: 2000 }, selector).then(() => true, () => false);

// The page marks each pick with a job number and each shown result with
// the number it belongs to.
async function settle(page) {
  return page.waitForFunction(() => document.body.dataset.job &&
                                    document.body.dataset.settled === document.body.dataset.job &&
                                    !document.body.dataset.busy, { timeout: 20000 })
    .then(() => true, () => false);
}

async function pick(page, step, where, wait = true) {
  const input = await page.$("#" + step + "-file");
  await input.uploadFile(where);
  return wait ? settle(page) : true;
}

async function drop(page, step, name, bytes, wait = true) {
  await page.evaluate((id, name, data) => {
    const file = new File([Uint8Array.from(atob(data), (c) => c.charCodeAt(0))], name);
    const transfer = new DataTransfer();
    transfer.items.add(file);
    document.getElementById(id).dispatchEvent(new DragEvent("drop", { dataTransfer: transfer, bubbles: true,
                                                                       cancelable: true }));
  }, step + "-drop", name, bytes.toString("base64"));
  return wait ? settle(page) : true;
}

// A real download, into a folder of its own: the file's name and bytes, or
// null if none came within the time.
async function download(trigger, wait = 15000) {
  const folder = fs.mkdtempSync(path.join(scratch, "download-"));
  await browserSession.send("Browser.setDownloadBehavior", { behavior: "allow", downloadPath: folder });
  await trigger();
  for (const end = Date.now() + wait; Date.now() < end; await new Promise((r) => setTimeout(r, 50))) {
    const names = fs.readdirSync(folder);
    if (names.length === 1 && !names[0].endsWith(".crdownload"))
      return { name: names[0], bytes: read(path.join(folder, names[0])) };
  }
  return null;
}
// From the top, once the page has been laid out anew.
async function shoot(page, name) {
  await page.evaluate(() => new Promise((resolve) => {
    window.scrollTo(0, 0);
    requestAnimationFrame(() => requestAnimationFrame(resolve));
  }));
  await page.screenshot({ path: path.join(outDir, name + ".png"), fullPage: true });
}
// The ranges of the parts of one kind on one track of the map, as [from, to).
const parts = (page, track, kind) =>
  page.$$eval("#map .track:nth-child(" + track + ") .part." + kind,
              (nodes) => nodes.map((n) => [Number(n.dataset.from), Number(n.dataset.to)]));
const capital = (text) => text.charAt(0).toUpperCase() + text.slice(1);
const focused = (page) => page.evaluate(() => document.activeElement?.id);
const same = (got, name, bytes) => got !== null && got.name === name && Buffer.compare(got.bytes, bytes) === 0;
const click = (page, selector) => page.click(selector).catch(() => {});

// ---- Desktop, over http ------------------------------------------------

const desktop = { width: 1280, height: 900 };
const phone = { width: 390, height: 844, isMobile: true, hasTouch: true };

try {
  let page = await open(httpUrl, desktop);
  check((await page.$eval("body", (b) => b.dataset.codec)) === "worker", "the codec runs in a Web Worker");

  // Extract, inject: the command line's files, their SHA-256, by mouse and
  // by keyboard (Space on the download button).
  check(await pick(page, "image", image), "an image is read");
  check((await text(page, "#image-result")) === "Decompressed gui data from 00002000, size 177064" &&
          (await className(page, "#image-verdict")) === "verdict good",
        "a sound image: the command line's result line and a good verdict");
  let got = await download(() => click(page, "#download-gui"));
  check(same(got, "firmware-gui.bin", cliGui), "Download GUI data gives the command line's GUI data");
  check((await text(page, "#sha256-gui")) === "SHA-256: " + sha256(cliGui), "the GUI data's SHA-256 is shown");
  await shoot(page, "page-desktop-extract");

  check(await pick(page, "gui", file("edited.bin")), "GUI data is read");
  got = await download(async () => {
    await page.focus("#download-image").catch(() => {});
    await page.keyboard.press("Space");
  });
  check(same(got, "firmware-new.bin", cliImage), "Space on Download new image gives the command line's image");
  check((await text(page, "#sha256-image")) === "SHA-256: " + sha256(cliImage), "the new image's SHA-256 is shown");
  check((await text(page, "#announce"))?.includes("The new image can be downloaded") &&
          await inView(page, "#inject-verdict") && (await className(page, "#inject-verdict")) === "verdict good",
        "the result is announced, in a good verdict brought into view");

  // Shorter GUI data: the old block's tail stays, and the map shows it.
  const gui2 = path.join(path.dirname(sample), "../tests/data/gui2.bin");
  check(await pick(page, "gui", gui2) &&
          (await page.$$("#map .part.tail")).length === 1, "a shorter block: the map shows the old block's tail");

  // The smallest block: ticking the box makes the same GUI data again, as
  // the command line's --smallest does; unticking it makes the exact block.
  await page.click("#smallest");
  check(await settle(page) && (await text(page, "#n-block"))?.endsWith("(the smallest block)"),
        "ticking Smallest block makes the GUI data in the box again");
  got = await download(() => click(page, "#download-image"));
  check(same(got, "firmware-new.bin", cli(image, "-i", gui2, ["--smallest"]).bytes),
        "Download new image gives the command line's --smallest image");
  await page.click("#smallest");
  check(await settle(page) && (await text(page, "#n-block"))?.endsWith("(the exact block)"),
        "unticking it makes the exact block again");

  // A block that grows over data: the image layer's warning, the same
  // stretches in the confirmation, the legend and both maps (the blank
  // bytes between them drawn blank), and the download asks first.
  await pick(page, "image", file("busy.bin"));
  await pick(page, "gui", file("noisy.bin"));
  const sentence = capital(growth) + ".";
  check(overwritten.length === 2 && (await text(page, "#inject-verdict"))?.includes(sentence) &&
          (await className(page, "#inject-verdict")) === "verdict warn" &&
          (await text(page, "#inject-verdict h3")) === "The new block overwrites data",
        "a block growing over data: an amber verdict with the command line's warning: " + growth);
  const named = overwritten.map(([from, to]) => "0x" + from.toString(16) +
                                                (to - from > 1 ? "-0x" + (to - 1).toString(16) : ""));
  const legend = await text(page, "#legend");
  check(JSON.stringify(await parts(page, 1, "overwritten")) === JSON.stringify(overwritten) &&
          JSON.stringify(await parts(page, 2, "overwritten")) === JSON.stringify(overwritten) &&
          named.every((r) => legend?.split(r).length === 3),
        "both maps and the legend show the stretches the warning names, and only those");
  const [, gapFrom] = overwritten[0];
  const [gapTo] = overwritten[1];
  check((await parts(page, 1, "blank")).some(([from, to]) => from <= gapFrom && to >= gapTo),
        "the blank bytes between them are drawn blank in the image as picked");
  check((await text(page, "#announce"))?.includes(sentence) &&
          (await text(page, "#announce"))?.includes("once you confirm"),
        "the announcement carries the warning, and that the download asks first");
  await shoot(page, "page-desktop-inject");
  got = await download(() => click(page, "#download-image"), 1000);
  check(got === null && (await text(page, ".confirm"))?.includes(sentence) &&
          (await focused(page)) === "confirm-image",
        "the download first asks, with the warning, its focus on Download anyway");
  await page.keyboard.press("Escape");
  check(!(await shown(page, ".confirm")) && (await focused(page)) === "download-image",
        "Escape closes the confirmation and gives the focus back to the download button");
  await click(page, "#download-image");
  got = await download(() => click(page, "#confirm-image"));
  check(same(got, "busy-new.bin", cliGrown.bytes), "Download anyway gives the command line's image");

  // An image damaged to begin with: the warning that the new CRC hides it,
  // on the screen and in the announcement alike.
  await pick(page, "image", file("flipped.bin"));
  await pick(page, "gui", file("edited.bin"));
  const cliHidden = cli(file("flipped.bin"), "-i", file("edited.bin"));
  const items = await page.$$eval("#inject-verdict li", (nodes) => nodes.map((n) => n.textContent));
  const spoken = await text(page, "#announce");
  check(cliHidden.warnings.length === 1 && items.length === 1 && items[0] === capital(cliHidden.warnings[0]) + "." &&
          spoken?.includes(items[0]) && (await className(page, "#inject-verdict")) === "verdict warn" &&
          !(await text(page, "#inject-verdict h3"))?.includes("ready"),
        "inject into a damaged image: the command line's warning, announced alike, under no green heading");
  got = await download(() => click(page, "#download-image"), 1000);
  check(got === null && (await text(page, ".confirm"))?.includes(items[0]), "and the download asks first");
  got = await download(() => click(page, "#confirm-image"));
  check(same(got, "flipped-new.bin", cliHidden.bytes), "Download anyway gives the command line's image");

  // 9: where the refusal says the smallest block would do, the page offers
  // its Smallest block.
  await pick(page, "image", image);
  await pick(page, "gui", file("zeros.bin"));
  const zeros = cli(image, "-i", file("zeros.bin"));
  check(zeros.failure?.includes("--smallest") &&
          (await text(page, "#gui-error .what")) === "zeros.bin: " + zeros.failure &&
          await shown(page, "#use-smallest"),
        "GUI data whose smallest block would do: the command line's refusal and the page's Smallest block offered");
  await click(page, "#use-smallest");
  check(await settle(page) && (await page.$eval("#smallest", (e) => e.checked)) &&
          (await text(page, "#n-block"))?.endsWith("(the smallest block)") && (await focused(page)) === "smallest",
        "taking the offer ticks Smallest block and makes that block");
  got = await download(() => click(page, "#download-image"));
  check(same(got, "firmware-new.bin", cli(image, "-i", file("zeros.bin"), ["--smallest"]).bytes),
        "and gives the command line's --smallest image");
  await page.click("#smallest");
  await settle(page);

  // 10: GUI data that looks like a picture or an archive: asked about first
  // in the image layer's words; Cancel (or Escape) drops it, "Put it in
  // anyway" gives the command line's image, with the warning shown.
  for (const { where, warnings, bytes } of pictureLike) {
    const name = path.basename(where);
    const question = name + ": " + warnings[0] + ".";
    await pick(page, "gui", where);
    check(warnings.length === 1 && (await text(page, "#gui-error .what")) === question &&
            (await className(page, "#gui-error")) === "error question" && !(await shown(page, "#inject-report")) &&
            (await focused(page)) === "gui-cancel",
          "GUI data " + name + ": asked about first, in the command line's words: " + warnings[0]);
    await page.keyboard.press("Escape");
    check(!(await shown(page, "#gui-error")) && (await text(page, "#gui-name")) === "No GUI data chosen" &&
            (await focused(page)) === "gui-file",
          "Escape drops it and goes back to the GUI data box");
    await pick(page, "gui", where);
    await click(page, "#gui-anyway");
    check(await settle(page) && (await text(page, "#inject-verdict"))?.includes(question) &&
            (await className(page, "#inject-verdict")) === "verdict warn",
          "Put it in anyway: the new image, with the warning in an amber verdict");
    got = await download(() => click(page, "#download-image"));
    check(same(got, "firmware-new.bin", bytes), "and the command line's image, without asking again");
  }

  // A blank slot takes GUI data: the map shows the slot blank before and
  // the new block in it after.
  await pick(page, "image", file("blank.bin"));
  await pick(page, "gui", file("edited.bin"));
  got = await download(() => click(page, "#download-image"));
  const intoBlank = cli(file("blank.bin"), "-i", file("edited.bin"));
  const newEnd = 0x2000 + Number(intoBlank.result.match(/size (\d+)$/)?.[1]);
  check(same(got, "blank-new.bin", intoBlank.bytes) &&
          JSON.stringify(await parts(page, 1, "blank")) === JSON.stringify([[0x2000, 0x40000]]) &&
          JSON.stringify(await parts(page, 2, "new")) === JSON.stringify([[0x2000, newEnd]]) &&
          JSON.stringify(await parts(page, 2, "blank")) === JSON.stringify([[newEnd, 0x40000]]) &&
          (await page.$$("#map .part.overwritten")).length === 0,
        "a blank slot: the command line's image, the slot blank before and the new block in it after");

  // 2: an image cut short inside its block is refused, and step 2 says why
  // it waits instead of offering a pick.
  const cut = [cli(file("truncated.bin"), "-e").failure, cli(file("truncated.bin"), "-i", file("edited.bin")).failure];
  await pick(page, "image", file("truncated.bin"));
  check(cut[0] !== null && cut[0] === cut[1] && (await text(page, "#image-error .what")) === "truncated.bin: " + cut[0],
        "an image cut short: refused at step 1 with the command line's words, which inject gives too");
  check((await page.$eval("#gui-file", (e) => e.disabled)) &&
          (await text(page, "#gui-name"))?.includes("step 1 refused truncated.bin"),
        "step 2 says it waits for an image that can take GUI data");
  await shoot(page, "page-desktop-refused");
  await drop(page, "gui", "dropped.bin", edited);
  check((await text(page, "#gui-error .what"))?.startsWith("Step 1 refused truncated.bin") &&
          !(await shown(page, "#inject-report")) && !(await shown(page, "#download-image")),
        "GUI data dropped on step 2 anyway: no new image, and why");

  // "Room for a block" is at most the largest block inject takes, as the
  // command line's --check says; GUI data dropped while the image is still
  // being read is refused for that, and the refusal goes once it is read.
  const checked = spawnSync(fwgui, ["--check", file("large.bin")], { encoding: "utf8" }).stdout;
  const room = Number(checked.match(/largest block that fits: (\d+)/)?.[1]);
  await pick(page, "image", file("large.bin"), false);
  await drop(page, "gui", "early.bin", edited, false);
  check((await text(page, "#gui-error .what")) === "The firmware image is still being read.",
        "GUI data dropped while the image is read: refused for that");
  check(await settle(page) && !(await shown(page, "#gui-error")) &&
          (await text(page, "#gui-name")) === "No GUI data chosen" &&
          !(await page.$eval("#gui-file", (e) => e.disabled)),
        "once the image is read, that refusal is gone");
  check(room === 262144 && (await text(page, "#r-room"))?.startsWith("262,144 bytes, the most a block may take"),
        "a large image: Room for a block is the largest block there is, as --check says (" + room + ")");

  // 2: a damaged block is a problem, its GUI data only behind Download anyway.
  check(await pick(page, "image", file("flipped.bin")), "a damaged image is read");
  const verdict = await text(page, "#image-verdict");
  check((await className(page, "#image-verdict")) === "verdict bad" &&
          verdict.includes("damaged") && cliFlipped.warnings.length === 3 &&
          cliFlipped.warnings.every((w) => verdict.includes(w.slice(1))),
        "a damaged block: a bad verdict with the command line's warnings");
  got = await download(() => click(page, "#download-gui"), 1000);
  check(got === null && await shown(page, "#confirm-gui"), "a damaged block's GUI data is not handed out at once");
  got = await download(() => click(page, "#confirm-gui"));
  check(same(got, "flipped-gui-damaged.bin", cliFlipped.bytes), "Download anyway gives the command line's GUI data");
  // The block reaches as far as its decoding does: 2 bytes past its stated
  // length, rounded to its streams' word.
  check((await text(page, "#legend"))?.includes("0x1218c-0x3ffff (188,020 bytes)") &&
          (await text(page, "#r-blank")) === "188,020 bytes, 0x1218c-0x3ffff" &&
          (await text(page, "#legend"))?.includes("damaged: 0x2000-0x1218b (65,932 bytes)") &&
          (await text(page, "#r-block"))?.endsWith("decoding reaches 0x2000-0x1218b (65,932 bytes)"),
        "the report and the map show the damaged block as far as it reaches, and the blank space after it");
  await shoot(page, "page-desktop-damaged");

  // 1: a pick replaces everything at once, and only the last pick counts.
  await pick(page, "image", image);
  await pick(page, "image", file("large.bin"), false);
  check(!(await shown(page, "#image-report")) && !(await shown(page, "#download-gui")) &&
          !(await shown(page, "#map-section")) && await shown(page, "#image-busy"),
        "while a new image is read, the old report and download are gone");
  await pick(page, "image", image);
  await new Promise((r) => setTimeout(r, 1500));
  check((await text(page, "#r-image")) === "firmware.bin, 262,144 bytes" &&
          (await text(page, "#image-name")) === "firmware.bin, 262,144 bytes",
        "a large image then quickly a small one: the report and the box are the small one's");
  await pick(page, "gui", file("edited.bin"));
  got = await download(() => click(page, "#download-image"));
  check(same(got, "firmware-new.bin", cliImage), "and inject uses the small one");

  // 8: what the boxes say, cancelling, Start over.
  await pick(page, "image", file("flipped.bin"));
  check((await text(page, "#gui-name")) === "No GUI data chosen", "a new image clears the GUI box");
  await drop(page, "image", "dropped.bin", read(sample));
  check((await text(page, "#image-name")) === "dropped.bin, 262,144 bytes" &&
          (await text(page, "#r-image")) === "dropped.bin, 262,144 bytes", "a dropped image is named in its box");
  const [chooser] = await Promise.all([page.waitForFileChooser(), page.click("#image-drop")]);
  await chooser.cancel();
  await new Promise((r) => setTimeout(r, 300));
  check((await text(page, "#image-name")) === "dropped.bin, 262,144 bytes" && await shown(page, "#image-report"),
        "cancelling the picker keeps the file and its report");
  await click(page, "#start-over");
  check(!(await shown(page, "#image-report")) && !(await shown(page, "#map-section")) &&
          (await text(page, "#image-name")) === "No image chosen" &&
          (await page.evaluate(() => document.activeElement.id)) === "image-file",
        "Start over clears everything and goes back to step 1");
  await page.close();

  page = await open(httpUrl, desktop);
  await drop(page, "gui", "early.bin", cliGui, false);
  check((await text(page, "#step-gui .error"))?.includes("no firmware image yet"),
        "GUI data dropped before an image is answered at step 2");
  await page.close();

  // ---- Phone: the screenshots, and refusals beside their step, in view --

  page = await open(httpUrl, phone);
  await pick(page, "image", image);
  await shoot(page, "page-phone-extract");
  await pick(page, "gui", file("edited.bin"));
  check(await inView(page, "#inject-verdict"), "at 390 px, the inject's result is brought into view");
  await pick(page, "image", file("busy.bin"));
  await pick(page, "gui", file("noisy.bin"));
  check(await inView(page, "#inject-verdict"), "and so is a result with a warning");
  await shoot(page, "page-phone-inject");

  // 3, 4: wrong files as GUI data, refused as on the command line (which
  // refuses a file over the size limit before the image operations see it).
  for (const [name, bytes] of [
    ["firmware.bin", read(sample)],
    ["empty.bin", Buffer.alloc(0)],
    ["counting.bin", Buffer.from(Array.from({ length: 256 }, (_, i) => i))],
    ["one.bin", Buffer.from("A")],
    ["huge.bin", null],
  ]) {
    const where = bytes ? path.join(fs.mkdtempSync(path.join(scratch, "gui-")), name) : file(name);
    if (bytes)
      fs.writeFileSync(where, bytes);
    const expected = name + ": " + cli(image, "-i", where).failure;
    await pick(page, "image", image);
    await page.evaluate(() => window.scrollTo(0, 0));
    await pick(page, "gui", where);
    const announced = await page.waitForFunction((t) => document.getElementById("alert")?.textContent.includes(t),
                                                 { timeout: 2000 }, expected).then(() => true, () => false);
    check((await text(page, "#step-gui .error .what")) === expected && await inView(page, "#step-gui .error") &&
            announced && !(await shown(page, "#inject-report")) &&
            !(await shown(page, "#download-image")) && !(await shown(page, "#use-smallest")),
          "GUI data " + name + ": refused at step 2, in view and announced: " + expected);
  }

  // 5: wrong files as the image: the command line's message and a next step.
  for (const [where, extra] of [
    [file("edited.bin"), ""],
    [file("picture.png"), ""],
    [file("blank.bin"), "0x2000-0x3ffff (253,952 bytes)"],
    [file("truncated.bin"), ""],
    [file("huge.bin"), ""],
  ]) {
    const expected = path.basename(where) + ": " + (where.endsWith("huge.bin") ? "is too large"
                                                                               : cli(where, "-e").failure);
    await pick(page, "image", image);
    await page.evaluate(() => window.scrollTo(0, document.body.scrollHeight));
    await pick(page, "image", where);
    check((await text(page, "#step-image .error .what"))?.startsWith(expected) &&
            (await text(page, "#step-image .error .next")) && await inView(page, "#step-image .error") &&
            !(await shown(page, "#download-gui")) && (!extra || (await text(page, "#legend"))?.includes(extra)),
          "image " + path.basename(where) + ": refused at step 1, with a next step: " + expected);
  }

  await pick(page, "image", file("truncated.bin"));
  await shoot(page, "page-phone-refused");
  await pick(page, "image", file("flipped.bin"));
  await shoot(page, "page-phone-damaged");
  await page.close();

  // ---- From disk, and with no worker ------------------------------------

  page = await open(fileUrl, desktop);
  check((await page.$eval("body", (b) => b.dataset.codec)) === "worker", "from disk, the codec runs in a Web Worker");
  await pick(page, "image", image);
  got = await download(() => click(page, "#download-gui"));
  check(same(got, "firmware-gui.bin", cliGui) &&
          (await text(page, "#sha256-gui")) === "SHA-256: " + sha256(cliGui),
        "from disk: the command line's GUI data and its SHA-256");
  await pick(page, "gui", file("edited.bin"));
  got = await download(() => click(page, "#download-image"));
  check(same(got, "firmware-new.bin", cliImage), "from disk: the command line's image");
  await page.close();

  page = await open(httpUrl, desktop, { noWorker: true });
  check((await page.$eval("body", (b) => b.dataset.codec)) === "page", "with no Worker, the page runs the codec");
  await pick(page, "image", image);
  await pick(page, "gui", file("edited.bin"));
  got = await download(() => click(page, "#download-image"));
  check(same(got, "firmware-new.bin", cliImage), "with no Worker: the command line's image");
  await page.close();

  check(requests.every((r) => /^(http:\/\/127\.0\.0\.1:|blob:|data:|file:)/.test(r)),
        "the page asks nothing of any other server");
  check(failures.length === 0, "no request fails and no script error (" + failures.join(", ") + ")");
} finally {
  await browser.close();
  server.close();
  fs.rmSync(scratch, { recursive: true, force: true });
}

console.log(passed + " passed, " + failed + " failed");
process.exit(failed === 0 ? 0 : 1);
