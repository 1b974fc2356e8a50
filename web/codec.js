// The codec's side of the page. It runs in a Web Worker, so that reading a
// large file or compressing GUI data never freezes the page; where no worker
// can be started, the page runs it itself. Either way it lives inside
// fwguiCodec(scope) (see wrap.cmake), next to the Emscripten module, and
// talks through scope.onmessage and scope.postMessage only.
//
// It reads each file the page hands it straight into the module's memory
// (fwgui_web.cpp), piece by piece, reporting how far it got; runs the image
// operation; and hands back the report, the file the operation made (a Blob,
// so that the page never holds or copies the bytes) and its SHA-256.
//
// From the page: {job, kind: "image" or "gui", file, smallest, anyway}, and
// {job, kind: "forget"}, which drops the image. GUI data that is plainly a
// picture or an archive is asked about first, unless `anyway` says the user
// has answered. Job numbers grow: an image job or a forget replaces every
// earlier job, a GUI job every earlier GUI job. A replaced job stops at its
// next piece and answers nothing; jobs run one at a time, in order, so that
// GUI data always meets the image picked before it.
// To the page: {kind: "ready"} once the module is loaded, then for each job
// {job, kind: "progress", step, done, total} while it runs and one of
// {job, kind: "done", report, output, sha256}, {job, kind: "ask", warning}
// (the GUI data looks like a picture or an archive: the image layer's words,
// to follow "FILE: "; nothing was done), {job, kind: "unreadable",
// reason} (the browser could not read the file), {job, kind: "no_memory"}
// (no room for it in the module's memory) or {job, kind: "crashed", reason}
// (the module stopped; the page starts a new one).

const modulePromise = createFwguiModule();
const newest = { image: 0, gui: 0 };
let queue = Promise.resolve();

const replaced = (message) =>
  message.job < newest.image || (message.kind === "gui" && message.job < newest.gui);

// Progress at most every 50 ms: enough for a smooth bar, few messages.
function progressReporter(message, step, total) {
  let last = 0;
  return (done, force) => {
    const now = Date.now();
    if (force || now - last >= 50) {
      last = now;
      scope.postMessage({ job: message.job, kind: "progress", step, done, total });
    }
  };
}

// Reads `file` into the module's buffer of its size, in pieces of 16 MiB
// (reading a stream of small chunks took three times as long), so that a
// large file shows its progress and a replaced job stops early. False if
// the job was replaced meanwhile.
const kPiece = 16 << 20;

async function readInto(module, message, file, buffer) {
  const size = file.size;
  const pointer = buffer(size) >>> 0;
  if (size && !pointer)
    throw new RangeError("no memory for " + size + " bytes");
  const progress = progressReporter(message, "reading", size);
  progress(0, true);
  for (let done = 0; done < size;) {
    const piece = new Uint8Array(await file.slice(done, done + kPiece).arrayBuffer());
    if (replaced(message))
      return false;
    if (piece.length === 0)
      throw new DOMException("the file shrank while it was read", "NotReadableError");
    // Fetched anew for every piece: growing the module's memory replaces it.
    module.HEAPU8.set(piece, pointer + done);
    done += piece.length;
    progress(done, done === size);
  }
  return true;
}

async function sha256(bytes) {
  if (!(self.crypto && crypto.subtle))
    return null;  // offered only to secure contexts: disk, https and localhost
  const digest = new Uint8Array(await crypto.subtle.digest("SHA-256", bytes));
  return Array.from(digest, (b) => b.toString(16).padStart(2, "0")).join("");
}

async function run(module, message) {
  if (replaced(message))
    return;
  const limit = message.kind === "image" ? module._fwgui_web_max_image_size() : module._fwgui_web_max_gui_data_size();
  if (message.file.size > limit) {
    const refusal = module._fwgui_web_size_refusal(message.kind === "image" ? 0 : 1, message.file.size);
    const report = JSON.parse(module.UTF8ToString(refusal));
    scope.postMessage({ job: message.job, kind: "done", report, output: null, sha256: null });
    return;
  }
  const file = message.file;
  const buffer = message.kind === "image" ? module._fwgui_web_image_buffer : module._fwgui_web_gui_buffer;
  try {
    if (!(await readInto(module, message, file, buffer)))
      return;
  } catch (error) {
    if (message.kind === "image")
      module._fwgui_web_image_buffer(0);
    if (!replaced(message))
      scope.postMessage({ job: message.job, kind: error instanceof RangeError ? "no_memory" : "unreadable",
                          reason: String(error && error.message || error) });
    return;
  }

  if (message.kind === "gui" && !message.anyway) {
    const warning = module.UTF8ToString(module._fwgui_web_gui_warning());
    if (warning) {
      module._fwgui_web_release_output();
      scope.postMessage({ job: message.job, kind: "ask", warning });
      return;
    }
  }

  const step = message.kind === "image" ? "decoding" : "compressing";
  scope.postMessage({ job: message.job, kind: "progress", step, done: 0, total: 0 });
  const json = message.kind === "image" ? module._fwgui_web_extract()
                                        : module._fwgui_web_inject(message.smallest ? 1 : 0);
  const report = JSON.parse(module.UTF8ToString(json));
  report.smallest = Boolean(message.smallest);
  let output = null;
  let digest = null;
  const size = module._fwgui_web_output_size() >>> 0;
  if (report.ok) {
    scope.postMessage({ job: message.job, kind: "progress", step: "packing", done: 0, total: 0 });
    const pointer = module._fwgui_web_output() >>> 0;
    const bytes = module.HEAPU8.subarray(pointer, pointer + size);
    output = new Blob([bytes], { type: "application/octet-stream" });
    scope.postMessage({ job: message.job, kind: "progress", step: "hashing", done: 0, total: 0 });
    digest = await sha256(bytes);
  }
  module._fwgui_web_release_output();
  if (!replaced(message))
    scope.postMessage({ job: message.job, kind: "done", report, output, sha256: digest });
}

scope.onmessage = (event) => {
  const message = event.data;
  const kind = message.kind === "gui" ? "gui" : "image";
  newest[kind] = Math.max(newest[kind], message.job);
  if (message.kind === "forget") {
    queue = queue.then(() => modulePromise).then((module) => module._fwgui_web_image_buffer(0)).catch(() => {});
    return;
  }
  queue = queue.then(() => modulePromise).then((module) => run(module, message)).catch((error) => {
    scope.postMessage({ job: message.job, kind: "crashed", reason: String(error && error.message || error) });
  });
};

modulePromise.then(() => scope.postMessage({ kind: "ready" }),
                   (error) => scope.postMessage({ kind: "crashed", reason: String(error) }));
