// The page: reads the files the user picks or drops, hands their bytes to
// the image operations (fwgui.js, the command line's code compiled to
// WebAssembly), shows the report and a map of the image, and offers the
// result for download. Nothing is sent anywhere.
(function () {
  "use strict";

  const $ = (id) => document.getElementById(id);
  const hex = (n) => "0x" + n.toString(16);
  const hex16 = (n) => "0x" + n.toString(16).padStart(4, "0");
  const bytes = (n) => n.toLocaleString("en") + (n === 1 ? " byte" : " bytes");

  let codec = null;
  let image = null;      // { name, data: Uint8Array }
  let extracted = null;  // the report of the image as it is
  const urls = [];

  // Runs one operation on copies of the inputs in the module's memory.
  function call(name, inputs) {
    const pointers = inputs.map((data) => {
      const pointer = codec._malloc(Math.max(data.length, 1));
      codec.HEAPU8.set(data, pointer);
      return pointer;
    });
    const args = [];
    inputs.forEach((data, i) => args.push(pointers[i], data.length));
    const report = JSON.parse(codec.UTF8ToString(codec["_" + name](...args)));
    const size = codec._fwgui_output_size();
    const pointer = codec._fwgui_output();
    const output = codec.HEAPU8.slice(pointer, pointer + size);
    pointers.forEach((p) => codec._free(p));
    return { report, output };
  }

  function showError(text) {
    const box = $("error");
    box.textContent = text;
    box.hidden = !text;
  }

  function offerDownload(link, data, name) {
    const url = URL.createObjectURL(new Blob([data], { type: "application/octet-stream" }));
    urls.push(url);
    link.href = url;
    link.download = name;
    link.hidden = false;
  }

  function withdraw(link) {
    link.hidden = true;
    link.removeAttribute("href");
  }

  function fillWarnings(list, warnings) {
    list.replaceChildren(...warnings.map((text) => {
      const item = document.createElement("li");
      item.textContent = "Warning: " + text;
      return item;
    }));
  }

  function crcText(report) {
    if (!report.crcChecked)
      return "not checked";
    const same = report.crcStored === report.crcComputed;
    return hex16(report.crcComputed) + (same ? ", as the header says" : ", the header says " + hex16(report.crcStored));
  }

  function openImage(name, data) {
    urls.splice(0).forEach((url) => URL.revokeObjectURL(url));
    image = null;
    extracted = null;
    $("inject-report").hidden = true;
    withdraw($("download-image"));
    const { report, output } = call("fwgui_extract", [data]);
    // An image whose GUI data cannot be read may still take new GUI data (a
    // blank slot, say), as on the command line; inject says if it cannot.
    image = { name, data };
    extracted = report;
    $("image-report").hidden = !report.ok;
    $("gui-file").disabled = false;
    if (!report.ok) {
      withdraw($("download-gui"));
      $("map-section").hidden = true;
      showError(name + ": " + report.error);
      return;
    }
    showError("");
    $("image-result").textContent = report.resultLine;
    $("r-image").textContent = name + ", " + bytes(report.imageSize);
    $("r-offset").textContent = "at " + hex(report.offset);
    $("r-block").textContent = report.oldBlockLength ? bytes(report.oldBlockLength) : "unknown";
    $("r-decoded").textContent = bytes(report.decodedSize);
    $("r-crc").textContent = crcText(report);
    $("r-blank").textContent = bytes(report.blankAfter);
    fillWarnings($("image-warnings"), report.warnings);
    offerDownload($("download-gui"), output, "gui.bin");
    drawMap(report, null);
  }

  function openGui(name, data) {
    if (!image)
      return;
    const { report, output } = call("fwgui_inject", [image.data, data]);
    if (!report.ok) {
      $("inject-report").hidden = true;
      withdraw($("download-image"));
      if (extracted.ok)
        drawMap(extracted, null);
      showError((report.errorFile === "gui" ? name : image.name) + ": " + report.error);
      return;
    }
    showError("");
    $("inject-report").hidden = false;
    $("inject-result").textContent = report.resultLine;
    $("n-block").textContent = bytes(report.newBlockLength) + " at " + hex(report.offset);
    $("n-old").textContent = report.oldBlockLength ? bytes(report.oldBlockLength) : "none, or of unknown length";
    $("n-crc").textContent = hex16(report.crcComputed) + " (was " + hex16(report.crcStored) + ")";
    $("n-blank").textContent = bytes(report.blankAfter);
    fillWarnings($("inject-warnings"), report.warnings);
    offerDownload($("download-image"), output, image.name);
    // Without a readable old block, the inject report says what was there.
    const old = extracted.ok ? extracted
                             : { imageSize: report.imageSize, offset: report.offset,
                                 oldBlockLength: report.oldBlockLength, blankAfter: 0 };
    drawMap(old, report);
  }

  // The image to scale: header, the block as it is, the new block, what the
  // new block overwrites beyond the old one, and the blank space after.
  function drawMap(old, fresh) {
    const svg = $("map");
    const size = old.imageSize;
    const x = (offset) => (offset / size) * 1000;
    const shapes = [];
    const rect = (cls, from, to, y, h, title) => {
      if (to <= from)
        return;
      const width = Math.max(x(to) - x(from), 1.5);
      shapes.push('<rect class="' + cls + '" x="' + x(from).toFixed(2) + '" y="' + y + '" width="' + width.toFixed(2) +
                  '" height="' + h + '"><title>' + title + "</title></rect>");
    };
    const oldEnd = old.offset + old.oldBlockLength;
    rect("header", 0, 0x28, 5, 60, "header, 0x0-0x27");
    rect("blank", oldEnd, oldEnd + old.blankAfter, 5, 60,
         "blank, " + hex(oldEnd) + "-" + hex(oldEnd + old.blankAfter - 1));
    rect("block", old.offset, oldEnd, 5, 28, "block, " + hex(old.offset) + "-" + hex(oldEnd - 1));
    let text = "Image of " + bytes(size) + "; GUI-data block at " + hex(old.offset) + ", " +
               bytes(old.oldBlockLength) + "; " + bytes(old.blankAfter) + " blank after it.";
    if (fresh) {
      const newEnd = fresh.offset + fresh.newBlockLength;
      rect("new", fresh.offset, newEnd, 37, 28, "new block, " + hex(fresh.offset) + "-" + hex(newEnd - 1));
      const grows = fresh.warnings.some((w) => w.startsWith("the new block ("));
      if (grows)
        rect("grow", oldEnd, newEnd, 37, 28, "overwritten, " + hex(oldEnd) + "-" + hex(newEnd - 1));
      text += " New block " + bytes(fresh.newBlockLength) +
              (fresh.newBlockLength > old.oldBlockLength
                 ? ", " + bytes(fresh.newBlockLength - old.oldBlockLength) + " longer" +
                   (grows ? ", over bytes that were not blank." : ", into blank space.")
                 : ", no longer than the old one.");
    }
    svg.innerHTML = shapes.join("");
    $("map-text").textContent = text;
    $("map-section").hidden = false;
  }

  function readFile(file, then) {
    file.arrayBuffer().then((buffer) => then(file.name, new Uint8Array(buffer)),
                            (error) => showError(file.name + ": cannot read: " + error));
  }

  function wire(inputId, dropId, open) {
    const input = $(inputId);
    const drop = $(dropId);
    // Cleared as the picker opens, so that picking the same file again
    // (edited since) counts, while the name of the one picked stays shown.
    input.addEventListener("click", () => { input.value = ""; });
    input.addEventListener("change", () => {
      if (input.files.length)
        readFile(input.files[0], open);
    });
    drop.addEventListener("dragover", (event) => {
      event.preventDefault();
      drop.classList.add("over");
    });
    drop.addEventListener("dragleave", () => drop.classList.remove("over"));
    drop.addEventListener("drop", (event) => {
      event.preventDefault();
      drop.classList.remove("over");
      if (!input.disabled && event.dataTransfer.files.length)
        readFile(event.dataTransfer.files[0], open);
    });
  }

  createFwguiModule().then((module) => {
    codec = module;
    wire("image-file", "image-drop", openImage);
    wire("gui-file", "gui-drop", openGui);
    $("loading").hidden = true;
    document.body.dataset.ready = "yes";
  }, (error) => showError("The codec could not be loaded: " + error));
})();
