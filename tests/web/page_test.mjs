// Drives the web page in the system's Chromium, served from 127.0.0.1, and
// holds what it hands back against the command line's output:
//   node page_test.mjs WEB_DIR FWGUI SAMPLE_IMAGE OUT_DIR
// OUT_DIR receives page.png, a screenshot of the page with its map.
import { execFileSync } from "node:child_process";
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

// The page's files, and nothing else, from this machine only.
const types = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css" };
const server = http.createServer((request, response) => {
  const name = path.basename(new URL(request.url, "http://x").pathname) || "index.html";
  const file = path.join(webDir, name);
  if (!types[path.extname(name)] || !fs.existsSync(file)) {
    response.writeHead(404).end();
    return;
  }
  response.writeHead(200, { "Content-Type": types[path.extname(name)] }).end(fs.readFileSync(file));
});
await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
const url = "http://127.0.0.1:" + server.address().port + "/index.html";

// What the command line writes for the same files.
function cli(...args) {
  execFileSync(fwgui, args, { stdio: ["ignore", "ignore", "inherit"] });
}
const image = path.join(scratch, "firmware.bin");
fs.copyFileSync(sample, image);
cli(image, "-e", path.join(scratch, "cli-gui.bin"));
const cliGui = fs.readFileSync(path.join(scratch, "cli-gui.bin"));
const edited = Buffer.from(cliGui);
for (let i = 64; i < 4096; i += 7)
  edited[i] ^= 0x5a;
fs.writeFileSync(path.join(scratch, "edited.bin"), edited);
const cliImage = path.join(scratch, "cli-image.bin");
fs.copyFileSync(sample, cliImage);
cli(cliImage, "-i", path.join(scratch, "edited.bin"));
const truncated = path.join(scratch, "truncated.bin");
fs.writeFileSync(truncated, fs.readFileSync(sample).subarray(0, 0x2000 + 5000));

const browser = await puppeteer.launch({
  executablePath: process.env.CHROMIUM || "/usr/bin/chromium",
  headless: true,
  args: ["--no-sandbox", "--disable-gpu"],
});
try {
  const page = await browser.newPage();
  const requests = [];
  page.on("request", (request) => requests.push(request.url()));
  await page.setViewport({ width: 1000, height: 900 });
  await page.goto(url);
  await page.waitForSelector("body[data-ready]", { timeout: 30000 });

  const text = (id) => page.$eval("#" + id, (e) => e.textContent);
  const shown = (id) => page.$eval("#" + id, (e) => !e.hidden);
  const download = (id) =>
    page.$eval("#" + id, async (a) => ({
      name: a.download,
      bytes: Array.from(new Uint8Array(await (await fetch(a.href)).arrayBuffer())),
    }));
  const pick = async (id, file) => {
    const input = await page.$("#" + id);
    await input.uploadFile(file);
  };

  // The image: its report, and the GUI data.
  await pick("image-file", image);
  await page.waitForSelector("#image-report:not([hidden])");
  check((await text("image-result")) === "Decompressed gui data from 00002000, size 177064",
        "the report gives the command line's result line");
  check((await text("r-offset")) === "at 0x2000", "the report gives the block's offset");
  check((await text("r-crc")).endsWith("as the header says"), "the report says the CRC matches");
  const gui = await download("download-gui");
  check(gui.name === "gui.bin" && Buffer.compare(Buffer.from(gui.bytes), cliGui) === 0,
        "Download GUI data gives the command line's GUI data");

  // New GUI data: the new image.
  await pick("gui-file", path.join(scratch, "edited.bin"));
  await page.waitForSelector("#inject-report:not([hidden])");
  check((await text("inject-result")).startsWith("Compressed gui data to size "), "the inject report is shown");
  const newImage = await download("download-image");
  check(newImage.name === "firmware.bin" && Buffer.compare(Buffer.from(newImage.bytes), fs.readFileSync(cliImage)) === 0,
        "Download new image gives the command line's image, under the original name");
  check(await shown("map-section"), "the map is drawn");
  check((await page.$$("#map rect.new")).length === 1, "the map shows the new block");
  await page.screenshot({ path: path.join(outDir, "page.png"), fullPage: true });

  // A truncated image: its error, and nothing to download.
  await pick("image-file", truncated);
  await page.waitForSelector("#error:not([hidden])");
  check((await text("error")).includes("the image looks truncated"), "a truncated image shows its error");
  check(!(await shown("download-gui")) && !(await shown("download-image")), "a failed image offers no download");
  await page.$eval("#error", (e) => { e.textContent = ""; });
  fs.copyFileSync(path.join(scratch, "edited.bin"), path.join(scratch, "edited-again.bin"));
  await pick("gui-file", path.join(scratch, "edited-again.bin"));
  await page.waitForFunction(() => document.getElementById("error").textContent !== "");
  check((await text("error")).includes("does not fit between 0x2000 and the end of the image") &&
          !(await shown("download-image")),
        "a refused inject shows the command line's reason and offers no download");

  check(requests.every((r) => r.startsWith("http://127.0.0.1:") || r.startsWith("blob:") || r.startsWith("data:")),
        "the page asks nothing of any other server");
} finally {
  await browser.close();
  server.close();
  fs.rmSync(scratch, { recursive: true, force: true });
}

console.log(passed + " passed, " + failed + " failed");
process.exit(failed === 0 ? 0 : 1);
